// The systemd service manager layer on a temporary root: unit file, enabling
// link, description, removal, the start-pending rule, and the notification
// datagram.
#include "platform/os/service_manager_systemd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/notify.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;

// Each test gets its own temporary root and starts and ends with NOTIFY_SOCKET unset, since the
// start-pending rule and the notifications read it.
class TempRoot : public ::testing::Test {
protected:
  void SetUp() override {
    root = tmp.Path();
    ::unsetenv("NOTIFY_SOCKET");
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
  }
  // A stand-in for systemctl that records its arguments and prints `answer`.
  fs::path FakeSystemctl(const std::string& answer) {
    fs::path script = root / "systemctl";
    // The script appends each call's arguments to root/calls and prints the answer, so tests can
    // check both what was asked and how the answer was read.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << (root / "calls").string() << "\necho " << answer << "\n";
    // owner_all replaces the file's permissions, which makes the script runnable by its owner.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // The manager treats root/run/systemd/system as the sign that systemd runs.
  void PretendSystemdRuns() { fs::create_directories(root / "run/systemd/system"); }

  testing::TempFolder tmp{"vesk95-os"};
  fs::path root;
};

// Install on a fresh root writes the unit and the multi-user link; a second Install and a second
// Uninstall each throw EServiceError.
TEST_F(TempRoot, InstallWritesAnEnabledNotifyUnitAndUninstallRemovesIt) {
  TSystemdServiceManager sm(root);
  sm.Install({"VESK95_SERVER", "/opt/vesk 95/vesk95-server"});

  const fs::path unit = root / "etc/systemd/system/VESK95_SERVER.service";
  ASSERT_TRUE(fs::exists(unit));
  const std::string text = ReadAll(unit);
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(text.find("\nLimitNOFILE=65536\n"), std::string::npos);
  // The path holds a space, so ExecStart carries it quoted as one word.
  EXPECT_NE(text.find("\nExecStart=\"/opt/vesk 95/vesk95-server\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  // No Description line is written until SetDescription is called.
  EXPECT_EQ(text.find("Description="), std::string::npos);

  const fs::path link = root / "etc/systemd/system/multi-user.target.wants/VESK95_SERVER.service";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link points at the unit's path from the real root, not under the temporary one, so it
  // stays right once the tree is the system's.
  EXPECT_EQ(fs::read_symlink(link), "/etc/systemd/system/VESK95_SERVER.service");

  EXPECT_THROW(sm.Install({"VESK95_SERVER", "/x"}), EServiceError);

  sm.Uninstall("VESK95_SERVER");
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_THROW(sm.Uninstall("VESK95_SERVER"), EServiceError);
}

// SetDescription on a service that is not installed returns false and creates no unit; a second
// description replaces the first instead of adding a line.
TEST_F(TempRoot, DescriptionGoesIntoTheUnitSectionOfAnInstalledServiceOnly) {
  TSystemdServiceManager sm(root);
  EXPECT_FALSE(sm.SetDescription("VESK95_SERVER", "VESK95 SERVER."));
  EXPECT_FALSE(fs::exists(sm.UnitFile("VESK95_SERVER")));

  sm.Install({"VESK95_SERVER", "/usr/bin/vesk95-server"});
  ASSERT_TRUE(sm.SetDescription("VESK95_SERVER", "first"));
  ASSERT_TRUE(sm.SetDescription("VESK95_SERVER", "VESK95 SERVER."));
  const std::string text = ReadAll(sm.UnitFile("VESK95_SERVER"));
  EXPECT_NE(text.find("[Unit]\nDescription=VESK95 SERVER.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos);
}

// Without the systemd directory, systemctl is never run (calls is never written), Reload and
// SystemShuttingDown give false, and start pending follows only whether NOTIFY_SOCKET is set.
TEST_F(TempRoot, WithoutSystemdNothingIsAskedAndStartPendingFollowsTheNotifySocket) {
  fs::path systemctl = FakeSystemctl("activating");
  TSystemdServiceManager sm(root, systemctl);
  EXPECT_FALSE(sm.SystemdRunning());
  EXPECT_FALSE(sm.IsStartPending("VESK95_SERVER"));
  EXPECT_FALSE(sm.Reload());
  EXPECT_FALSE(sm.SystemShuttingDown());
  EXPECT_FALSE(fs::exists(root / "calls"));

  ::setenv("NOTIFY_SOCKET", "/run/test/notify", 1);
  EXPECT_TRUE(sm.IsStartPending("VESK95_SERVER"));
}

TEST_F(TempRoot, WithSystemdStartPendingIsTheActivatingState) {
  PretendSystemdRuns();
  ::setenv("NOTIFY_SOCKET", "/run/test/notify", 1);
  struct Case {
    const char* state;
    bool pending;
  };
  // Only activating counts as start pending; each case gets a fresh fake with its own answer, all
  // appending to the same calls file.
  for (Case c : {Case{"activating", true}, Case{"active", false}, Case{"inactive", false}, Case{"failed", false}}) {
    TSystemdServiceManager sm(root, FakeSystemctl(c.state));
    EXPECT_EQ(sm.IsStartPending("VESK95_SERVER"), c.pending) << c.state;
  }
  // The query asks for the bare ActiveState value of the .service unit.
  EXPECT_NE(ReadAll(root / "calls").find("show --property=ActiveState --value VESK95_SERVER.service"),
            std::string::npos);

  // With stopping as the answer, SystemShuttingDown is true, and Reload runs daemon-reload through
  // the fake.
  TSystemdServiceManager sm(root, FakeSystemctl("stopping"));
  EXPECT_TRUE(sm.Reload());
  EXPECT_TRUE(sm.SystemShuttingDown());
  EXPECT_NE(ReadAll(root / "calls").find("daemon-reload"), std::string::npos);

  // A systemctl that cannot be run gives false, not an exception.
  TSystemdServiceManager missing(root, root / "no-such-systemctl");
  EXPECT_FALSE(missing.IsStartPending("VESK95_SERVER"));
}

TEST(QuoteExecWord, EscapesWhatSystemdWouldReadOtherwise) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each word is wrapped in double quotes; quotes and backslashes get a backslash before them, and
  // % and $ are doubled, so /100% becomes "/100%%".
  for (Case c : {Case{"/usr/bin/a", "\"/usr/bin/a\""}, Case{"/a b/c", "\"/a b/c\""},
                 Case{"/a\"b", "\"/a\\\"b\""}, Case{"/a\\b", "\"/a\\\\b\""}, Case{"/100%", "\"/100%%\""},
                 Case{"/$HOME", "\"/$$HOME\""}}) {
    EXPECT_EQ(TSystemdServiceManager::QuoteExecWord(c.in), c.out) << c.in;
  }
}

// A datagram socket bound at a path or in the abstract namespace.
class TReceiver {
public:
  // A name starting with @ is bound in the abstract namespace: the @ becomes a leading zero byte,
  // and the length passed to bind counts only the name's bytes, with no terminator. The name must
  // fit in sun_path.
  explicit TReceiver(const std::string& name) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, name.data(), name.size());
    if (name[0] == '@') a.sun_path[0] = '\0';
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size()));
  }
  ~TReceiver() { ::close(FFd); }
  std::string Receive() {
    char buf[512];
    // MSG_DONTWAIT returns at once, so a datagram that never came shows as an empty string instead
    // of a hang.
    ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

private:
  int FFd;
};

TEST_F(TempRoot, NotificationsReachAPathOrAnAbstractSocket) {
  // NOTIFY_SOCKET is unset here (SetUp), so the notification has nowhere to go and returns false.
  EXPECT_FALSE(ServiceNotifyReady("x"));

  const std::string path = (root / "notify").string();
  TReceiver atPath(path);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ASSERT_TRUE(ServiceNotifyReady("Serving"));
  // The datagram holds READY=1, this process's pid and the status text, separated by newlines with
  // none after the last.
  EXPECT_EQ(atPath.Receive(), "READY=1\nMAINPID=" + std::to_string(::getpid()) + "\nSTATUS=Serving");

  const std::string abstractName = "@vesk95-test-" + std::to_string(::getpid());
  TReceiver abstract(abstractName);
  ::setenv("NOTIFY_SOCKET", abstractName.c_str(), 1);
  ASSERT_TRUE(ServiceNotifyStopping());
  EXPECT_EQ(abstract.Receive(), "STOPPING=1");

  ::setenv("NOTIFY_SOCKET", (root / "nobody-listens").c_str(), 1);
  // No socket is bound at that path, so the send fails and the result is false.
  EXPECT_FALSE(ServiceNotifyStopping());
}

}  // namespace
}  // namespace vesk95
