// Tests of the session store's lock types over real connections from
// different loopback addresses, with and without "X-Forwarded-For", and of
// the object slots.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/http/http_test_client.h"
#include "rpc/session.h"

namespace vesk95 {
namespace {

using testing::HttpTestClient;

// Serves "/s?op=open&lock=N" (answers the new identifier) and
// "/s?op=find|have&id=..." (answers "1" or "0") with the store under test.
class StoreLink : public TRtcAbsDataServerLink {
public:
  explicit StoreLink(TRtcSessionStore& store) : FStore(store) {}
  // Claims only requests whose file name is "/s"; any other path returns false without Accept,
  // though this link has already been set active.
  bool CheckRequest(TRtcConnection& Sender) override {
    Sender.setActiveLink(this);
    if (Sender.Request().FileName() != "/s") return false;
    Sender.Accept();
    return true;
  }
  void DataReceived(TRtcConnection& Sender) override {
    // Acts only once the whole request is in, so nothing is answered from a partial request.
    if (!Sender.Request().Complete()) return;
    const TRtcRequest& r = Sender.Request();
    const std::string& op = r.QueryValue("op");
    if (op == "open") {
      // The lock number goes through std::stoi and a plain cast, so tests send the enumerator's
      // integer value; a missing or non-numeric value makes std::stoi throw.
      auto lock = static_cast<TRtcSessionLockType>(std::stoi(r.QueryValue("lock")));
      // The connection itself goes to the store, which gives it the peer address and request
      // headers that the lock types are tested against.
      Sender.WriteEx(FStore.OpenSession(Sender, lock).ID());
    } else if (op == "find") {
      Sender.WriteEx(FStore.FindSession(Sender, r.QueryValue("id")) ? "1" : "0");
    } else if (op == "have") {
      Sender.WriteEx(FStore.HaveSession(Sender, r.QueryValue("id")) ? "1" : "0");
    }
    Sender.Write();
  }

private:
  TRtcSessionStore& FStore;
};

class SessionStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer.AddLink(&FLink);
    // Port "0" lets the system pick a free port, which is read back through LocalPort once Listen
    // succeeds.
    FServer.setServerPort("0");
    FServer.setTrustedProxies({"127.0.0.1", "127.0.0.2"});  // the header counts from these peers only
    ASSERT_TRUE(FServer.Listen());
    FPort = static_cast<unsigned short>(std::stoi(FServer.LocalPort()));
  }

  // Each call uses a fresh client bound to the address from, so one test can act as several peers;
  // an empty fwd sends no X-Forwarded-For header, and only the body is returned.
  std::string Get(const std::string& target, const std::string& from, const std::string& fwd) {
    HttpTestClient client(FPort, from);
    return client.Request("GET", target, "", fwd.empty() ? "" : "X-Forwarded-For: " + fwd + "\r\n").body;
  }

  TRtcSessionStore FStore;
  StoreLink FLink{FStore};
  unsigned short FPort = 0;
  // Declared last, so it is destroyed first, before the link and store that its requests use.
  TRtcHttpServer FServer;
};

