// Tests of the server module over real HTTP on the loopback: the status of
// every protocol failure, sessions (cookies, locking, expiry, closing, lock
// types), the call loop with its error values, compression both ways, and
// bad input that must leave the server answering.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "base/text.h"
#include "platform/http/http_test_client.h"
#include "rpc/server_module.h"

namespace vesk95 {
namespace {

using testing::HttpReply;
using testing::HttpTestClient;
using namespace std::chrono_literals;

// Encodes a value in its native text form through to_Code; the result serves as a request body and
// as the expected body when a lone value should come back unchanged.
std::string Code(const TRtcValueObject& v) {
  std::string s;
  v.to_Code(s);
  return s;
}

// Builds a call with the given name and lets the caller add parameters before encoding it. With no
// params the call carries only its name.
std::string CallCode(std::u16string name, const std::function<void(TRtcFunctionInfo&)>& params = {}) {
  TRtcFunctionInfo f;
  f.setFunctionName(std::move(name));
  if (params) params(f);
  return Code(f);
}

// Splits a response body into its results: compressed frames (a zlib stream
// and a 0 byte) are inflated, other values decoded as they stand.
struct Frame {
  // True when the frame came from a zlib stream followed by a 0 byte, false when it was decoded as
  // it stands.
  bool compressed = false;
  std::unique_ptr<TRtcValue> value;
};

// Walks the body from start to end, one frame per value, so several results in one response come
// back in the order the server sent them.
std::vector<Frame> Frames(const std::string& body) {
  std::vector<Frame> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    Frame f;
    if (static_cast<unsigned char>(body[pos]) == 0x78) {  // zlib header
      z_stream z{};
      inflateInit(&z);
      std::string plain;
      char buf[4096];
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + pos));
      z.avail_in = static_cast<uInt>(body.size() - pos);
      int rc;
      // Inflates in 4096-byte chunks until inflate stops returning Z_OK. Z_STREAM_END is the only
      // good end; an error or a stalled stream also ends the loop, and the next check then fails.
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        plain.append(buf, sizeof buf - z.avail_out);
      } while (rc == Z_OK);
      EXPECT_EQ(rc, Z_STREAM_END);
      // total_in is the number of bytes the stream itself used, so pos lands on the byte right
      // after it. That byte must be the 0 separator, which is then skipped.
      pos += z.total_in;
      inflateEnd(&z);
      EXPECT_LT(pos, body.size());
      EXPECT_EQ(body[pos], '\0');
      ++pos;
      f.compressed = true;
      f.value = TRtcValue::FromCode(plain);
    } else {
      // FromCode takes the position by reference and moves it past the value it read; the next
      // loop pass starts from there.
      int at = static_cast<int>(pos);
      f.value = TRtcValue::FromCode(body, at, 1000);
      pos = static_cast<std::size_t>(at);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Returns the value after "ID=" in the first cookie that starts with it, or an empty string when
// there is none. rfind with position 0 only matches at the start, so this is a prefix test. Tests
// check for 32 characters to confirm that a session was opened.
std::string CookieId(const HttpReply& r) {
  for (const auto& c : r.cookies)
    if (c.rfind("ID=", 0) == 0) return c.substr(3);
  return {};
}

class RpcServerTest : public ::testing::Test {
protected:
  // Registers the handlers, wires both modules to the same group, store and link, then starts
  // listening. Every test gets a fresh server and a fresh session store.
  void SetUp() override {
    // The store reads its time from FNow, so tests make sessions expire by calling Advance instead
    // of waiting.
    FStore.setClock([this] { return FNow.load(); });
    // Copies parameter x into the result. Without x the result is left as it was.
    Register(u"echo", [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
      if (auto* x = p.GetObject(u"x")) r.SetObject(x->copyOf());
    });
    Register(u"text", [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
      // Returns a text of n 'a' characters, which lets the compression test pick the exact encoded
      // size of a result.
      r.setAsText(std::u16string(static_cast<std::size_t>(p.asInteger(u"n")), u'a'));
    });
    // The raised message reaches the client as an error value with code 0, as
    // CallLoopResultsAndErrorValues checks.
    Register(u"fail", [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue&) { throw Exception(p.asText(u"msg")); });
    // Throws "no session" when the request has none; tests read that message to tell that a call
    // ran without a session.
    Register(u"setWho", [](TRtcConnection& c, TRtcFunctionInfo& p, TRtcValue&) {
      auto* s = CurrentSession(c);
      if (!s) throw Exception(std::string_view("no session"));
      s->setAsText(u"Who", p.asText(u"who"));
    });
    Register(u"getWho", [](TRtcConnection& c, TRtcFunctionInfo&, TRtcValue& r) {
      auto* s = CurrentSession(c);
      if (!s) throw Exception(std::string_view("no session"));
      r.setAsText(s->asText(u"Who"));
    });
    // Closes the session of the request. The test only sends this call with a valid identifier,
    // then checks the dash cookie and the store count.
    Register(u"close", [](TRtcConnection& c, TRtcFunctionInfo&, TRtcValue&) { CurrentSession(c)->Close(); });
    // Handshake with the test thread: under FLock it sets FSlowEntered and wakes waiters, then
    // waits up to 10 s for FSlowRelease. This keeps a call, and any session it holds, busy for as
    // long as the test needs.
    Register(u"slow", [this](TRtcConnection&, TRtcFunctionInfo&, TRtcValue& r) {
      std::unique_lock<std::mutex> lock(FLock);
      FSlowEntered = true;
      FCond.notify_all();
      FCond.wait_for(lock, 10s, [this] { return FSlowRelease; });
      r.setAsInteger(1);
    });
    // Counts runs on server threads, so tests can tell how many calls were actually executed.
    Register(u"count", [this](TRtcConnection&, TRtcFunctionInfo&, TRtcValue&) { ++FCount; });
    // Leaves a half-done encryption state in the session, as a client that
    // stopped after the first handshake step would with encryption on.
    Register(u"halfCrypt", [](TRtcConnection& c, TRtcFunctionInfo&, TRtcValue&) {
      // HaveHello set with nothing else stands for a handshake that is only partly done. The RESET
      // test expects the module to find this state in the session under this name.
      auto state = std::make_unique<TRtcCryptServer>();
      state->HaveHello = true;
      CurrentSession(c)->setAsObj(u"/biolife.$CRYPT$", std::move(state));
    });

    // Set without a slash; the settings test shows that a leading slash is added, so this module
    // serves "/biolife".
    FModule.setModuleFileName("biolife");
    // Lets a request with ID=NEW open a session and receive its cookie.
    FModule.setAutoSessions(true);
    // With this setting the tests expect results of 256 encoded bytes or more to be compressed.
    FModule.setCompression(cDefault);
    FModule.setFunctionGroup(&FGroup);
    FModule.setSessionStore(&FStore);
    FModule.setLink(&FLink);
    // A second module on the same functions and session store, but with encryption forced, so
    // plain calls to it get 412.
    FForced.setModuleFileName("/forced");
    FForced.setFunctionGroup(&FGroup);
    FForced.setForceEncryption(true);
    FForced.setSessionStore(&FStore);
    FForced.setLink(&FLink);
    FLink.setServer(&FServer);
    // Port "0" lets the system choose a free port; the real one is read back once listening has
    // started.
    FServer.setServerPort("0");
    FServer.setTrustedProxies({"127.0.0.1", "127.0.0.3"});
    // An ASSERT in SetUp ends the test at once if the server cannot listen.
    ASSERT_TRUE(FServer.Listen());
    FPort = static_cast<unsigned short>(std::stoi(FServer.LocalPort()));
  }

  // FFunctions owns the function, so it lives as long as the fixture. Joining FGroup makes it
  // callable through both modules.
  void Register(std::u16string name, TRtcFunctionCallEvent handler) {
    auto f = std::make_unique<TRtcFunction>();
    f->setFunctionName(std::move(name));
    f->OnExecute = std::move(handler);
    f->setGroup(&FGroup);
    FFunctions.push_back(std::move(f));
  }

  // Each call opens a new connection. from picks the loopback source address so that sessions
  // bound to a peer can be tested.
  HttpReply Post(const std::string& target, const std::string& body, const std::string& headers = {},
                 const std::string& from = {}) {
    HttpTestClient client(FPort, from);
    return client.Request("POST", target, body, headers);
  }

  // TDateTime counts days, so seconds are divided by 86400; Advance(61) adds 61/86400, about
  // 0.000706 days.
  void Advance(int seconds) { FNow = FNow.load() + seconds / 86400.0; }

  // Atomic because the store's clock is read on server threads while the test thread moves it.
  std::atomic<TDateTime> FNow{46000.5};
  TRtcSessionStore FStore;
  TRtcFunctionGroup FGroup;
  std::vector<std::unique_ptr<TRtcFunction>> FFunctions;
  TRtcServerModule FModule, FForced;
  TRtcDataServerLink FLink;
  std::mutex FLock;
  std::condition_variable FCond;
  // Both flags are read and written only under FLock, and changes are signalled through FCond.
  bool FSlowEntered = false, FSlowRelease = false;
  // Atomic because the count handler runs on server threads while the test reads it.
  std::atomic<int> FCount{0};
  unsigned short FPort = 0;
  TRtcHttpServer FServer;  // last: stops serving before anything above goes
};

// Each failure must get a status and reason with an empty body and Content-Length 0, on a
// connection that stays open. The last two rows show that HELLO without an identifier succeeds,
// while START with ID=NEW is refused.
TEST_F(RpcServerTest, ProtocolFailuresAnswerStatusWithEmptyBody) {
  const std::string call = CallCode(u"echo");
  // Right length but never issued, so the lookup fails with 410 and does not fall back to no
  // session.
  const std::string unknownId(32, 'A');
  const struct {
    std::string target, body, headers;
    int status;
    std::string text;
  } cases[] = {
      {"/biolife", "", "", 404, "Bad Request."},
      {"/biolife", call, "Content-Type: text/plain\r\n", 404, "Data Format not supported."},
      {"/biolife", std::string(1, '\0'), "", 409, "Decompression error."},
      {"/biolife", std::string("not zlib\0", 9), "", 409, "Decompression error."},
      {"/biolife?ID=" + unknownId, call, "", 410, "Session not found"},
      {"/biolife?ACTION=START", "", "", 410, "Session not initialized."},
      {"/biolife?ACTION=START&ID=" + unknownId, "", "", 410, "Session not found"},
      {"/biolife?ACTION=HELLO&ID=" + unknownId, "", "", 410, "Session not found"},
      {"/biolife?ACTION=RESET", call, "Content-Type: text/plain\r\n", 417, "Encryption error."},
      {"/biolife?ACTION=RESET&ID=NEW", call, "", 417, "Encryption error."},
      {"/forced", call, "", 412, "Encryption required."},
      {"/forced?ID=NEW", call, "", 412, "Encryption required."},
      {"/forced?ACTION=HELLO", "x", "", 417, "Encryption Key error."},
      {"/biolife?ACTION=HELLO", "", "", 200, "OK"},
      {"/biolife?ACTION=START&ID=NEW", "", "", 410, "Session not found"},
  };
  for (const auto& c : cases) {
    HttpReply r = Post(c.target, c.body, c.headers);
    // The server must answer these requests, not drop the connection; a closed connection stops
    // the test at once.
    ASSERT_FALSE(r.closed) << c.target;
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.reason, c.text) << c.target;
    EXPECT_EQ(r.body, "") << c.target;
    EXPECT_EQ(r.contentLength, "0") << c.target;
  }
  // Every failed request must have released any session it locked.
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
}

