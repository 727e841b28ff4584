// Named parameter rewriting: what becomes "?" and what stays untouched.
#include <gtest/gtest.h>

#include "platform/db/sql_params.h"

namespace vesk95 {
namespace {

// A case holds the input SQL, the expected rewritten text, the distinct parameter names in order
// of first use, and one index into names for each "?" in the output, where -1 marks a "?" that was
// already in the input.
struct ParamsCase {
  std::u16string sql;
  std::u16string text;
  std::vector<std::u16string> names;
  std::vector<int> positions;
};

// Names match regardless of case and keep their first spelling, so :a and :A share index 0; an
// unterminated literal or a colon followed by a space yields no parameter.
TEST(SqlParams, RewritesOnlyParametersOutsideLiteralsCommentsAndQuotedNames) {
  const ParamsCase cases[] = {
      {u"select * from T where A=:a and B=:B and C=:A", u"select * from T where A=? and B=? and C=?",
       {u"a", u"B"}, {0, 1, 0}},
      {u"select ':x', 'it''s :x' from T where A = :x", u"select ':x', 'it''s :x' from T where A = ?",
       {u"x"}, {0}},
      {u"select \":x\", \"a\"\":y\" from T where B=:y", u"select \":x\", \"a\"\":y\" from T where B=?",
       {u"y"}, {0}},
      {u"-- :x here\nselect :y", u"-- :x here\nselect ?", {u"y"}, {0}},
      {u"/* :x\n :z */ select :y /* :y */", u"/* :x\n :z */ select ? /* :y */", {u"y"}, {0}},
      {u"select ?, :a, ? from T", u"select ?, ?, ? from T", {u"a"}, {-1, 0, -1}},
      {u"select q'{:x}' from T where A=:Tên_1$", u"select q'{:x}' from T where A=?", {u"Tên_1$"}, {0}},
      {u"select '12:30' from T where t = :pma_dv2 or u = :PMA_DV2", u"select '12:30' from T where t = ? or u = ?",
       {u"pma_dv2"}, {0, 0}},
      {u"select ':x", u"select ':x", {}, {}},
      {u"select a : b", u"select a : b", {}, {}},
  };
  // Each case is checked on all three outputs, so a wrong text, name list or position list shows
  // up separately.
  for (const ParamsCase& c : cases) {
    const TParsedSql p = ParseSqlParams(c.sql);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.names, c.names);
    EXPECT_EQ(p.positions, c.positions);
  }
}

}  // namespace
}  // namespace vesk95
