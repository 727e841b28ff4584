// Installing and removing the service through the service application on a
// temporary systemd root, with the messages it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "host/service.h"
#include "host/service_test_calls.h"
#include "platform/os/service_manager_systemd.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

// Shown messages are split into information and error texts; at its end the test checks that
// nothing reached err.
class InstallRoot : public ::testing::Test {
protected:
  void SetUp() override {
    root = tmp.Path();
    manager = TSystemdServiceManager(root);
  }
  int Run(std::vector<std::string> args) {
    // Clearing before each run keeps one call's messages apart from the next.
    shown.Clear();
    TServerCalls calls;
    TVESK95_SERVER service = calls.Service();
    int rc = RunServiceApplication(service, manager, args, "/opt/vesk95/vesk95-server", shown.Io(err));
    EXPECT_EQ(calls.starts, 0);
    return rc;
  }
  fs::path Unit() const { return root / "etc/systemd/system/VESK95_SERVER.service"; }
  std::string UnitText() const { return testing::ReadAll(Unit()); }

  testing::TempFolder tmp{"vesk95-install"};
  fs::path root;
  TSystemdServiceManager manager;
  TShownMessages shown;
  std::ostringstream err;
};

TEST_F(InstallRoot, InstallWritesTheUnitWithItsDescriptionAndUninstallRemovesIt) {
  ASSERT_EQ(Run({"/INSTALL"}), 0) << shown.error;
  EXPECT_NE(UnitText().find("[Unit]\nDescription=VESK95 SERVER.\n"), std::string::npos) << UnitText();
  EXPECT_NE(UnitText().find("ExecStart=\"/opt/vesk95/vesk95-server\"\n"), std::string::npos);
  EXPECT_NE(UnitText().find("Type=notify\n"), std::string::npos);
  EXPECT_NE(shown.information.find("Service VESK95_SERVER installed successfully."), std::string::npos);
  EXPECT_NE(shown.information.find("systemctl daemon-reload"), std::string::npos);

  EXPECT_EQ(Run({"-install"}), 1);
  // Failures show a fixed prefix, followed by the manager's reason.
  EXPECT_NE(shown.error.find("Service installation failed: "), std::string::npos) << shown.error;
  EXPECT_NE(shown.error.find("already installed"), std::string::npos) << shown.error;
  EXPECT_EQ(Run({"-install", "/silent"}), 1);
  EXPECT_EQ(shown.error, "");

  EXPECT_EQ(Run({"/UnInstall", "/SILENT"}), 0);
  EXPECT_EQ(shown.information, "");
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(Run({"/UNINSTALL"}), 1);
  EXPECT_NE(shown.error.find("Service removal failed: "), std::string::npos);
  EXPECT_NE(shown.error.find("not installed"), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

// Settings of a unit file: key -> its values joined by '|' (a key given twice
// shows as two values).
std::map<std::string, std::string> UnitSettings(const std::string& text) {
  // Lines that are blank, comments or section headers are skipped, and so are lines without '='.
  // The key is the text before the first '=', untrimmed. Section names are dropped, so the same
  // key in two sections is joined as well. Example: "Environment=A=1" and "Environment=B=2" give
  // "A=1|B=2".
  std::map<std::string, std::string> settings;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string& value = settings[line.substr(0, eq)];
    value += (value.empty() ? "" : "|") + line.substr(eq + 1);
  }
  return settings;
}

// The unit the program writes for itself runs it the way the packaged unit
// does: the same start protocol, stop time, limits and the engine's lock folder.
TEST_F(InstallRoot, InstalledUnitAgreesWithThePackagedUnit) {
  // /SILENT keeps the install's messages out of this test.
  ASSERT_EQ(Run({"/INSTALL", "/SILENT"}), 0);
  const auto written = UnitSettings(UnitText());
  const auto packaged = UnitSettings(testing::ReadAll(VESK95_PACKAGED_UNIT));
  // Only these keys are compared; others may differ. Each must be in the packaged unit, or the
  // test stops, and the written unit must hold the same joined value.
  for (const char* key : {"Type", "NotifyAccess", "TimeoutStopSec", "LimitNOFILE", "RuntimeDirectory",
                          "RuntimeDirectoryMode", "Environment", "WantedBy"}) {
    ASSERT_TRUE(packaged.count(key)) << key << " is not in " << VESK95_PACKAGED_UNIT;
    EXPECT_TRUE(written.count(key) && written.at(key) == packaged.at(key))
        << key << ": the program writes '" << (written.count(key) ? written.at(key) : "") << "', the package has '"
        << packaged.at(key) << "'";
  }
}

}  // namespace
}  // namespace vesk95
