// The connection pool against real embedded Firebird connections on a fresh
// database: slot hand-out, full pool, idle cleanup, destruction, connect
// failures, rollback at give-back, concurrency, and (with a Firebird server
// named by VESK95_TEST_FBSERVER) a server restart under a held pool.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
    db_ = database_->path();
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

  IConnectionPtr Borrow(TMORConnectionPool& pool, int& id, const std::string& file = {}) {
    return pool.GetConnection("", "", file.empty() ? db_ : file, "SYSDBA", "plumtrees", id);
  }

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
  std::string db_;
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

// Whether a pooled connection is attached, read under the pool's lock (the
// cleanup thread disconnects under it).
bool Attached(const TMORConnectionPool& pool, TDbConnection* conn) {
  std::lock_guard guard(pool.criticalSection());
  return conn->connected();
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

TEST_F(PoolTest, HandsOutLowestFreeSlotAndFillsSlotsLazily) {
  TMORConnectionPool pool(200, 10, 10000);
  EXPECT_EQ(pool.poolSize(), 200);
  EXPECT_EQ(pool.timeout(), 10000);
  EXPECT_FALSE(pool.slot(0));

  int id0 = -1;
  IConnectionPtr c0 = Borrow(pool, id0);
  ASSERT_TRUE(c0);
  EXPECT_EQ(id0, 0);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_TRUE(c0->connection()->connected());
  EXPECT_TRUE(c0->inUse());
  EXPECT_EQ(c0->tag(), 0);
  EXPECT_EQ(c0->refCount(), 2);  // the slot and the borrower
  EXPECT_EQ(c0->lastAccess(), 0.0);

  int id1 = -1;
  IConnectionPtr c1 = Borrow(pool, id1);
  ASSERT_TRUE(c1);
  EXPECT_EQ(id1, 1);
  EXPECT_NE(c0.get(), c1.get());
  EXPECT_EQ(CountInLog("Create conn"), 2);
  EXPECT_EQ(CountRows(*c0->connection()), 0);
  EXPECT_EQ(CountRows(*c1->connection()), 0);

  pool.LeaveConnection(id1);
  c1.reset();
  pool.LeaveConnection(id0);
  IConnection* first = c0.get();
  c0.reset();
  EXPECT_EQ(first->refCount(), 1);
  EXPECT_GT(first->lastAccess(), 40000.0);  // a date of this century
  EXPECT_FALSE(first->inUse());

  int again = -1;
  IConnectionPtr c = Borrow(pool, again);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(c.get(), first);
  EXPECT_EQ(CountInLog("Create conn"), 2);  // reused, not created
  pool.LeaveConnection(again);
}

TEST_F(PoolTest, FullPoolGivesNothingAndLeavesTheIdentifier) {
  TMORConnectionPool pool(2, 10, 10000);
  int a = -1, b = -1;
  IConnectionPtr ca = Borrow(pool, a), cb = Borrow(pool, b);
  ASSERT_TRUE(ca && cb);

  int none = 77;
  EXPECT_FALSE(Borrow(pool, none));
  EXPECT_EQ(none, 77);

  // Giving back slot 1 makes exactly that slot available again.
  pool.LeaveConnection(b);
  int next = -1;
  IConnectionPtr cn = Borrow(pool, next);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(cn.get(), cb.get());

  // An identifier of no occupied slot changes nothing.
  pool.LeaveConnection(5);
  pool.LeaveConnection(-1);
  EXPECT_TRUE(ca->inUse());
  EXPECT_TRUE(cn->inUse());
  pool.LeaveConnection(a);
  pool.LeaveConnection(next);
}

TEST_F(PoolTest, CleanupDisconnectsIdleConnectionsAndTheNextBorrowerStillWorks) {
  TMORConnectionPool pool(3, 50ms, 10000);
  int id = -1;
  IConnectionPtr c = Borrow(pool, id);
  ASSERT_TRUE(c);
  Insert(*c->connection(), 1);
  TDbConnection* conn = c->connection();
  IConnection* module = c.get();
  pool.LeaveConnection(id);
  c.reset();

  ASSERT_TRUE(Eventually([&] { return !Attached(pool, conn); })) << "idle connection never disconnected";
  EXPECT_EQ(pool.slot(0).get(), module);  // stays in its slot

  int again = -1;
  IConnectionPtr c2 = Borrow(pool, again);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(c2.get(), module);
  EXPECT_EQ(CountRows(*c2->connection()), 1);  // connects again on use
  EXPECT_EQ(c2->connection()->connectCount(), 2);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  pool.LeaveConnection(again);
}

// The server's borrowers prepare the same text on every call; the slot's
// connection keeps it across hand-outs until the cleanup disconnects it.
TEST_F(PoolTest, PreparedStatementsOutliveAHandOutButNotTheCleanup) {
  TMORConnectionPool pool(2, 1000ms, 10000);
  int id = -1;
  IConnectionPtr c = Borrow(pool, id);
  ASSERT_TRUE(c);
  TDbConnection* conn = c->connection();
  Insert(*conn, 1);
  EXPECT_EQ(CountRows(*conn), 1);
  pool.LeaveConnection(id);
  c.reset();
  const std::int64_t prepared = conn->prepareCount();
  EXPECT_GE(conn->keptStatementCount(), 2u);

  int again = -1;
  c = Borrow(pool, again);
  ASSERT_EQ(c->connection(), conn);
  Insert(*conn, 2);
  EXPECT_EQ(CountRows(*conn), 2);
  EXPECT_EQ(conn->prepareCount(), prepared);
  pool.LeaveConnection(again);
  c.reset();

  ASSERT_TRUE(Eventually([&] { return !Attached(pool, conn); })) << "idle connection never disconnected";
  {
    std::lock_guard guard(pool.criticalSection());
    EXPECT_EQ(conn->keptStatementCount(), 0u);
  }
  c = Borrow(pool, again);
  EXPECT_EQ(CountRows(*conn), 2);
  EXPECT_EQ(conn->prepareCount(), prepared + 1);
  pool.LeaveConnection(again);
}

TEST_F(PoolTest, CleanupNeverTouchesBorrowedConnections) {
  TMORConnectionPool pool(3, 20ms, 10000);
  int inUse = -1, held = -1, idle = -1;
  IConnectionPtr cInUse = Borrow(pool, inUse);   // borrowed, not given back
  IConnectionPtr cHeld = Borrow(pool, held);     // given back but still referenced
  IConnectionPtr cIdle = Borrow(pool, idle);     // given back and released
  pool.LeaveConnection(held);
  TDbConnection* idleConn = cIdle->connection();
  pool.LeaveConnection(idle);
  cIdle.reset();

  ASSERT_TRUE(Eventually([&] { return !Attached(pool, idleConn); }));
  // Bounded check: at one pass every 20 ms, 200 ms gives the cleanup several
  // more passes in which it could wrongly touch the borrowed connections.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(cInUse->connection()->connected());
  EXPECT_TRUE(cHeld->connection()->connected());
  EXPECT_EQ(CountRows(*cInUse->connection()), 0);
  EXPECT_EQ(cInUse->connection()->connectCount(), 1);
  EXPECT_EQ(cHeld->connection()->connectCount(), 1);
  pool.LeaveConnection(inUse);
}

TEST_F(PoolTest, DestroyEndsTheWaitingCleanupThreadAtOnceAndClosesFreeConnections) {
  auto pool = std::make_unique<TMORConnectionPool>(2, 10, 10000);
  int a = -1, b = -1;
  IConnectionPtr kept = Borrow(*pool, a);
  {
    IConnectionPtr other = Borrow(*pool, b);
    pool->LeaveConnection(b);
  }
  IConnectionPtr watch = pool->slot(b);
  TDbConnection* freeConn = watch->connection();
  watch.reset();
  EXPECT_TRUE(freeConn->connected());

  const auto start = std::chrono::steady_clock::now();
  pool.reset();
  // The thread waits for up to 10 minutes; destruction must not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  // The borrower's reference outlives the pool and still works.
  EXPECT_EQ(kept->refCount(), 1);
  EXPECT_EQ(CountRows(*kept->connection()), 0);
}

TEST_F(PoolTest, DestroyingOnePoolLeavesAnotherPoolsCleanupRunning) {
  TMORConnectionPool survivor(1, 30ms, 0);
  { TMORConnectionPool gone(1, 30ms, 0); }  // its destruction is over when the block ends
  int id = -1;
  IConnectionPtr c = Borrow(survivor, id);
  TDbConnection* conn = c->connection();
  survivor.LeaveConnection(id);
  c.reset();
  EXPECT_TRUE(Eventually([&] { return !Attached(survivor, conn); }));
}

TEST_F(PoolTest, UnreachableDatabaseRaisesToTheFirstBorrowerAndKeepsTheSlot) {
  TMORConnectionPool pool(3, 10, 10000);
  const std::string missing = (folder_ / "NOSUCH" / "MISSING.FDB").string();
  const std::string password = "Secret-Pw-4711";
  int id = 42;
  std::string message;
  try {
    pool.GetConnection("", "", missing, "SYSDBA", password, id);
    ADD_FAILURE() << "connect to a missing database succeeded";
  } catch (const EDatabaseError& e) {
    message = e.what();
  }
  EXPECT_EQ(id, 42);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find(password), std::string::npos);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_EQ(CountInLog("Error:"), 1);
  EXPECT_EQ(CountInLog("Error:" + message), 1) << LogText();
  EXPECT_EQ(LogText().find(password), std::string::npos);

  IConnectionPtr slot = pool.slot(0);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->inUse());
  EXPECT_FALSE(slot->connection()->connected());
  slot.reset();

  // The next borrower gets the same slot, untested and without a new module.
  IConnectionPtr c = Borrow(pool, id);
  ASSERT_TRUE(c);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_EQ(CountInLog("Error:"), 1);
  EXPECT_THROW(CountRows(*c->connection()), EDatabaseError);
  pool.LeaveConnection(id);
}