TEST_F(RpcServerTest, OtherPathsAreNotAcceptedAndTheConnectionCloses) {
  // A trailing slash, different case or extra characters: the connection is closed with no reply.
  for (const char* path : {"/biolife/", "/BIOLIFE", "/biolifex"}) {
    HttpTestClient client(FPort);
    client.Send(HttpTestClient::RequestText("GET", path, "", ""));
    EXPECT_TRUE(client.ClosedWithoutReply()) << path;
  }
  // A query string does not affect path matching.
  EXPECT_EQ(Post("/biolife?x=1", CallCode(u"echo")).status, 200);
}

TEST_F(RpcServerTest, GetWithIdNewOpensASessionAndSetsTheCookie) {
  HttpTestClient client(FPort);
  // A GET is answered 404, yet ID=NEW still opens a session and sets its cookie; the session is
  // left unlocked afterwards.
  HttpReply r = client.Request("GET", "/biolife?ID=NEW");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Bad Request.");
  ASSERT_EQ(r.cookies.size(), 1u);
  EXPECT_TRUE(std::regex_match(r.cookies[0], std::regex("ID=[0-9A-F]{32}"))) << r.cookies[0];
  EXPECT_EQ(FStore.TotalSessionsCount(), 1);
  EXPECT_EQ(FStore.TotalSessionsUnlocked(), 1);

  // HELLO with ID=NEW opens one too (query names fold, values do not).
  r = client.Request("POST", "/biolife?ACTION=HELLO&id=NEW");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(CookieId(r).size(), 32u);
  // "new" in lower case is not taken as a request for a new session: no cookie is set and the call
  // runs without one.
  r = client.Request("POST", "/biolife?ID=new", CallCode(u"getWho"));
  EXPECT_TRUE(r.cookies.empty());
  EXPECT_EQ(Frames(r.body).at(0).value->asErrorMessage(), u"no session");
}

