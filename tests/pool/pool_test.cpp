// The connection pool against real embedded Firebird connections on a fresh
// database: slot hand-out, full pool, idle cleanup, destruction, connect
// failures, rollback at give-back, stale give-backs, concurrency, and (with a
// Firebird server named by VESK95_TEST_FBSERVER) a server that stops answering
// new connections behind a relay, and a server restart under a held pool.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/tcp_relay.h"
#include "fixtures/test_database.h"
#include "base/log.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "pool/connection_pool.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh database (the test schema) with the table T (ID, NAME), and the log
// writer pointed at a fresh folder.
class PoolTest : public ::testing::Test {
protected:
  void SetUp() override { Prepare(""); }
  void Prepare(const std::string& server) {
    database_ = testing::TestDatabase::Create(server, false);
    settings_ = database_->settings();
    {
      std::unique_ptr<TDbConnection> conn = database_->connect();
      TDbStatement create(conn.get());
      create.setSQL("create table T (ID integer not null, NAME varchar(20))");
      create.execute();
    }
    folder_ = database_->folder() / "program";
    fs::create_directories(folder_);
    SetLogProgramPath(folder_ / "pool_tests");
    EnableLogging();
  }
  void TearDown() override { DisableLogging(); }

  // Everything logged so far.
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_ / "LOG", ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      text += ss.str();
    }
    return text;
  }
  int CountInLog(const std::string& needle) const {
    const std::string text = LogText();
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<testing::TestDatabase> database_;
  fs::path folder_;
  TDbConnectionSettings settings_;
};

std::int64_t CountRows(TDbConnection& conn) {
  TDbQuery q(&conn);
  q.setSQL("select count(*) from T");
  q.open();
  const std::int64_t n = q.field(0).asLargeInt();
  q.close();
  return n;
}

void Insert(TDbConnection& conn, int id) {
  TDbStatement s(&conn);
  s.setSQL("insert into T (ID, NAME) values (:id, 'x')");
  s.paramByName(u"id").setAsInteger(id);
  s.execute();
}


// Waits (generously) until pred holds; the pool's timing is not under test.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A free slot whose connection the cleanup has disconnected.
bool ClosedByCleanup(const TMORConnectionPool& pool, int index) {
  const TSlotView view = pool.slot(index);
  return view.state == TSlotState::Free && view.filled && !view.open;
}

TEST_F(PoolTest, HandsOutLowestFreeSlotAndFillsSlotsLazily) {
  TMORConnectionPool pool(200, 10, 10000, settings_);
  EXPECT_EQ(pool.poolSize(), 200);
  EXPECT_EQ(pool.timeout(), 10000);
  EXPECT_FALSE(pool.slot(0).filled);

  TConnectionLease c0(pool);
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0.ConnID(), 0);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_TRUE(c0.Connection().connected());
  EXPECT_EQ(pool.slot(0).state, TSlotState::Lent);
  EXPECT_EQ(pool.slot(0).handOut, c0.HandOut());

  TConnectionLease c1(pool);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1.ConnID(), 1);
  EXPECT_NE(&c0.Connection(), &c1.Connection());
  EXPECT_NE(c0.HandOut(), c1.HandOut());
  EXPECT_EQ(CountInLog("Create conn"), 2);
  EXPECT_EQ(CountRows(c0.Connection()), 0);
  EXPECT_EQ(CountRows(c1.Connection()), 0);
  const TPoolCounts counts = pool.counts();
  EXPECT_EQ(counts.total, 200);
  EXPECT_EQ(counts.filled, 2);
  EXPECT_EQ(counts.lent, 2);
  EXPECT_EQ(counts.connecting, 0);

  TDbConnection* first = &c0.Connection();
  c1.giveBack();
  c0.giveBack();
  EXPECT_FALSE(c0);
  EXPECT_EQ(pool.slot(0).state, TSlotState::Free);
  EXPECT_TRUE(pool.slot(0).open);
  EXPECT_EQ(pool.counts().lent, 0);

  TConnectionLease again(pool);
  EXPECT_EQ(again.ConnID(), 0);
  EXPECT_EQ(&again.Connection(), first);
  EXPECT_EQ(first->connectCount(), 1);
  EXPECT_EQ(CountInLog("Create conn"), 2);  // reused, not created
}

