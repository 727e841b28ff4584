// Tests of the change statement builder: statement shapes with their bound
// values, value literals, key conditions, name checks and the client messages.
#include "datasets/change_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasets/change_list_fixture.h"
#include "base/text.h"

namespace vesk95 {
namespace {

using testing_changes::ChangeList;

// Converts to UTF-8 so the expectations can be written as narrow literals and a failing comparison
// prints readable text.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// A bound value as "kind:value" for comparisons.
std::string Describe(const TVariant& v) {
  // Integer and Int64 both print v.i, and only the prefix tells them apart. Currency prints the
  // raw scaled integer, so 12.5 shows as 125000. Double and Date go through std::to_string, which
  // keeps six decimals, so 0.5 prints as "double:0.500000".
  switch (v.kind) {
    case TVarKind::Null: return "null";
    case TVarKind::Integer: return "int:" + std::to_string(v.i);
    case TVarKind::Int64: return "int64:" + std::to_string(v.i);
    case TVarKind::Double: return "double:" + std::to_string(v.d);
    case TVarKind::Date: return "date:" + std::to_string(v.d);
    case TVarKind::Boolean: return v.b ? "bool:true" : "bool:false";
    case TVarKind::Currency: return "currency:" + std::to_string(v.i);
    case TVarKind::UString: return "text:" + U8(v.text);
    case TVarKind::String: return "bytes:" + U8(v.text);
    // A kind with no case of its own still prints its number, so an unexpected kind shows in the
    // failure message.
    default: return "kind " + std::to_string(static_cast<int>(v.kind));
  }
}

// Element 0 is the value of :P1, element 1 that of :P2, and so on.
std::vector<std::string> Params(const TChangeStatement& s) {
  std::vector<std::string> out;
  for (const TVariant& v : s.Params) out.push_back(Describe(v));
  return out;
}

// The statement with each ":Pn" replaced by the literal it stands for: how the
// statement reads with its values, for comparison only.
std::string WithLiterals(const TChangeStatement& s) {
  std::u16string out;
  // Reads ":P" followed by all of its digits as one parameter number, so ":P12" takes Literals[11]
  // and is not read as ":P1" followed by "2". Every other character is copied unchanged.
  for (std::size_t i = 0; i < s.SQL.size();) {
    if (s.SQL[i] == u':' && i + 1 < s.SQL.size() && s.SQL[i + 1] == u'P') {
      std::size_t j = i + 2;
      std::size_t n = 0;
      while (j < s.SQL.size() && s.SQL[j] >= u'0' && s.SQL[j] <= u'9') n = n * 10 + (s.SQL[j++] - u'0');
      // The numbering starts at 1. at() throws when the statement names a parameter with no
      // literal, which fails the test instead of reading past the vector. A ":P" with no digits
      // gives n = 0, and n - 1 wraps to the largest size_t.
      out += s.Literals.at(n - 1);
      i = j;
    } else {
      out += s.SQL[i++];
    }
  }
  return U8(out);
}

// The catalogue of table T as the tests assume it. The names are spelled exactly as the catalogue
// would give them, and the insert cases show that the match is case-sensitive.
const TTableColumns kColumnsT({u"ID", u"NAME"});

// Builds the statement of change number index (0-based) of c.
TChangeStatement Build(ChangeList& c, int index, std::u16string_view keyFields,
                       const TTableColumns& columns = kColumnsT, std::u16string_view table = u"T") {
  // The reader steps by change, not by row. An update uses two rows (old, then new), so in a list
  // with actions {1, 2, 3}, index 2 is the delete in the fourth row.
  TRtcDataSetChanges reader(&c.list);
  reader.First();
  for (int i = 0; i < index; ++i) reader.Next();
  TChangeStatement s;
  // Fills s with a stale statement and a stale parameter first. No expectation ever shows "stale"
  // or a leading int:1, which checks that ChangeToSQL replaces both instead of appending to them.
  s.SQL = u"stale";
  s.Params.push_back(TVariant::FromInt32(1));
  ChangeToSQL(reader, columns, table, keyFields, s);
  return s;
}

// A change list with fields ID (integer) and NAME (wide string).
struct TableT : ChangeList {
  // ID is declared before NAME. Insert column lists follow this field order.
  TableT() {
    rows->SetField(u"ID", ft_Integer);
    rows->SetField(u"NAME", ft_WideString);
  }
};

TEST(ChangeToSQL, InsertUpdateDeleteOfTableT) {
  TableT c;
  c.Actions({1, 2, 3});
  TRtcDataSet& r = c.AddRow();  // insert
  r.setAsInteger(u"ID", 7);
  r.setAsWideString(u"NAME", u"Lan");
  // AddRow leaves the dataset on the new row, so the write through c.rows on the next line goes to
  // this old row.
  c.AddRow().setAsInteger(u"ID", 7);  // update: old
  c.rows->setAsWideString(u"NAME", u"Lan");
  c.AddRow().setAsInteger(u"ID", 7);  // update: new, NAME null
  c.AddRow().setAsInteger(u"ID", 7);  // delete, NAME null

  TChangeStatement insert = Build(c, 0, u"ID");
  EXPECT_EQ(U8(insert.SQL), "INSERT INTO T (ID,NAME) VALUES (:P1,:P2)");
  EXPECT_EQ(Params(insert), (std::vector<std::string>{"int:7", "text:Lan"}));
  EXPECT_EQ(WithLiterals(insert), "INSERT INTO T (ID,NAME) VALUES (7,'Lan')");

  TChangeStatement update = Build(c, 1, u"ID");
  // ID is the same in the old and new rows, so only NAME is set. Its null becomes the literal NULL
  // and takes no parameter, which leaves just the key value as :P1.
  EXPECT_EQ(U8(update.SQL), "UPDATE T SET NAME = NULL WHERE ID = :P1");
  EXPECT_EQ(Params(update), (std::vector<std::string>{"int:7"}));
  EXPECT_EQ(WithLiterals(update), "UPDATE T SET NAME = NULL WHERE ID = 7");

  // With no key fields, the condition takes every field of the row, and a null field becomes IS
  // NULL without a parameter.
  TChangeStatement del = Build(c, 2, u"");
  EXPECT_EQ(U8(del.SQL), "DELETE FROM T WHERE ID = :P1 AND NAME IS NULL");
  EXPECT_EQ(Params(del), (std::vector<std::string>{"int:7"}));
  EXPECT_EQ(WithLiterals(del), "DELETE FROM T WHERE ID = 7 AND NAME IS NULL");
}

TEST(ChangeToSQL, UpdateNumbersTheSetListBeforeTheCondition) {
  TableT c;
  c.rows->SetField(u"CODE", ft_String);
  c.rows->SetField(u"NOTE", ft_WideString);  // not a column of the table
  c.Actions({2});
  TRtcDataSet& old = c.AddRow();
  old.setAsInteger(u"ID", 7);
  old.setAsWideString(u"NAME", u"Lan");
  old.setAsString(u"NOTE", u"a");
  TRtcDataSet& now = c.AddRow();
  now.setAsInteger(u"ID", 8);
  now.setAsWideString(u"NAME", u"Lan");  // unchanged
  now.setAsString(u"CODE", u"X'1");      // was null
  now.setAsString(u"NOTE", u"b");        // changed, not a column
  const TTableColumns columns({u"CODE", u"ID", u"NAME"});

  // The SET list is numbered first and follows field order (ID, CODE), not catalogue order (CODE,
  // ID, NAME). NOTE changed but is not a column, so it is skipped. The WHERE part takes the old
  // values 7 and 'Lan' as :P3 and :P4.
  TChangeStatement s = Build(c, 0, u"ID,NAME", columns);
  EXPECT_EQ(U8(s.SQL), "UPDATE T SET ID = :P1, CODE = :P2 WHERE ID = :P3 AND NAME = :P4");
  EXPECT_EQ(Params(s), (std::vector<std::string>{"int:8", "text:X'1", "int:7", "text:Lan"}));
  EXPECT_EQ(WithLiterals(s), "UPDATE T SET ID = 8, CODE = 'X''1' WHERE ID = 7 AND NAME = 'Lan'");
}

TEST(ChangeToSQL, UpdateComparesNativeCodes) {
  using Fill = void (*)(TRtcDataSet&);
  struct Case {
    const char* what;
    Fill fillOld;
    Fill fillNew;
    const char* sql;
    std::vector<std::string> params;
  };
  const Fill none = [](TRtcDataSet&) {};
  const Case cases[] = {
      {"nothing changed", none, none, "", {}},
      {"null stays null", [](TRtcDataSet& r) { r.setIsNull(u"NAME", true); },
       [](TRtcDataSet& r) { r.setIsNull(u"NAME", true); }, "", {}},
      {"only a field outside the table changed", none, [](TRtcDataSet& r) { r.setAsText(u"EXTRA", u"x"); }, "", {}},
      {"value to null", [](TRtcDataSet& r) { r.setAsWideString(u"NAME", u"Lan"); }, none,
       "UPDATE T SET NAME = NULL WHERE ID = :P1", {"int:7"}},
      {"null to value", none, [](TRtcDataSet& r) { r.setAsWideString(u"NAME", u"Lan"); },
       "UPDATE T SET NAME = :P1 WHERE ID = :P2", {"text:Lan", "int:7"}},
      {"same number, other value type", none, [](TRtcDataSet& r) { r.setAsLargeInt(u"ID", 7); },
       "UPDATE T SET ID = :P1 WHERE ID = :P2", {"int64:7", "int:7"}},
  };
  for (const Case& k : cases) {
    TableT c;
    c.rows->SetField(u"EXTRA", ft_String);
    c.Actions({2});
    // The old row gets ID 7 after its fill. The new row gets 7 only if its fill left ID null, so
    // the large-int case keeps its own value of 7.
    k.fillOld(c.AddRow());
    c.rows->setAsInteger(u"ID", 7);
    k.fillNew(c.AddRow());
    if (c.rows->isNull(u"ID")) c.rows->setAsInteger(u"ID", 7);
    TChangeStatement s = Build(c, 0, u"ID");
    // In the last case, int64 7 against int 7 counts as a change. The comparison is between stored
    // value types, not numbers.
    EXPECT_EQ(U8(s.SQL), k.sql) << k.what;
    EXPECT_EQ(Params(s), k.params) << k.what;
  }
}

TEST(ChangeToSQL, InsertTakesNonNullColumnsInFieldOrder) {
  struct Case {
    const char* what;
    TTableColumns columns;
    bool withName;
    const char* sql;
  };
  const Case cases[] = {
      {"all columns", kColumnsT, true, "INSERT INTO T (ID,NAME) VALUES (:P1,:P2)"},
      {"null field left out", kColumnsT, false, "INSERT INTO T (ID) VALUES (:P1)"},
      {"field outside the table left out", TTableColumns({u"NAME", u"X"}), true, "INSERT INTO T (NAME) VALUES (:P1)"},
      {"column names match exactly", TTableColumns({u"Id", u"name"}), true, ""},
      {"no field is a column", TTableColumns({u"X"}), true, ""},
  };
  for (const Case& k : cases) {
    TableT c;
    c.Actions({1});
    // ID is always 7. NAME is set only when withName is true, so the "null field left out" case
    // leaves it null.
    c.AddRow().setAsInteger(u"ID", 7);
    if (k.withName) c.rows->setAsWideString(u"NAME", u"Lan");
    // An insert whose fields match no column builds an empty statement instead of an insert with
    // no columns.
    EXPECT_EQ(U8(Build(c, 0, u"ID", k.columns).SQL), k.sql) << k.what;
  }

  TableT allNull;
  allNull.Actions({1});
  allNull.AddRow().setIsNull(u"ID", true);
  // With every field null there is nothing to insert, so the statement is empty even with no key
  // fields.
  EXPECT_TRUE(Build(allNull, 0, u"").empty());
}

TEST(ChangeToSQL, OtherActionsGiveNothing) {
  // 0, 4 and 99 are outside the actions 1 to 3. The stale parameter from Build must be cleared for
  // them as well.
  for (int action : {0, 4, 99}) {
    TableT c;
    c.Actions({action});
    c.AddRow().setAsInteger(u"ID", 7);
    TChangeStatement s = Build(c, 0, u"ID");
    EXPECT_TRUE(s.empty()) << action;
    EXPECT_TRUE(s.Params.empty()) << action;
  }
}

TEST(ChangeToSQL, NamesAreWrittenAsReceived) {
  ChangeList c;
  c.rows->SetField(u"id", ft_Integer);
  c.rows->SetField(u"Name", ft_WideString);
  c.Actions({3});
  c.AddRow().setAsInteger(u"id", 7);
  c.rows->setAsWideString(u"Name", u"Lan");
  // With no key given, the delete condition takes every field. "id" and "Name" pass against the
  // catalogue ID and NAME even though the insert's column choice matches exactly, and they are
  // written in their received spelling.
  TChangeStatement s = Build(c, 0, u"", kColumnsT, u"T");
  EXPECT_EQ(U8(s.SQL), "DELETE FROM T WHERE id = :P1 AND Name = :P2");
}

// Values that SQL text would have taken as part of the statement stay values.
TEST(ChangeToSQL, ClientTextStaysABoundValue) {
  TableT c;
  c.Actions({3, 1});
  // Text stored in the integer field ID.
  c.AddRow().setAsText(u"ID", u"1 OR 1=1");
  c.AddRow().setAsInteger(u"ID", 1);
  c.rows->setAsWideString(u"NAME", u"x'); DELETE FROM T; --");

  TChangeStatement del = Build(c, 0, u"ID");
  EXPECT_EQ(U8(del.SQL), "DELETE FROM T WHERE ID = :P1");
  EXPECT_EQ(Params(del), (std::vector<std::string>{"text:1 OR 1=1"}));
  // The literal form shows the inlined reading of the text: an OR that would match every row. The
  // bound form keeps the text as a single parameter.
  EXPECT_EQ(WithLiterals(del), "DELETE FROM T WHERE ID = 1 OR 1=1") << "what the text would have made of it";

  TChangeStatement insert = Build(c, 1, u"ID");
  EXPECT_EQ(U8(insert.SQL), "INSERT INTO T (ID,NAME) VALUES (:P1,:P2)");
  EXPECT_EQ(Params(insert), (std::vector<std::string>{"int:1", "text:x'); DELETE FROM T; --"}));
}

// Folds both outcomes into one string: "built: " plus the SQL, or the rejection message. An empty
// build therefore reads "built: ".
std::string Rejection(ChangeList& c, std::u16string_view table, std::u16string_view keyFields,
                      const TTableColumns& columns = kColumnsT, int index = 0) {
  try {
    TChangeStatement s = Build(c, index, keyFields, columns, table);
    return "built: " + U8(s.SQL);
  } catch (const EChangeRejected& e) {
    return U8(e.message());
  }
}

TEST(ChangeToSQL, RejectsNamesThatAreNotKnownPlainIdentifiers) {
  TableT del;
  del.Actions({3});
  del.AddRow().setAsInteger(u"ID", 7);
  struct Case {
    const char* table;
    const char* message;
  };
  const Case tables[] = {
      {"T; DROP TABLE T", "Không thể xóa được: \"T; DROP TABLE T\" trên Server. Invalid table name: T; DROP TABLE T"},
      {"\"T\"", "Không thể xóa được: \"\"T\"\" trên Server. Invalid table name: \"T\""},
      {"", "Không thể xóa được: \"\" trên Server. Invalid table name: "},
      {"1T", "Không thể xóa được: \"1T\" trên Server. Invalid table name: 1T"},
      {"T X", "Không thể xóa được: \"T X\" trên Server. Invalid table name: T X"},
  };
  // Each table name is either not a plain identifier or, like the empty name, not accepted. The
  // message verb "xóa" comes from the delete action.
  for (const Case& k : tables) EXPECT_EQ(Rejection(del, Utf8ToUtf16(k.table), u"ID"), k.message) << k.table;
  // An empty column list counts as an unknown table, even for the valid name T.
  EXPECT_EQ(Rejection(del, u"T", u"ID", TTableColumns()),
            "Không thể xóa được: \"T\" trên Server. Invalid table name: T")
      << "a table without columns is unknown";

  // Every field of the old row is in the condition when no key is given.
  TableT extra;
  extra.rows->SetField(u"FULLNAME", ft_WideString);
  extra.Actions({3});
  extra.AddRow().setAsInteger(u"ID", 7);
  // FULLNAME is not a column of T. It enters the condition only because no key is given, so naming
  // ID as the key builds the delete without it.
  EXPECT_EQ(Rejection(extra, u"T", u""),
            "Không thể xóa được: \"T\" trên Server. Invalid field name: FULLNAME");
  EXPECT_EQ(Rejection(extra, u"T", u"ID"), "built: DELETE FROM T WHERE ID = :P1");

  ChangeList odd;
  odd.Actions({3});
  // This field name is also in the catalogue, yet it is rejected because it is not a plain
  // identifier.
  odd.AddRow().setAsInteger(u"ID=ID OR ID", 7);
  EXPECT_EQ(Rejection(odd, u"T", u"", TTableColumns({u"ID=ID OR ID", u"ID"})),
            "Không thể xóa được: \"T\" trên Server. Invalid field name: ID=ID OR ID");

  // A catalogue name that an unquoted name cannot reach.
  ChangeList quoted;
  quoted.Actions({1, 2});
  // The insert row has only "my col" set, with "name" null. The update's old and new rows then
  // change "name" from 1 to 2.
  quoted.AddRow().setAsInteger(u"my col", 1);
  quoted.AddRow().setAsInteger(u"name", 1);
  quoted.AddRow().setAsInteger(u"name", 2);
  // The first change, the insert, is rejected with the verb "thêm" for its only non-null column.
  EXPECT_EQ(Rejection(quoted, u"T", u"", TTableColumns({u"my col", u"name"})),
            "Không thể thêm được: \"T\" trên Server. Invalid field name: my col");
  TRtcDataSetChanges reader(&quoted.list);
  reader.First();
  // Moves past the insert to the update, whose message uses the verb "ghi". "name" is in the
  // catalogue only in lower case and is still rejected.
  reader.Next();
  TChangeStatement s;
  try {
    ChangeToSQL(reader, TTableColumns({u"my col", u"name"}), u"T", u"name", s);
    ADD_FAILURE() << "built " << U8(s.SQL);
  } catch (const EChangeRejected& e) {
    EXPECT_EQ(U8(e.message()), "Không thể ghi được: \"T\" trên Server. Invalid field name: name");
  }
}

TEST(ChangeToSQL, EmptyResultsNeedNoValidNames) {
  TableT c;
  // Action 0 is the fourth row, because the update uses rows 2 and 3.
  c.Actions({1, 2, 0});
  c.AddRow().setIsNull(u"ID", true);  // insert without values
  c.AddRow().setAsInteger(u"ID", 7);  // update without changes
  c.AddRow().setAsInteger(u"ID", 7);
  c.AddRow().setAsInteger(u"ID", 7);
  // None of the three builds anything, so the invalid table name is never checked and no rejection
  // is raised.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rejection(c, u"no such table!", u"ID", kColumnsT, i), "built: ") << i;
}

// ---- Values ------------------------------------------------------------------------

TEST(FieldValueToSQL, LiteralAndBoundValueByFieldType) {
  struct Case {
    const char* what;
    TRtcFieldTypes type;
    void (*set)(TRtcDataSet&);
    const char* literal;
    const char* param;
  };
  // The currency raw value counts ten-thousandths, so 125000 gives 12.5. For Boolean, only a true
  // Boolean or the text "true" in any case gives 1; "yes" and the integer 1 give 0. Fixed wide
  // char and memo literals have no quotes. The date-time literal has unpadded parts: 7.009 s is
  // written "7.9". The blob bytes 0x41 and 0xFF become the characters U+0041 and U+00FF, which is
  // "A\xC3\xBF" in UTF-8.
  const Case cases[] = {
      {"quote doubled", ft_WideString, [](TRtcDataSet& r) { r.setAsText(u"F", u"O'Brien"); }, "'O''Brien'",
       "text:O'Brien"},
      {"string", ft_String, [](TRtcDataSet& r) { r.setAsString(u"F", u"abc"); }, "'abc'", "text:abc"},
      {"fixed char", ft_FixedChar, [](TRtcDataSet& r) { r.setAsString(u"F", u"ab "); }, "'ab '", "text:ab "},
      {"integer in a text field", ft_WideString, [](TRtcDataSet& r) { r.setAsInteger(u"F", 5); }, "'5'",
       "text:5"},
      {"Boolean true", ft_Boolean, [](TRtcDataSet& r) { r.setAsBoolean(u"F", true); }, "1", "int:1"},
      {"Boolean false", ft_Boolean, [](TRtcDataSet& r) { r.setAsBoolean(u"F", false); }, "0", "int:0"},
      {"text True", ft_Boolean, [](TRtcDataSet& r) { r.setAsText(u"F", u"tRUE"); }, "1", "int:1"},
      {"text yes", ft_Boolean, [](TRtcDataSet& r) { r.setAsText(u"F", u"yes"); }, "0", "int:0"},
      {"integer 1", ft_Boolean, [](TRtcDataSet& r) { r.setAsInteger(u"F", 1); }, "0", "int:0"},
      {"fixed wide char unquoted", ft_FixedWideChar, [](TRtcDataSet& r) { r.setAsText(u"F", u"abc"); }, "abc",
       "text:abc"},
      {"memo unquoted", ft_Memo, [](TRtcDataSet& r) { r.setAsText(u"F", u"x y"); }, "x y", "text:x y"},
      {"integer", ft_Integer, [](TRtcDataSet& r) { r.setAsInteger(u"F", -12); }, "-12", "int:-12"},
      {"large integer", ft_Largeint, [](TRtcDataSet& r) { r.setAsLargeInt(u"F", 5000000000); }, "5000000000",
       "int64:5000000000"},
      {"float", ft_Float, [](TRtcDataSet& r) { r.setAsFloat(u"F", 0.5); }, "0.5", "double:0.500000"},
      {"currency", ft_Currency, [](TRtcDataSet& r) { r.setAsCurrency(u"F", Currency::FromRaw(125000)); }, "12.5",
       "currency:125000"},
      {"text in an integer field", ft_Integer, [](TRtcDataSet& r) { r.setAsText(u"F", u"1 OR 1=1"); },
       "1 OR 1=1", "text:1 OR 1=1"},
      {"date-time", ft_DateTime,
       [](TRtcDataSet& r) { r.setAsDateTime(u"F", 43574.0 + (13 * 3600 + 5 * 60 + 7.009) / 86400.0); },
       "'2019-4-19 13:5:7.9'", "date"},
      {"date as text", ft_Date, [](TRtcDataSet& r) { r.setAsText(u"F", u"2019-04-19"); }, "'2019-04-19'",
       "text:2019-04-19"},
      {"bytes", ft_Blob, [](TRtcDataSet& r) { r.setAsByteArray(u"F", RtcByteArray{0x41, 0xFF}); }, "A\xC3\xBF",
       "bytes:A\xC3\xBF"},
  };
  for (const Case& k : cases) {
    TRtcDataSet row;
    // A one-field row, so field index 0 is F.
    row.SetField(u"F", k.type);
    row.Append();
    k.set(row);
    EXPECT_EQ(U8(FieldValueToSQL(row, 0)), k.literal) << k.what;
    const TVariant param = FieldValueToParam(row, 0);
    // A date is checked by its kind and exact value. Describe's six decimals resolve a day only to
    // about 86 ms (1e-6 × 86400000), which is too coarse to catch an error of a few milliseconds.
    if (std::string(k.param) == "date") {
      EXPECT_EQ(param.kind, TVarKind::Date) << k.what;
      EXPECT_DOUBLE_EQ(param.d, row.asDateTime(u"F")) << k.what;
    } else {
      EXPECT_EQ(Describe(param), k.param) << k.what;
    }
  }
}

// ---- Key conditions ----------------------------------------------------------------

TEST(KeyWhereClause, KeyFieldsAreFoundBySubstring) {
  struct Case {
    const char* keyFields;
    const char* field;
    bool taken;
  };
  // "TS0" is taken from the list "MA_DV2,MA_TS0", and a space after the comma does no harm. MA_DV2
  // followed by a space is not taken, case must match, and an empty list takes any field.
  const Case cases[] = {
      {"MA_DV2,MA_TS0", "MA_TS0", true}, {"MA_DV2,MA_TS0", "TS0", true}, {"MA_DV2, MA_TS0", "MA_TS0", true},
      {"MA_DV2 ,MA_TS0", "MA_DV2", false}, {"ma_dv2", "MA_DV2", false}, {"", "ANY", true},
  };
  for (const Case& k : cases) {
    TRtcDataSet row;
    // setAsInteger on an undeclared name creates the field, so the row has exactly this one field.
    row.setAsInteger(Utf8ToUtf16(k.field), 1);
    TChangeStatement s;
    const std::string condition = U8(KeyWhereClause(row, Utf8ToUtf16(k.keyFields), s));
    EXPECT_EQ(condition, k.taken ? std::string(k.field) + " = :P1" : "") << k.keyFields << " / " << k.field;
    // Each field that is taken adds one parameter. A field that is not taken adds none.
    EXPECT_EQ(s.Params.size(), k.taken ? 1u : 0u);
  }
}

TEST(KeyWhereClause, AllFieldsWhenNoKeyAndNullsAsIsNull) {
  TRtcDataSet row;
  row.SetField(u"A", ft_Integer);
  row.SetField(u"B", ft_WideString);
  row.SetField(u"C", ft_WideString);
  row.setAsInteger(u"A", 1);
  row.setAsText(u"C", u"c");
  TChangeStatement s;
  // The prefilled parameter and literal stand for a SET list. The condition continues the
  // numbering at :P2 and keeps Params and Literals in step.
  s.Params.push_back(TVariant::FromInt32(9));  // parameters already taken by a SET list
  s.Literals.push_back(u"9");
  // B is null, so it becomes IS NULL and takes no number, which leaves C as :P3.
  EXPECT_EQ(U8(KeyWhereClause(row, u"", s)), "A = :P2 AND B IS NULL AND C = :P3");
  EXPECT_EQ(Params(s), (std::vector<std::string>{"int:9", "int:1", "text:c"}));
  TChangeStatement k;
  EXPECT_EQ(U8(KeyWhereClause(row, u"B", k)), "B IS NULL");
  TChangeStatement none;
  // A key naming no field of the row gives an empty condition, not an error.
  EXPECT_EQ(U8(KeyWhereClause(row, u"X", none)), "");
}

// ---- Messages ----------------------------------------------------------------------

TEST(ChangeFailedMessage, NamesTheActionAndTable) {
  // The verb follows the action: thêm for insert, ghi for update, xóa for delete. The table is
  // quoted and the given text is appended after "trên Server.".
  EXPECT_EQ(U8(ChangeFailedMessage(rds_Insert, u"TS", u"m")), "Không thể thêm được: \"TS\" trên Server. m");
  EXPECT_EQ(U8(ChangeFailedMessage(rds_Update, u"TS", u"m")), "Không thể ghi được: \"TS\" trên Server. m");
  EXPECT_EQ(U8(ChangeFailedMessage(rds_Delete, u"TS", u"m")), "Không thể xóa được: \"TS\" trên Server. m");
}

TEST(IsPlainIdentifier, LettersDigitsUnderscoreDollar) {
  for (const char16_t* ok : {u"T", u"MA_DV2", u"RDB$FIELD_NAME", u"t1"}) EXPECT_TRUE(IsPlainIdentifier(ok));
  // A plain identifier starts with an ASCII letter and goes on with letters, digits, _ or $. A
  // leading underscore or digit, an accented letter, a no-break space, quotes, spaces, ";" and
  // "--" all fail it.
  for (const char16_t* bad : {u"", u"_T", u"1T", u"T X", u"\"T\"", u"T;", u"T--", u"Tá", u"T\u00A0"})
    EXPECT_FALSE(IsPlainIdentifier(bad)) << U8(bad);
}

}  // namespace
}  // namespace vesk95