TEST_F(RpcServerTest, SessionCarriesValuesBetweenRequests) {
  HttpReply r = Post("/biolife?ID=NEW", CallCode(u"setWho", [](auto& f) { f.setAsText(u"who", u"Lan"); }));
  ASSERT_EQ(r.status, 200);
  const std::string id = CookieId(r);
  ASSERT_EQ(id.size(), 32u);

  r = Post("/biolife?ID=" + id, CallCode(u"getWho"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.cookies.empty());  // the client already has its identifier
  EXPECT_EQ(Frames(r.body).at(0).value->asText(), u"Lan");

  // 31 or 33 characters count as no identifier.
  for (const std::string& bad : {id.substr(1), id + "0"}) {
    r = Post("/biolife?ID=" + bad, CallCode(u"getWho"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Frames(r.body).at(0).value->asErrorMessage(), u"no session");
  }
  // RESET with a valid session and no encryption state is a normal call.
  r = Post("/biolife?ACTION=RESET&ID=" + id, CallCode(u"getWho"));
  EXPECT_EQ(Frames(r.body).at(0).value->asText(), u"Lan");
  // START with a valid session: 200, empty.
  r = Post("/biolife?ACTION=START&ID=" + id, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST_F(RpcServerTest, ASessionIsHeldByOneRequestAtATime) {
  HttpReply r = Post("/biolife?ID=NEW", CallCode(u"echo"));
  const std::string id = CookieId(r);
  ASSERT_EQ(id.size(), 32u);

  // The first request holds the session inside slow; the wait below makes sure the handler has
  // started before the second request is sent.
  auto first = std::async(std::launch::async, [&] { return Post("/biolife?ID=" + id, CallCode(u"slow")); });
  {
    std::unique_lock<std::mutex> lock(FLock);
    ASSERT_TRUE(FCond.wait_for(lock, 10s, [this] { return FSlowEntered; }));
  }
  // A second request for the held session is refused at once with 410 rather than queued.
  r = Post("/biolife?ID=" + id, CallCode(u"echo"));
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.reason, "Session locked");
  EXPECT_EQ(r.body, "");
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSlowRelease = true;
    FCond.notify_all();
  }
  // After release the first call finishes with 1, and the session is usable and unlocked again.
  r = first.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Frames(r.body).at(0).value->asInteger(), 1);
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo")).status, 200);
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
}

// Lone values and handshake steps are answered where they were read, calls
// on a worker: while a call blocks, the connections that share its network
// thread (one on each thread at least) get their answers, calls included.
TEST_F(RpcServerTest, ABlockedCallHoldsUpNoOtherConnection) {
  // This call runs without a session, so only the blocked worker is at stake, not a session lock.
  auto blocked = std::async(std::launch::async, [&] { return Post("/biolife", CallCode(u"slow")); });
  {
    std::unique_lock<std::mutex> lock(FLock);
    ASSERT_TRUE(FCond.wait_for(lock, 10s, [this] { return FSlowEntered; }));
  }
  TRtcValue lone;
  lone.setAsInteger(7);
  // Twice the hardware threads plus two connections, each sending a lone value, a call and a HELLO
  // in turn.
  const int connections = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 2;
  for (int i = 0; i < connections; ++i) {
    HttpReply r = Post("/biolife", Code(lone));
    EXPECT_EQ(r.body, Code(lone)) << i;
    r = Post("/biolife", CallCode(u"echo", [i](auto& f) { f.setAsInteger(u"x", i); }));
    EXPECT_EQ(Frames(r.body).at(0).value->asInteger(), i);
    EXPECT_EQ(Post("/biolife?ACTION=HELLO", "").status, 200) << i;
  }
  // wait_for(0s) returns timeout only while the slow call is still pending, so every answer above
  // arrived without waiting for it.
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);  // answered while the call still blocks
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSlowRelease = true;
    FCond.notify_all();
  }
  EXPECT_EQ(Frames(blocked.get().body).at(0).value->asInteger(), 1);
}