TEST_F(PoolTest, FullPoolGivesNothingAndDoesNotWait) {
  TMORConnectionPool pool(2, 10, 10000, settings_);
  TConnectionLease a(pool), b(pool);
  ASSERT_TRUE(a && b);
  TDbConnection* second = &b.Connection();

  for (const auto mode : {TConnectionLease::TMode::Connect, TConnectionLease::TMode::OpenOnly}) {
    TConnectionLease none(pool, mode);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.ConnID(), -1);
  }

  // Giving back slot 1 makes exactly that slot available again.
  b.giveBack();
  TConnectionLease next(pool);
  EXPECT_EQ(next.ConnID(), 1);
  EXPECT_EQ(&next.Connection(), second);
}

TEST_F(PoolTest, CleanupDisconnectsIdleConnectionsAndTheNextBorrowerConnectsThemAgain) {
  TMORConnectionPool pool(3, 50ms, 10000, settings_);
  TDbConnection* conn = nullptr;
  {
    TConnectionLease c(pool);
    ASSERT_TRUE(c);
    Insert(c.Connection(), 1);
    conn = &c.Connection();
  }
  ASSERT_TRUE(Eventually([&] { return ClosedByCleanup(pool, 0); })) << "idle connection never disconnected";

  // An open-only borrow passes it by; a plain one connects it again.
  EXPECT_FALSE(TConnectionLease(pool, TConnectionLease::TMode::OpenOnly));
  TConnectionLease c2(pool);
  EXPECT_EQ(c2.ConnID(), 0);
  EXPECT_EQ(&c2.Connection(), conn);
  EXPECT_TRUE(conn->connected());
  EXPECT_EQ(conn->connectCount(), 2);
  EXPECT_EQ(CountRows(*conn), 1);
  EXPECT_EQ(CountInLog("Create conn"), 1);
}

// The server's borrowers prepare the same text on every call; the slot's
// connection keeps it across hand-outs until the cleanup disconnects it.
TEST_F(PoolTest, PreparedStatementsOutliveAHandOutButNotTheCleanup) {
  TMORConnectionPool pool(2, 1000ms, 10000, settings_);
  TDbConnection* conn = nullptr;
  std::int64_t prepared = 0;
  {
    TConnectionLease c(pool);
    ASSERT_TRUE(c);
    conn = &c.Connection();
    Insert(*conn, 1);
    EXPECT_EQ(CountRows(*conn), 1);
    prepared = conn->prepareCount();
    EXPECT_GE(conn->keptStatementCount(), 2u);
  }
  {
    TConnectionLease c(pool);
    ASSERT_EQ(&c.Connection(), conn);
    Insert(*conn, 2);
    EXPECT_EQ(CountRows(*conn), 2);
    EXPECT_EQ(conn->prepareCount(), prepared);
  }
  ASSERT_TRUE(Eventually([&] { return ClosedByCleanup(pool, 0); })) << "idle connection never disconnected";
  TConnectionLease c(pool);
  ASSERT_EQ(&c.Connection(), conn);
  EXPECT_EQ(conn->keptStatementCount(), 0u);
  EXPECT_EQ(CountRows(*conn), 2);
  EXPECT_EQ(conn->prepareCount(), prepared + 1);
}

TEST_F(PoolTest, CleanupNeverTouchesLentConnections) {
  TMORConnectionPool pool(2, 20ms, 10000, settings_);
  TConnectionLease lent(pool);
  TConnectionLease idle(pool);
  ASSERT_TRUE(lent && idle);
  idle.giveBack();

  ASSERT_TRUE(Eventually([&] { return ClosedByCleanup(pool, 1); }));
  // Bounded check: at one pass every 20 ms, 200 ms gives the cleanup several
  // more passes in which it could wrongly touch the lent connection.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(lent.Connection().connected());
  EXPECT_EQ(CountRows(lent.Connection()), 0);
  EXPECT_EQ(lent.Connection().connectCount(), 1);
  EXPECT_EQ(pool.slot(0).state, TSlotState::Lent);
}

TEST_F(PoolTest, DestroyEndsTheWaitingCleanupThreadAtOnceButASharedLeaseKeepsThePool) {
  auto pool = std::make_shared<TMORConnectionPool>(2, 10, 10000, settings_);
  TConnectionLease kept(pool);
  TConnectionLease(pool).giveBack();  // slot 1: filled, open and free
  ASSERT_TRUE(kept);
  ASSERT_TRUE(pool->slot(1).open);

  // The lease shares the pool: releasing the owner does not end it.
  std::weak_ptr<TMORConnectionPool> watch = pool;
  pool.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(CountRows(kept.Connection()), 0);

  const auto start = std::chrono::steady_clock::now();
  kept.giveBack();
  // The pool ends with the lease; its thread waits for up to 10 minutes, destruction must not.
  EXPECT_TRUE(watch.expired());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(CountInLog("Error:"), 0) << LogText();
}