TEST_F(PoolTest, GiveBackRollsBackWhatTheBorrowerLeftOpen) {
  TMORConnectionPool pool(2, 10, 10000);
  int id = -1;
  IConnectionPtr c = Borrow(pool, id);
  TDbConnection& conn = *c->connection();

  conn.startTransaction();
  Insert(conn, 1);
  pool.LeaveConnection(id);
  EXPECT_FALSE(conn.inTransaction());

  // A retained transaction does not outlive the call either.
  id = -1;
  c = Borrow(pool, id);
  conn.startTransaction();
  Insert(conn, 2);
  conn.commitRetaining();
  Insert(conn, 3);
  EXPECT_TRUE(conn.inTransaction());
  pool.LeaveConnection(id);
  EXPECT_FALSE(conn.inTransaction());
  c.reset();

  int other = -1;
  IConnectionPtr c2 = Borrow(pool, other);
  EXPECT_EQ(CountRows(*c2->connection()), 1);  // only the retained commit of row 2
  pool.LeaveConnection(other);
}

TEST_F(PoolTest, SecondGiveBackIsRefusedAndSparesTheNextBorrower) {
  TMORConnectionPool pool(1, 10, 10000);
  int a = -1;
  IConnectionPtr ca = Borrow(pool, a);
  const std::uint64_t handA = ca->handOut();
  pool.LeaveConnection(a, handA);
  const int errors = CountInLog("Error:");

  // Given back twice before anyone borrows again: refused in both forms.
  pool.LeaveConnection(a);
  pool.LeaveConnection(a, handA);
  EXPECT_EQ(CountInLog("Error:LeaveConnection(0) refused: not in use."), 2);

  // B borrows the same slot and opens a transaction; A's stale give-back
  // must neither roll it back nor free the slot under B.
  int b = -1;
  IConnectionPtr cb = Borrow(pool, b);
  ASSERT_EQ(b, a);
  ASSERT_NE(cb->handOut(), handA);
  TDbConnection& conn = *cb->connection();
  conn.startTransaction();
  Insert(conn, 7);
  pool.LeaveConnection(a, handA);
  EXPECT_EQ(CountInLog("Error:LeaveConnection(0) refused: handed out again since."), 1);
  EXPECT_TRUE(conn.inTransaction());
  EXPECT_TRUE(cb->inUse());
  int none = -1;
  EXPECT_FALSE(Borrow(pool, none));
  conn.commit();
  EXPECT_EQ(CountRows(conn), 1);

  pool.LeaveConnection(b, cb->handOut());
  EXPECT_FALSE(cb->inUse());
  EXPECT_EQ(CountInLog("Error:"), errors + 3);
}