TEST_F(RpcServerTest, IdleSessionExpiresOnlyAfterAPurge) {
  // Advancing 61 s twice shows that expiry alone does not remove a session; only a purge does.
  const std::string id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo")));
  ASSERT_EQ(id.size(), 32u);
  Advance(61);
  // Expired but not purged yet: still found (and kept alive again).
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo")).status, 200);
  Advance(61);
  EXPECT_EQ(Post("/biolife", CallCode(u"echo")).status, 200);  // no session: nothing released, no purge
  EXPECT_EQ(FStore.TotalSessionsCount(), 1);
  EXPECT_EQ(Post("/biolife?ID=NEW", CallCode(u"echo")).status, 200);  // its release purges
  // Still one session: the old one was purged and the new one added.
  EXPECT_EQ(FStore.TotalSessionsCount(), 1);
  HttpReply r = Post("/biolife?ID=" + id, CallCode(u"echo"));
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.reason, "Session not found");
}

TEST_F(RpcServerTest, ClosedSessionSendsDashCookieAndIsGone) {
  const std::string id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo")));
  HttpReply r = Post("/biolife?ID=" + id, CallCode(u"close"));
  EXPECT_EQ(r.status, 200);
  // The cookie value is the identifier with a leading dash, which tells the client its session is
  // gone.
  EXPECT_EQ(r.cookies, (std::vector<std::string>{"ID=-" + id}));
  EXPECT_EQ(FStore.TotalSessionsCount(), 0);
  r = Post("/biolife?ID=" + id, CallCode(u"echo"));
  EXPECT_EQ(r.reason, "Session not found");
}

