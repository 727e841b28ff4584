// Shared fixture of the database layer tests: one embedded test database per
// test program, a fresh connection per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/test_database.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"
#include "platform/db/transaction.h"

namespace vesk95 {

class DbTest : public ::testing::Test {
protected:
  static testing::TestDatabase& Db() {
    static std::unique_ptr<testing::TestDatabase> db = testing::TestDatabase::Create();
    return *db;
  }
  void SetUp() override { conn = Db().connect(); }

  // The first column of the first row of sql, read as a 64-bit integer.
  std::int64_t Scalar(TDbConnection& c, std::u16string sql) {
    TDbQuery q(&c);
    q.setSQL(std::move(sql));
    q.open();
    return q.field(0).asLargeInt();
  }
  std::int64_t Scalar(std::u16string sql) { return Scalar(*conn, std::move(sql)); }

  std::unique_ptr<TDbConnection> conn;
};

}  // namespace vesk95