TEST_F(PoolTest, LeaseGivesBackOnEveryExit) {
  TMORConnectionPool pool(1, 10, 10000);
  IConnection* module = nullptr;
  try {
    TConnectionLease lease(pool, "", "", db_, "SYSDBA", "plumtrees");
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease.ConnID(), 0);
    module = lease.get().get();
    lease.Connection().startTransaction();
    Insert(lease.Connection(), 1);
    TConnectionLease none(pool, "", "", db_, "SYSDBA", "plumtrees");  // the only slot is taken
    EXPECT_FALSE(none);
    TConnectionLease moved = std::move(lease);
    EXPECT_FALSE(lease);
    EXPECT_TRUE(moved);
    throw std::runtime_error("the call fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(module->inUse());
  EXPECT_EQ(module->refCount(), 1);
  EXPECT_FALSE(module->connection()->inTransaction());
  TConnectionLease again(pool, "", "", db_, "SYSDBA", "plumtrees");
  ASSERT_TRUE(again);
  EXPECT_EQ(CountRows(again.Connection()), 0);
}

TEST_F(PoolTest, ConcurrentBorrowersNeverShareASlot) {
  TMORConnectionPool pool(3, 10, 10000);
  std::atomic<int> holders[3] = {};
  std::atomic<int> borrowed{0}, refused{0}, shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        int id = -1;
        IConnectionPtr c = Borrow(pool, id);
        if (!c) {
          ++refused;
          std::this_thread::yield();
          continue;
        }
        ++borrowed;
        if (holders[id].fetch_add(1) != 0) ++shared;
        CountRows(*c->connection());
        holders[id].fetch_sub(1);
        pool.LeaveConnection(id);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(borrowed + refused, 90);
  EXPECT_LE(CountInLog("Create conn"), 3);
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
  const std::string pw = testing::TestServerPassword();
  DisableLogging();
  database_.reset();
  Prepare(server);

  TMORConnectionPool pool(2, 10, 10000);
  int id = -1;
  IConnectionPtr c = pool.GetConnection("", server, db_, "SYSDBA", pw, id);
  ASSERT_TRUE(c);
  TDbConnection* conn = c->connection();
  EXPECT_EQ(CountRows(*conn), 0);
  pool.LeaveConnection(id);
  c.reset();
  ASSERT_TRUE(conn->connected());

  {
    ServerStopped down;
    ASSERT_TRUE(down.stopped());
    // A borrower while the server is down gets the same slot and a database error.
    id = -1;
    c = pool.GetConnection("", server, db_, "SYSDBA", pw, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(id, 0);
    EXPECT_THROW(CountRows(*conn), EDatabaseError);
    EXPECT_FALSE(conn->connected());
    pool.LeaveConnection(id);
    c.reset();
    ASSERT_TRUE(down.Start());
  }

  // The next borrower works: the connection attaches again.
  id = -1;
  c = pool.GetConnection("", server, db_, "SYSDBA", pw, id);
  ASSERT_TRUE(c);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(CountRows(*conn), 0);
  EXPECT_EQ(conn->connectCount(), 2);
  EXPECT_EQ(CountInLog("Create conn"), 1);
  EXPECT_EQ(CountInLog("Error:"), 0);
  pool.LeaveConnection(id);
}

}  // namespace
}  // namespace vesk95