TEST_F(RpcServerTest, SessionsAreBoundToPeerOrForwardedFor) {
  // Opened from 127.0.0.1: another address does not find it.
  std::string id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo")));
  HttpReply r = Post("/biolife?ID=" + id, CallCode(u"echo"), "", "127.0.0.2");
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.reason, "Session not found");
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo"), "", "127.0.0.1").status, 200);

  // Through a trusted proxy: bound to the address it reported, from any trusted proxy.
  id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo"), "X-Forwarded-For: 10.1.1.1\r\n"));
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo"), "X-Forwarded-For: 10.1.1.1\r\n", "127.0.0.3").status, 200);
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo"), "X-Forwarded-For: 10.1.1.2\r\n").status, 410);
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo")).status, 410);
  // Not from another peer: the header it sends counts for nothing.
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo"), "X-Forwarded-For: 10.1.1.1\r\n", "127.0.0.2").status, 410);
  id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo"), "X-Forwarded-For: 10.1.1.1\r\n", "127.0.0.2"));
  EXPECT_EQ(Post("/biolife?ID=" + id, CallCode(u"echo"), "", "127.0.0.2").status, 200);
}

TEST_F(RpcServerTest, CallLoopResultsAndErrorValues) {
  const std::string one = CallCode(u"echo", [](auto& f) { f.setAsInteger(u"x", 1); });
  const std::string two = CallCode(u"echo", [](auto& f) { f.setAsText(u"x", u"two"); });

  // Two calls, two results in order.
  HttpReply r = Post("/biolife", one + two, "Content-Type: application/x-rtc\r\n");
  ASSERT_EQ(r.status, 200);
  auto frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value->asInteger(), 1);
  EXPECT_EQ(frames[1].value->asText(), u"two");

  // A malformed second value: the first result, then -32700.
  r = Post("/biolife", one + "RE=zz;");
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value->asInteger(), 1);
  EXPECT_EQ(frames[1].value->isType(), rtc_Exception);
  EXPECT_EQ(frames[1].value->asErrorCode(), -32700);

  // A body that is not the native encoding at all.
  r = Post("/biolife", "hello world");
  EXPECT_EQ(r.status, 200);
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].value->asErrorCode(), -32700);

  // An unknown name: -32601 with the group's message; nothing after it runs.
  r = Post("/biolife", CallCode(u"nope") + CallCode(u"count"));
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].value->asErrorCode(), -32601);
  EXPECT_EQ(frames[0].value->asErrorMessage(), u"Function 'nope' not found.");
  EXPECT_EQ(FCount.load(), 0);

  // A function that raises: its message, no code.
  r = Post("/biolife", CallCode(u"fail", [](auto& f) { f.setAsText(u"msg", u"M\u1eadt kh\u1ea9u kh\u00f4ng \u0111\u00fang"); }));
  EXPECT_EQ(r.status, 200);
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].value->asErrorMessage(), u"M\u1eadt kh\u1ea9u kh\u00f4ng \u0111\u00fang");
  EXPECT_EQ(frames[0].value->asErrorCode(), 0);

  // A lone simple value comes back unchanged.
  TRtcValue lone;
  lone.setAsInteger(12345);
  r = Post("/biolife", Code(lone));
  EXPECT_EQ(r.body, Code(lone));
}

