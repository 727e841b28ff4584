// Online backups (placeholder until the services client lands: every backup fails).
#include "service/backups.h"

#include <atomic>

namespace vesk95 {

struct TBackups::Impl {
  TBackupSettings settings;
  std::function<TDbConnectionSettings()> database;
  std::atomic<std::uint64_t> failed{0};
};

TBackups::TBackups(TBackupSettings settings, std::function<TDbConnectionSettings()> database)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->settings = std::move(settings);
  FImpl->database = std::move(database);
}

TBackups::~TBackups() { Stop(); }
void TBackups::Start() {}
void TBackups::Stop() {}

TBackupOutcome TBackups::BackupNow() {
  ++FImpl->failed;
  TBackupOutcome outcome;
  outcome.error = "backups are not available in this build";
  return outcome;
}

std::uint64_t TBackups::Done() const { return 0; }
std::uint64_t TBackups::Failed() const { return FImpl->failed.load(); }
std::int64_t TBackups::LastGoodTime() const { return 0; }
const TBackupSettings& TBackups::Settings() const { return FImpl->settings; }

}  // namespace vesk95
