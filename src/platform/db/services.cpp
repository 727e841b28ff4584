// TDbServiceManager over the OO API: IProvider::attachServiceManager, then
// IService::start with a backup request and IService::query until the engine
// says the service's output has ended.
#include "platform/db/services.h"

#include <ibase.h>

#include <vector>

#include "base/log.h"
#include "platform/db/db_internal.h"

namespace vesk95 {
namespace {

// A parameter block under construction; disposed at scope end.
class XpbBuilder {
public:
  XpbBuilder(Firebird::IMaster* master, Firebird::ThrowStatusWrapper* status, unsigned kind)
      : FStatus(status), FBuilder(master->getUtilInterface()->getXpbBuilder(status, kind, nullptr, 0)) {}

  void tag(unsigned char tag) { FBuilder->insertTag(FStatus, tag); }
  void text(unsigned char tag, const std::string& value) { FBuilder->insertString(FStatus, tag, value.c_str()); }
  unsigned length() { return FBuilder->getBufferLength(FStatus); }
  const unsigned char* buffer() { return FBuilder->getBuffer(FStatus); }

private:
  Firebird::ThrowStatusWrapper* FStatus;
  fbi::FbPtr<Firebird::IXpbBuilder> FBuilder;
};

// Reads a little-endian number of n bytes of a parameter or info block.
unsigned Portable(const unsigned char* p, unsigned n) {
  unsigned value = 0;
  for (unsigned i = 0; i < n; ++i) value |= static_cast<unsigned>(p[i]) << (8 * i);
  return value;
}

}  // namespace

struct TDbServiceManager::Impl {
  Firebird::IMaster* master = nullptr;
  fbi::FbPtr<Firebird::IService> service;  // detached (or else released) in the destructor

  // Raises the database's text of a Firebird error.
  [[noreturn]] void raise(const Firebird::FbException& e) const {
    throw EDatabaseError(fbi::FormatStatus(master, e.getStatus()), fbi::FirstErrorCode(e.getStatus()),
                         fbi::IsNetworkError(e.getStatus()));
  }

  // Polls the service's output until it has ended. The engine answers a query
  // within the timeout (1 s) even while nothing is ready, so the loop wakes up
  // regularly; a failure of the service comes back as the error of a query.
  void waitUntilDone() {
    static const unsigned char kSend[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    static const unsigned char kReceive[] = {isc_info_svc_to_eof};
    std::vector<unsigned char> buffer(16 * 1024);
    for (;;) {
      bool more = false;
      {
        fbi::Status status(master);
        service->query(status.get(), sizeof kSend, kSend, sizeof kReceive, kReceive,
                       static_cast<unsigned>(buffer.size()), buffer.data());
      }
      const unsigned char* p = buffer.data();
      const unsigned char* end = p + buffer.size();
      while (p < end && *p != isc_info_end) {
        const unsigned char item = *p++;
        if (item == isc_info_truncated || item == isc_info_data_not_ready) {
          more = true;
        } else if (item == isc_info_svc_to_eof || item == isc_info_svc_line) {
          if (end - p < 2) break;
          const unsigned length = Portable(p, 2);
          p += 2 + length;
          if (length > 0) more = true;
        } else if (item == isc_info_svc_timeout) {
          more = true;
        } else {
          throw EDatabaseError("The service manager answered with an unknown item " + std::to_string(item));
        }
      }
      if (!more) return;
    }
  }
};

std::string TDbServiceManager::ServiceName(const TDbConnectionSettings& settings) {
  if (settings.server.empty()) return "service_mgr";
  return settings.server + "/" + std::to_string(settings.port) + ":service_mgr";
}

TDbServiceManager::TDbServiceManager(const TDbConnectionSettings& settings) : FImpl(std::make_unique<Impl>()) {
  Impl& d = *FImpl;
  d.master = fbi::LoadClientLibrary(settings.clientLibrary.empty() ? DefaultClientLibraryPath()
                                                                   : settings.clientLibrary);
  fbi::FbPtr<Firebird::IProvider> provider{d.master->getDispatcher()};
  fbi::Status status(d.master);
  try {
    XpbBuilder spb(d.master, status.get(), Firebird::IXpbBuilder::SPB_ATTACH);
    spb.text(isc_spb_user_name, settings.userName);
    if (!settings.password.empty()) spb.text(isc_spb_password, settings.password);
    d.service.reset(provider->attachServiceManager(status.get(), ServiceName(settings).c_str(), spb.length(),
                                                   spb.buffer()));
  } catch (const Firebird::FbException& e) {
    d.raise(e);
  }
}

TDbServiceManager::~TDbServiceManager() {
  Impl& d = *FImpl;
  if (!d.service) return;
  fbi::FinishOrLog(d.service, d.master, "Detaching from the service manager",
                   [](Firebird::IService* sv, Firebird::ThrowStatusWrapper* s) { sv->detach(s); });
}

void TDbServiceManager::backup(const std::string& database, const std::string& backupFile) {
  Impl& d = *FImpl;
  fbi::Status status(d.master);
  try {
    XpbBuilder spb(d.master, status.get(), Firebird::IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_backup);
    spb.text(isc_spb_dbname, database);
    spb.text(isc_spb_bkp_file, backupFile);
    d.service->start(status.get(), spb.length(), spb.buffer());
    d.waitUntilDone();
  } catch (const Firebird::FbException& e) {
    d.raise(e);
  }
}

}  // namespace vesk95