TEST_F(RpcServerTest, ResultsAreCompressedFromTheThresholdOn) {
  // Find text lengths whose results encode to 255 and 256 bytes.
  int n255 = 0;
  // Searches lengths 200 to 259 for the first text whose encoding is exactly 255 bytes.
  for (int n = 200; n < 260 && !n255; ++n) {
    TRtcValue v;
    v.setAsText(std::u16string(static_cast<std::size_t>(n), u'a'));
    if (Code(v).size() == 255) n255 = n;
  }
  ASSERT_GT(n255, 0);
  auto textCall = [](int n) { return CallCode(u"text", [n](auto& f) { f.setAsInteger(u"n", n); }); };

  HttpReply r = Post("/biolife", textCall(n255));
  auto frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].compressed);
  // A size of 255 shows the body is that one uncompressed value and nothing more.
  EXPECT_EQ(r.body.size(), 255u);

  // n255 + 1 gives the 256-byte result, which is the first to be compressed; the 5000-character
  // result checks that a large value inflates fully.
  r = Post("/biolife", textCall(n255 + 1) + textCall(5000));
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].compressed);
  EXPECT_TRUE(frames[1].compressed);
  EXPECT_EQ(frames[1].value->asText().size(), 5000u);

  // A long error message is never compressed.
  r = Post("/biolife", CallCode(u"fail", [](auto& f) { f.setAsText(u"msg", std::u16string(2000, u'e')); }));
  frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].compressed);
  EXPECT_EQ(frames[0].value->asErrorMessage().size(), 2000u);
}

