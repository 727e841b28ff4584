// The statement watchdog against the real engine, embedded and (when
// VESK95_TEST_FBSERVER is set) on the Firebird server: a statement past the
// limit is cancelled with the engine's error and its connection goes on; every
// running statement can be cancelled at once.
#include "platform/db/statement_watchdog.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/test_database.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"

namespace vesk95 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs for minutes unless cancelled (a few billion rows counted).
constexpr const char16_t* kSlowSelect =
    u"select count(*) from rdb$types a, rdb$types b, rdb$types c, rdb$types d";

std::int64_t QuickScalar(TDbConnection& c) {
  TDbQuery q(&c);
  q.setSQL(u"select count(*) from rdb$database");
  q.open();
  return q.field(0).asLargeInt();
}

// The error of running kSlowSelect on c (the test fails when it ends without one).
EDatabaseError RunSlowSelect(TDbConnection& c) {
  TDbQuery q(&c);
  q.setSQL(kSlowSelect);
  try {
    q.open();
  } catch (const EDatabaseError& e) {
    return e;
  }
  ADD_FAILURE() << "the slow select ended by itself";
  return EDatabaseError("none");
}

class StatementWatchdogTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    server_ = GetParam() ? testing::TestServerHost() : std::string();
    if (GetParam() && server_.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
    db_ = testing::TestDatabase::Create(server_, false);
  }
  std::string server_;
  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_P(StatementWatchdogTest, AStatementPastTheLimitIsCancelledAndItsConnectionGoesOn) {
  auto watchdog = std::make_shared<TStatementWatchdog>(1000ms);
  auto conn = db_->connect();
  conn->setStatementWatchdog(watchdog);
  EXPECT_EQ(QuickScalar(*conn), 1);  // well within the limit

  const auto start = Clock::now();
  const EDatabaseError e = RunSlowSelect(*conn);
  const auto took = Clock::now() - start;
  EXPECT_EQ(e.errorCode(), isc_cancelled) << e.what();
  EXPECT_NE(std::string(e.what()).find("operation was cancelled"), std::string::npos) << e.what();
  EXPECT_FALSE(e.networkError());
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(watchdog->TimedOut(), 1u);

  // The same attachment serves the next statements, which start their own time.
  EXPECT_TRUE(conn->connected());
  EXPECT_EQ(conn->connectCount(), 1);
  EXPECT_EQ(QuickScalar(*conn), 1);
  EXPECT_EQ(QuickScalar(*conn), 1);
  EXPECT_EQ(watchdog->TimedOut(), 1u);
}

TEST_P(StatementWatchdogTest, CancelAllStopsEveryRunningStatementWithoutALimit) {
  auto watchdog = std::make_shared<TStatementWatchdog>(0ms);
  constexpr int kStatements = 2;
  std::vector<std::unique_ptr<TDbConnection>> conns;
  std::vector<std::int64_t> codes(kStatements, 0);
  for (int i = 0; i < kStatements; ++i) {
    conns.push_back(db_->connect());
    conns.back()->setStatementWatchdog(watchdog);
  }
  std::vector<std::thread> runners;
  for (int i = 0; i < kStatements; ++i)
    runners.emplace_back([&, i] { codes[i] = RunSlowSelect(*conns[i]).errorCode(); });

  // Once both run, one CancelAll stops them.
  const auto giveUp = Clock::now() + 60s;
  while (watchdog->Running() < kStatements && Clock::now() < giveUp) std::this_thread::yield();
  EXPECT_EQ(watchdog->CancelAll(), static_cast<std::size_t>(kStatements));
  for (std::thread& t : runners) t.join();
  for (int i = 0; i < kStatements; ++i) {
    EXPECT_EQ(codes[i], isc_cancelled) << i;
    EXPECT_EQ(QuickScalar(*conns[i]), 1) << i;
  }
  EXPECT_EQ(watchdog->TimedOut(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementWatchdogTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "Embedded"; });

}  // namespace
}  // namespace vesk95