TEST_F(PoolTest, DestroyingOnePoolLeavesAnotherPoolsCleanupRunning) {
  TMORConnectionPool survivor(1, 30ms, 0, settings_);
  { TMORConnectionPool gone(1, 30ms, 0, settings_); }  // its destruction is over when the block ends
  TConnectionLease(survivor).giveBack();
  EXPECT_TRUE(Eventually([&] { return ClosedByCleanup(survivor, 0); }));
}

TEST_F(PoolTest, UnreachableDatabaseFailsEachBorrowerAfterOneTryAndKeepsTheSlot) {
  TDbConnectionSettings missing = settings_;
  missing.database = (folder_ / "NOSUCH" / "MISSING.FDB").string();
  missing.password = "Secret-Pw-4711";
  TMORConnectionPool pool(3, 10, 10000, missing);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    std::string message;
    try {
      TConnectionLease lease(pool);
      ADD_FAILURE() << "connect to a missing database succeeded";
    } catch (const EDatabaseError& e) {
      message = e.what();
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find(missing.password), std::string::npos);
    // One "Create conn" for the slot, one "Error:" line per failed try.
    EXPECT_EQ(CountInLog("Create conn"), 1);
    EXPECT_EQ(CountInLog("Error:"), attempt);
    EXPECT_EQ(CountInLog("Error:" + message), attempt) << LogText();

    const TSlotView slot = pool.slot(0);
    EXPECT_EQ(slot.state, TSlotState::Free);
    EXPECT_TRUE(slot.filled);
    EXPECT_FALSE(slot.open);
    EXPECT_EQ(pool.counts().connecting, 0);
  }
  EXPECT_EQ(LogText().find(missing.password), std::string::npos);
}

TEST_F(PoolTest, GiveBackRollsBackWhatTheBorrowerLeftOpen) {
  TMORConnectionPool pool(2, 10, 10000, settings_);
  TConnectionLease c(pool);
  TDbConnection& conn = c.Connection();

  conn.startTransaction();
  Insert(conn, 1);
  c.giveBack();
  EXPECT_FALSE(conn.inTransaction());

  // A retained transaction does not outlive the call either.
  c = TConnectionLease(pool);
  ASSERT_EQ(&c.Connection(), &conn);
  conn.startTransaction();
  Insert(conn, 2);
  conn.commitRetaining();
  Insert(conn, 3);
  EXPECT_TRUE(conn.inTransaction());
  c.giveBack();
  EXPECT_FALSE(conn.inTransaction());

  TConnectionLease c2(pool);
  EXPECT_EQ(CountRows(c2.Connection()), 1);  // only the retained commit of row 2
}

TEST_F(PoolTest, StaleGiveBacksAreRefusedAndSpareTheNextBorrower) {
  TMORConnectionPool pool(1, 10, 10000, settings_);
  TConnectionLease a(pool);
  ASSERT_TRUE(a);
  const std::uint64_t handA = a.HandOut();
  a.giveBack();
  a.giveBack();  // nothing: the lease is empty
  EXPECT_EQ(CountInLog("Error:"), 0);

  // Given back again before anyone borrows, or naming no slot: refused.
  pool.LeaveConnection(0, handA);
  EXPECT_EQ(CountInLog("Error:LeaveConnection(0) refused: not in use."), 1);
  pool.LeaveConnection(5, handA);
  pool.LeaveConnection(-1, handA);
  EXPECT_EQ(CountInLog("refused: no such connection."), 2);

  // B borrows the same slot and opens a transaction; A's stale give-back
  // must neither roll it back nor free the slot under B.
  TConnectionLease b(pool);
  ASSERT_EQ(b.ConnID(), 0);
  ASSERT_NE(b.HandOut(), handA);
  TDbConnection& conn = b.Connection();
  conn.startTransaction();
  Insert(conn, 7);
  pool.LeaveConnection(0, handA);
  EXPECT_EQ(CountInLog("Error:LeaveConnection(0) refused: handed out again since."), 1);
  EXPECT_TRUE(conn.inTransaction());
  EXPECT_EQ(pool.slot(0).state, TSlotState::Lent);
  EXPECT_FALSE(TConnectionLease(pool));
  conn.commit();
  EXPECT_EQ(CountRows(conn), 1);

  b.giveBack();
  EXPECT_EQ(pool.slot(0).state, TSlotState::Free);
  EXPECT_EQ(CountInLog("Error:"), 4);
}