TEST_F(RpcServerTest, ARequestRunsAtMostMaxCallsAndAnswersTheRestWithOneError) {
  const std::uint64_t limit = TRtcServerModule::kDefaultMaxCalls;
  ASSERT_EQ(FModule.MaxCalls(), limit);
  std::string exactly;
  // Exactly kDefaultMaxCalls count calls; the expected message below gives this limit as 10000.
  for (std::uint64_t i = 0; i < limit; ++i) exactly += CallCode(u"count");
  const std::string echo = CallCode(u"echo", [](auto& f) { f.setAsInteger(u"x", 7); });

  struct Case {
    const char* what;
    std::string body;
    std::size_t results;  // answered before the error value (if any)
    bool error;
    int ran;
  };
  // An array of calls: each call inside it counts too.
  TRtcArray nested;
  for (int i = 0; i < 3; ++i) nested.NewFunction(i, u"count");
  // Second row: echo is the first call past the limit, so neither it nor the count after it runs.
  // Third row: limit-2 top-level calls, then an array of three; two of its calls run, bringing the
  // total to the limit, and the array's place in the body gets the error value.
  const Case cases[] = {
      {"exactly the limit", exactly, limit, false, static_cast<int>(limit)},
      {"one past it, compressed", ZCompress(exactly + echo + CallCode(u"count"), 9) + '\0', limit, true,
       static_cast<int>(limit)},
      {"past it inside an array", exactly.substr(0, exactly.size() - 2 * CallCode(u"count").size()) + Code(nested),
       limit - 2, true, static_cast<int>(limit)},
  };
  for (const Case& c : cases) {
    // Reset for each row, so ran counts only this request.
    FCount = 0;
    const HttpReply r = Post("/biolife", c.body);
    ASSERT_EQ(r.status, 200) << c.what;
    auto frames = Frames(r.body);
    ASSERT_EQ(frames.size(), c.results + (c.error ? 1 : 0)) << c.what;
    for (std::size_t i = 0; i < c.results; ++i) ASSERT_NE(frames[i].value->isType(), rtc_Exception) << c.what << " " << i;
    if (c.error) {
      EXPECT_EQ(frames.back().value->asErrorCode(), TRtcServerModule::kErrTooManyCalls) << c.what;
      EXPECT_EQ(frames.back().value->asErrorMessage(),
                u"Too many calls in one request: at most 10000 run; this call and the rest were not run.");
    }
    EXPECT_EQ(FCount.load(), c.ran) << c.what;
  }
  // The next request has its own budget.
  EXPECT_EQ(Frames(Post("/biolife", echo).body).at(0).value->asInteger(), 7);
}

TEST_F(RpcServerTest, CompressedRequestBodies) {
  const std::string calls = CallCode(u"echo", [](auto& f) { f.setAsInteger(u"x", 7); }) + CallCode(u"echo");
  // A compressed request uses the same form as compressed results: a zlib stream followed by a 0
  // byte.
  HttpReply r = Post("/biolife", ZCompress(calls, 9) + '\0');
  ASSERT_EQ(r.status, 200);
  auto frames = Frames(r.body);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value->asInteger(), 7);

  // A body that would inflate beyond the limit (here 100 MiB of blanks).
  const std::string bomb = ZCompress(std::string(100u << 20, ' '), 9) + '\0';
  r = Post("/biolife", bomb);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.reason, "Decompression error.");
  EXPECT_EQ(Post("/biolife", calls).status, 200);
}

