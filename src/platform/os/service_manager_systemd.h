// The service manager layer over systemd (Linux).
//
// TSystemdServiceManager: a service NAME is the unit
// "NAME.service" in <root>/etc/systemd/system; installing writes that unit
// (Type=notify, LimitNOFILE=65536, started for multi-user.target) and enables
// it by the link in multi-user.target.wants, as "systemctl enable" does; uninstalling removes
// both. The root folder and the systemctl program are settings so that tests
// can use a temporary root and a stand-in program. systemd counts as running
// when <root>/run/systemd/system exists; only then is systemctl asked
// anything.
#pragma once

#include <filesystem>
#include <string>

#include "platform/os/service_manager.h"

namespace vesk95 {

class TSystemdServiceManager : public TServiceManager {
public:
  explicit TSystemdServiceManager(std::filesystem::path root = "/",
                                  std::filesystem::path systemctl = "systemctl");

  bool SystemdRunning() const;
  std::filesystem::path UnitFile(const std::string& name) const;
  std::filesystem::path WantsLink(const std::string& name) const;
  // The unit's ActiveState ("active", "activating", ...); empty when systemd
  // does not run or cannot be asked.
  std::string ActiveState(const std::string& name) const;

  // Start pending is the unit's "activating" state. Where systemd does not
  // run, a process started with a notification socket (NOTIFY_SOCKET) by a
  // supervisor that waits for its readiness counts as start pending; without
  // one it is not.
  bool IsStartPending(const std::string& name) override;
  void Install(const TServiceSettings& settings) override;
  bool SetDescription(const std::string& name, const std::string& description) override;
  void Uninstall(const std::string& name) override;
  bool Reload() override;
  bool SystemShuttingDown() override;

  // The unit file text for a service (without a description).
  static std::string UnitText(const TServiceSettings& settings);
  // A word of an ExecStart= line, quoted and escaped as systemd reads it.
  static std::string QuoteExecWord(const std::string& word);

private:
  std::filesystem::path Under(const std::filesystem::path& absolute) const;

  std::filesystem::path FRoot;
  std::filesystem::path FSystemctl;
};

}  // namespace vesk95