TEST_F(SessionStoreTest, LockTypesBindSessionsToTheirOpener) {
  const struct {
    TRtcSessionLockType lock;
    std::string openFwd, usePeer, useFwd;
    bool usable;
  } cases[] = {
      {sesNoLock, "", "127.0.0.2", "", true},
      {sesIPLock, "", "127.0.0.1", "", true},
      {sesIPLock, "", "127.0.0.2", "", false},
      {sesIPLock, "10.0.0.1", "127.0.0.1", "10.0.0.2", true},
      {sesFwdLock, "", "127.0.0.1", "10.0.0.8", true},
      {sesFwdLock, "", "127.0.0.2", "", false},
      {sesFwdLock, "10.0.0.1", "127.0.0.2", "10.0.0.1", true},
      {sesFwdLock, "10.0.0.1", "127.0.0.1", "10.0.0.2", false},
      {sesIPFwdLock, "10.0.0.1", "127.0.0.1", "10.0.0.1", true},
      {sesIPFwdLock, "10.0.0.1", "127.0.0.2", "10.0.0.1", false},
      {sesIPFwdLock, "10.0.0.1", "127.0.0.1", "10.0.0.2", false},
      {sesIPFwdLock, "", "127.0.0.1", "10.0.0.9", true},
      {sesIPFwdLock, "", "127.0.0.2", "", false},
  };
  for (const auto& c : cases) {
    const std::string id = Get("/s?op=open&lock=" + std::to_string(c.lock), "127.0.0.1", c.openFwd);
    // Any body other than a 32-character identifier, such as an empty reply, stops the test here.
    ASSERT_EQ(id.size(), 32u);
    const std::string expected = c.usable ? "1" : "0";
    const std::string where = std::to_string(c.lock) + " " + c.openFwd + " " + c.usePeer + " " + c.useFwd;
    EXPECT_EQ(Get("/s?op=have&id=" + id, c.usePeer, c.useFwd), expected) << where;
    EXPECT_EQ(Get("/s?op=find&id=" + id, c.usePeer, c.useFwd), expected) << where;
    // Released after each request: found again.
    EXPECT_EQ(Get("/s?op=find&id=" + id, c.usePeer, c.useFwd), expected) << where;
  }
  // Each of the 13 cases opens exactly one session, and each find releases it again, so all stay
  // stored and none locked.
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
  EXPECT_EQ(FStore.TotalSessionsCount(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(Get("/s?op=have&id=", "127.0.0.1", ""), "0");
}

// A tag takes the place of the first two digits: the identifier keeps its
// length, its alphabet and the randomness of every other digit.
TEST_F(SessionStoreTest, ATagStartsEveryNewIdentifier) {
  // Lower case, one character, three characters and a non-hex letter must each throw ERtcSession.
  for (const char* bad : {"a7", "A", "A7B", "G0"}) EXPECT_THROW(FStore.setIdTag(bad), ERtcSession) << bad;
  const auto open = [&] { return Get("/s?op=open&lock=0", "127.0.0.1", ""); };
  const std::string untagged = open();
  FStore.setIdTag("A7");
  std::set<std::string> ids;
  std::set<char> thirdDigits;
  for (int i = 0; i < 64; ++i) {
    const std::string id = open();
    // The tag replaces the first two of the 32 hex digits, leaving 30.
    ASSERT_TRUE(std::regex_match(id, std::regex("A7[0-9A-F]{30}"))) << id;
    ids.insert(id);
    thirdDigits.insert(id[2]);
  }
  EXPECT_EQ(ids.size(), 64u);
  // Across 64 identifiers, the digit right after the tag must take more than four values.
  EXPECT_GT(thirdDigits.size(), 4u);
  EXPECT_EQ(Get("/s?op=find&id=" + *ids.begin(), "127.0.0.1", ""), "1");
  EXPECT_EQ(Get("/s?op=find&id=" + untagged, "127.0.0.1", ""), "1");  // opened before: still found
  FStore.setIdTag("");
  std::set<std::string> firstDigits;
  for (int i = 0; i < 16; ++i) firstDigits.insert(open().substr(0, 2));
  EXPECT_GT(firstDigits.size(), 1u);
}

// Counts live instances through a shared int, so the test sees when a slot destroys the object it
// owns.
struct Tracked : TRtcSlotObject {
  explicit Tracked(int& alive) : FAlive(alive) { ++FAlive; }
  ~Tracked() override { --FAlive; }
  int& FAlive;
};

TEST(SessionSlots, ObjectSlotsAreOwnedAndFoldNames) {
  int alive = 0;
  {
    TRtcServerSession s;
    s.setAsObj(u"/biolife.$CRYPT$", std::make_unique<Tracked>(alive));
    EXPECT_NE(s.asObj(u"/BIOLIFE.$crypt$"), nullptr);
    // Same name in other case: the second object replaces the first, which is destroyed, so the
    // count stays at one.
    s.setAsObj(u"/BIOLIFE.$CRYPT$", std::make_unique<Tracked>(alive));
    EXPECT_EQ(alive, 1);
    s.SetNil(u"/biolife.$crypt$");
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(s.asObj(u"/biolife.$CRYPT$"), nullptr);
    // Left in its slot: the check after the block shows that destroying s destroys it too.
    s.setAsObj(u"x", std::make_unique<Tracked>(alive));
    int target = 0;
    // A pointer slot keeps a plain address that it does not own; the lookup by "P" shows pointer
    // names fold case as well.
    s.setAsPtr(u"p", &target);
    EXPECT_EQ(s.asPtr(u"P"), &target);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace vesk95