TEST_F(RpcServerTest, IncompleteRequestsExecuteNothingAndLeakNoSession) {
  const std::string id = CookieId(Post("/biolife?ID=NEW", CallCode(u"echo")));
  const std::string call = CallCode(u"count");
  {
    HttpTestClient client(FPort);
    // Content-Length promises 100 more bytes than are sent, then sending is shut down.
    client.Send("POST /biolife?ID=" + id + " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                std::to_string(call.size() + 100) + "\r\n\r\n" + call);
    client.ShutdownSend();  // a truncated body: the client gives up
    EXPECT_TRUE(client.ClosedWithoutReply());
  }
  {
    HttpTestClient client(FPort);
    client.Send("POST /biolife HTTP/1.1\r\nHost: h\r\nContent-Length: 2048\r\n\r\n" + call);
  }  // disconnects mid-body
  {
    HttpTestClient client(FPort);
    client.Send("garbage\r\n\r\n");
    EXPECT_TRUE(client.ClosedWithoutReply());
  }
  // FCount of 1 shows that only this call ran; the truncated bodies ran nothing and left the
  // session unlocked.
  HttpReply r = Post("/biolife?ID=" + id, call);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(FCount.load(), 1);
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
  EXPECT_EQ(FStore.TotalSessionsCount(), 1);
}

TEST_F(RpcServerTest, ResetNeedsACompleteHandshakeAndHelloForgetsTheState) {
  const std::string id = CookieId(Post("/biolife?ID=NEW", CallCode(u"halfCrypt")));
  ASSERT_EQ(id.size(), 32u);
  // RESET with a half-done encryption state is refused with 417, and the session is still
  // released.
  HttpReply r = Post("/biolife?ACTION=RESET&ID=" + id, CallCode(u"echo"));
  EXPECT_EQ(r.status, 417);
  EXPECT_EQ(r.reason, "Encryption error.");
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
  // ACTION=HELO answers 200 with an empty body; after it, RESET runs the call as a normal one.
  r = Post("/biolife?ACTION=HELO&ID=" + id, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  r = Post("/biolife?ACTION=RESET&ID=" + id, CallCode(u"echo", [](auto& f) { f.setAsInteger(u"x", 3); }));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Frames(r.body).at(0).value->asInteger(), 3);
}

TEST_F(RpcServerTest, ManyClientsAtOnceKeepTheirOwnSessions) {
  constexpr int kClients = 16, kRounds = 10;
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    // Each client keeps one connection, opens its own session named user<c> and reads it back
    // kRounds times, counting the reads that are correct.
    clients.push_back(std::async(std::launch::async, [this, c] {
      HttpTestClient client(FPort);
      const std::u16string who = u"user" + Utf8ToUtf16(std::to_string(c));
      HttpReply r = client.Request("POST", "/biolife?ID=NEW",
                                   CallCode(u"setWho", [&](auto& f) { f.setAsText(u"who", who); }));
      const std::string id = CookieId(r);
      int good = 0;
      for (int i = 0; i < kRounds; ++i) {
        r = client.Request("POST", "/biolife?ID=" + id, CallCode(u"getWho"));
        if (r.status == 200 && Frames(r.body).at(0).value->asText() == who) ++good;
      }
      return good;
    }));
  }
  // Every read must be correct: 16 sessions, none left locked.
  for (auto& f : clients) EXPECT_EQ(f.get(), kRounds);
  EXPECT_EQ(FStore.TotalSessionsCount(), kClients);
  EXPECT_EQ(FStore.TotalSessionsLocked(), 0);
}

TEST(RpcModuleSettings, EncryptionSettingsStayConsistent) {
  TRtcServerModule m;
  // Auto sessions are off by default.
  EXPECT_FALSE(m.AutoSessions());
  try {
    m.setEncryptionKey(-1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), u"Negative values not allowed for EncryptionKey.");
  }
  // Forcing encryption turns auto sessions on and gives a key of 16 when none was set.
  m.setForceEncryption(true);
  EXPECT_TRUE(m.AutoSessions());
  EXPECT_EQ(m.EncryptionKey(), 16);
  try {
    // Auto sessions cannot be turned off while the key is not 0.
    m.setAutoSessions(false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), u"Set EncryptionKey to 0 before setting AutoSessions to False.");
  }
  // A key of 0 also turns off forced encryption.
  m.setEncryptionKey(0);
  EXPECT_FALSE(m.ForceEncryption());
  // When a key is already set, forcing encryption keeps it as it is.
  m.setEncryptionKey(8);
  m.setForceEncryption(true);
  EXPECT_EQ(m.EncryptionKey(), 8);
  m.setEncryptionKey(0);
  m.setAutoSessions(false);
  EXPECT_FALSE(m.AutoSessions());

  m.setModuleFileName("biolife");
  // A leading slash is added to the module file name.
  EXPECT_EQ(m.ModuleFileName(), "/biolife");
}

}  // namespace
}  // namespace vesk95