TEST_F(PoolTest, LeaseGivesBackOnEveryExit) {
  TMORConnectionPool pool(1, 10, 10000, settings_);
  TDbConnection* conn = nullptr;
  try {
    TConnectionLease lease(pool);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease.ConnID(), 0);
    conn = &lease.Connection();
    lease.Connection().startTransaction();
    Insert(lease.Connection(), 1);
    TConnectionLease none(pool);  // the only slot is taken
    EXPECT_FALSE(none);
    TConnectionLease moved = std::move(lease);
    EXPECT_FALSE(lease);
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved.ConnID(), 0);
    throw std::runtime_error("the call fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(pool.slot(0).state, TSlotState::Free);
  EXPECT_FALSE(conn->inTransaction());
  TConnectionLease again(pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(CountRows(again.Connection()), 0);
  EXPECT_EQ(CountInLog("Error:"), 0);
}

TEST_F(PoolTest, ConcurrentBorrowersNeverShareASlot) {
  TMORConnectionPool pool(3, 10, 10000, settings_);
  std::atomic<int> holders[3] = {};
  std::atomic<int> borrowed{0}, refused{0}, shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        TConnectionLease c(pool);
        if (!c) {
          ++refused;
          std::this_thread::yield();
          continue;
        }
        ++borrowed;
        if (holders[c.ConnID()].fetch_add(1) != 0) ++shared;
        CountRows(c.Connection());
        holders[c.ConnID()].fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(borrowed + refused, 90);
  EXPECT_LE(CountInLog("Create conn"), 3);
  EXPECT_EQ(pool.counts().lent, 0);
}

// How long f takes.
template <typename F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A borrower on a thread of its own: how its borrow ended and after how long.
class PendingBorrow {
public:
  explicit PendingBorrow(TMORConnectionPool& pool) {
    thread_ = std::thread([this, &pool] {
      const auto start = std::chrono::steady_clock::now();
      try {
        TConnectionLease lease(pool);
        outcome_ = lease ? "lent" : "none";
      } catch (const EDatabaseError& e) {
        outcome_ = std::string("Error:") + e.what();
      }
      elapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
  }
  ~PendingBorrow() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& outcome() const { return outcome_; }
  std::chrono::milliseconds elapsed() const { return elapsed_; }

private:
  std::string outcome_;
  std::chrono::milliseconds elapsed_{0};
  std::thread thread_;
};

// The Firebird server behind a relay on 127.0.0.2:3050 that stops forwarding
// new connections: only the borrowers that must connect wait, each for one
// connect time-out; everything else answers at once; when the relay forwards
// again the same pool serves.
TEST_F(PoolTest, ServerThatStopsAnsweringDelaysOnlyTheBorrowersThatConnect) {
  const std::string server = testing::TestServerHost();
  if (server.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  DisableLogging();
  database_.reset();
  Prepare(server);
  testing::TcpRelay relay("127.0.0.2", 3050, server, 3050);
  TDbConnectionSettings settings = settings_;
  settings.server = "127.0.0.2";
  settings.connectTimeoutSeconds = 2;
  const auto timeout = std::chrono::seconds(settings.connectTimeoutSeconds);
  const auto prompt = 100ms;
  TMORConnectionPool pool(4, 10, 10000, settings);

  // The pool's first connect meets the hanging relay: it waits one time-out,
  // while looking at the pool and open-only borrows answer at once.
  relay.Hang();
  {
    PendingBorrow first(pool);
    ASSERT_TRUE(Eventually([&] { return pool.counts().connecting == 1; }));
    EXPECT_LT(Timed([&] { EXPECT_FALSE(TConnectionLease(pool, TConnectionLease::TMode::OpenOnly)); }), prompt);
    EXPECT_LT(Timed([&] { pool.LeaveConnection(0, 1); }), prompt);  // refused: still connecting
    first.Join();
    EXPECT_EQ(first.outcome().rfind("Error:", 0), 0u) << first.outcome();
    EXPECT_GE(first.elapsed(), timeout - 100ms);
    EXPECT_LT(first.elapsed(), 2 * timeout);
    std::cout << "[ timing   ] first connect failed after " << first.elapsed().count() << " ms\n";
  }

  relay.Forward();
  TConnectionLease a(pool), b(pool);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(CountRows(a.Connection()), 0);
  EXPECT_EQ(CountRows(b.Connection()), 0);

  relay.Hang();
  {
    // Slots 0 and 1 are lent: two borrowers must connect slots 2 and 3, at once.
    PendingBorrow second(pool), third(pool);
    ASSERT_TRUE(Eventually([&] { return pool.counts().connecting == 2; }));
    std::chrono::milliseconds slowest{0};
    auto check = [&](auto&& f) { slowest = std::max(slowest, Timed(f)); };
    check([&] { EXPECT_EQ(CountRows(a.Connection()), 0); });  // a connected slot works
    check([&] { b.giveBack(); });
    check([&] {
      TConnectionLease c(pool);  // slot 1 again: open, nothing to wait for
      ASSERT_TRUE(c);
      EXPECT_EQ(c.ConnID(), 1);
      EXPECT_EQ(CountRows(c.Connection()), 0);  // prepared before, on this connection
    });
    check([&] { EXPECT_TRUE(TConnectionLease(pool, TConnectionLease::TMode::OpenOnly)); });
    check([&] { EXPECT_EQ(pool.counts().connecting, 2); });
    EXPECT_LT(slowest, prompt);
    std::cout << "[ timing   ] slowest of the other operations meanwhile: " << slowest.count() << " ms\n";
    b = TConnectionLease(pool);
    ASSERT_EQ(b.ConnID(), 1);

    second.Join();
    third.Join();
    for (const PendingBorrow* p : {&second, &third}) {
      EXPECT_EQ(p->outcome().rfind("Error:", 0), 0u) << p->outcome();
      EXPECT_GE(p->elapsed(), timeout - 100ms);
      EXPECT_LT(p->elapsed(), 2 * timeout);  // tried once each, side by side
      std::cout << "[ timing   ] borrower failed after " << p->elapsed().count() << " ms\n";
    }
    EXPECT_EQ(relay.HeldHanging(), 3);  // one try for each of the three borrowers
  }
  EXPECT_EQ(pool.counts().connecting, 0);
  EXPECT_EQ(pool.counts().lent, 2);

  // Forwarding again: the next borrower connects slot 2 as if nothing happened.
  relay.Forward();
  TConnectionLease c(pool);
  ASSERT_TRUE(c);
  EXPECT_EQ(c.ConnID(), 2);
  EXPECT_EQ(CountRows(c.Connection()), 0);
  EXPECT_EQ(CountInLog("Create conn"), 4);
  EXPECT_EQ(CountInLog("Error:LeaveConnection(0) refused"), 1);
}

// True once something accepts connections on 127.0.0.1:3050.
bool ServerPortOpen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3050);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Stops the test server; starts it again when it goes, whatever happened.
class ServerStopped {
public:
  ServerStopped() { stopped_ = std::system("/etc/init.d/firebird3.0 stop >/dev/null 2>&1") == 0; }
  ~ServerStopped() { Start(); }
  bool stopped() const { return stopped_; }
  bool Start() {
    if (!stopped_) return true;
    stopped_ = false;
    return std::system("/etc/init.d/firebird3.0 start >/dev/null 2>&1") == 0 && Eventually(ServerPortOpen);
  }

private:
  bool stopped_ = false;
};

// The Firebird server of the tests (VESK95_TEST_FBSERVER), stopped and started
// while the pool holds a connection to it; only where restarting it is allowed
// (VESK95_TEST_FBSERVER_RESTART set).
TEST_F(PoolTest, ServerRestartUnderAHeldPool) {
  const std::string server = testing::TestServerHost();
  if (server.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  const char* restart = std::getenv("VESK95_TEST_FBSERVER_RESTART");
  if (!restart || !*restart) GTEST_SKIP() << "VESK95_TEST_FBSERVER_RESTART is not set";
  DisableLogging();
  database_.reset();
  Prepare(server);

  TMORConnectionPool pool(2, 10, 10000, settings_);
  TDbConnection* conn = nullptr;
  {
    TConnectionLease c(pool);
    ASSERT_TRUE(c);
    conn = &c.Connection();
    EXPECT_EQ(CountRows(*conn), 0);
  }
  ASSERT_TRUE(pool.slot(0).open);

  {
    ServerStopped down;
    ASSERT_TRUE(down.stopped());
    // A borrower while the server is down gets the same slot and a database error.
    TConnectionLease c(pool);
    ASSERT_TRUE(c);
    EXPECT_EQ(c.ConnID(), 0);
    EXPECT_THROW(CountRows(*conn), EDatabaseError);
    EXPECT_FALSE(conn->connected());
    c.giveBack();
    ASSERT_TRUE(down.Start());
  }

  // The next borrower works: the connection attaches again.
  TConnectionLease c(pool);
  ASSERT_TRUE(c);
  EXPECT_EQ(c.ConnID(), 0);
  EXPECT_EQ(CountRows(*conn), 0);
  EXPECT_EQ(conn->connectCount(), 2);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_EQ(CountInLog("Error:"), 0);
}

}  // namespace
}  // namespace vesk95
