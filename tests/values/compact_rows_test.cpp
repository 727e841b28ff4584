// Tests of the compact rows of decoded datasets: every kind of value reads,
// converts and writes back as it does from a dataset of value objects; writes,
// row operations, copies and object pointers keep their behaviour when a cell
// or row is turned into objects; the text view reads cells in place.
//
// The reference is the same code decoded and then turned into arrays row by
// row (RowAt), which is the dataset of value objects the API always had.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

const char16_t* const kFields[] = {u"B", u"I", u"K", u"L", u"O", u"F", u"C", u"D", u"S", u"T", u"W", u"X"};

// One row of each kind of value a cell keeps in place, a row of the values
// kept as objects, a null row, a short row, a row wider than the fields.
RtcByteArray FixtureCode() {
  TRtcDataSet ds;
  for (const char16_t* f : kFields) ds.SetField(f, ft_Unknown);
  ds.Append();
  ds.setAsBoolean(u"B", true);
  ds.setAsInteger(u"I", -2147483647 - 1);
  ds.setAsCardinal(u"K", 4294967295u);
  ds.setAsLargeInt(u"L", -9223372036854775807LL);
  ds.setAsOID(u"O", 42);
  ds.setAsFloat(u"F", -1.5e300);
  ds.setAsCurrency(u"C", Currency{-1234567});
  ds.setAsDateTime(u"D", 45000.25);
  ds.setAsString(u"S", std::u16string(u"\u20AC x\u0101"));  // a unit above 255 maps on the wire
  ds.setAsText(u"T", U("Trường 😀 ") + std::u16string(1, char16_t(0xD800)));
  ds.setAsWideString(u"W", U("Nguyễn Huệ"));
  ds.Append();
  ds.setAsBoolean(u"B", false);
  ds.setAsInteger(u"I", 0);
  ds.setAsText(u"T", u"");
  ds.setAsWideString(u"W", u"");
  ds.NewRecord(u"X")->setAsInteger(u"n", 7);
  ds.Append();
  ds.NewArray(u"S")->setAsText(0, u"a");
  ds.NewDataSet(u"T")->setAsInteger(u"id", 1);
  ds.setAsByteArray(u"W", RtcByteArray{0, 1, 255});
  ds.setAsException(u"X", u"#5:boom");
  ds.setAsVarName(u"B", u"v");
  ds.setRow(4);
  ds.setAsInteger(u"I", 9);  // row 3 stays none
  ds.Append();
  auto shortRow = std::make_unique<TRtcArray>();
  shortRow->setAsInteger(1, 5);
  ds.setRowData(std::move(shortRow));
  ds.Append();
  auto wideRow = std::make_unique<TRtcArray>();
  wideRow->setAsText(13, u"past the fields");
  ds.setRowData(std::move(wideRow));
  return ds.toCodeEx();
}

std::unique_ptr<TRtcDataSet> Decode(const RtcByteArray& code) {
  return TRtcDataSet::FromCode(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
}

// The same code decoded with every row turned into an array.
std::unique_ptr<TRtcDataSet> DecodeAsObjects(const RtcByteArray& code) {
  auto ds = Decode(code);
  for (int r = 0; r < ds->RowCount(); ++r) ds->RowAt(r);
  return ds;
}

// Every reader of every field of every row, with the error text where one raises.
std::vector<std::string> ReadAll(TRtcDataSet& ds) {
  std::vector<std::string> out;
  auto note = [&](auto&& read) {
    std::string r = ErrorOf([&] { out.push_back(read()); });
    if (r != "no error") out.push_back(r);
  };
  for (int r = 0; r < ds.RowCount(); ++r) {
    ds.setRow(r);
    for (int f = 0; f < ds.FieldCount() + 1; ++f) {
      const std::u16string name = f < ds.FieldCount() ? ds.FieldName(f) : u"none";
      note([&] { return std::to_string(ds.isType(name)) + (ds.isNull(name) ? " null" : ""); });
      note([&] { return std::string(ds.asBoolean(name) ? "T" : "F"); });
      note([&] { return std::to_string(ds.asInteger(name)); });
      note([&] { return std::to_string(ds.asCardinal(name)); });
      note([&] { return std::to_string(ds.asLargeInt(name)); });
      note([&] { return std::to_string(ds.asFloat(name)); });
      note([&] { return std::to_string(ds.asCurrency(name).raw); });
      note([&] { return std::to_string(ds.asDateTime(name)); });
      note([&] { return Utf16ToUtf8(ds.asString(name)); });
      note([&] { return Utf16ToUtf8(ds.asText(name)); });
      note([&] { return Utf16ToUtf8(ds.asWideString(name)); });
      note([&] { return std::to_string(ds.asByteArray(name).size()); });
      note([&] { return Utf16ToUtf8(ds.asCode(name)); });
    }
  }
  ds.setRow(0);
  note([&] { return Utf16ToUtf8(ds.GetAsString()) + Utf16ToUtf8(ds.GetAsText()); });
  return out;
}

TEST(CompactRows, DecodedRowsAreCellsAndWriteBackTheSameBytes) {
  const RtcByteArray code = FixtureCode();
  auto ds = Decode(code);
  ASSERT_EQ(ds->RowCount(), 7);
  std::span<const TRtcCell> cells;
  EXPECT_TRUE(ds->CellsAt(0, cells));
  EXPECT_EQ(cells.size(), 11u);  // the row ends at its last value
  EXPECT_EQ(cells[1].type, rtc_Integer);
  EXPECT_FALSE(cells[1].isObject);
  EXPECT_FALSE(ds->CellsAt(3, cells));  // a null row
  EXPECT_EQ(ds->RowAt(3), nullptr);
  EXPECT_TRUE(ds->CellsAt(5, cells));
  EXPECT_EQ(cells.size(), 2u);
  EXPECT_TRUE(ds->CellsAt(6, cells));
  EXPECT_EQ(cells.size(), 14u);
  EXPECT_EQ(ds->toCodeEx(), code);
  EXPECT_EQ(DecodeAsObjects(code)->toCodeEx(), code);
  // The text form of the code reads to the same cells.
  TRtcValue fromText;
  fromText.setAsCode(ds->toCode());
  EXPECT_EQ(fromText.asCodeEx(), code);
}

TEST(CompactRows, EveryReaderAnswersAsFromObjects) {
  const RtcByteArray code = FixtureCode();
  auto compact = Decode(code);
  auto objects = DecodeAsObjects(code);
  EXPECT_EQ(ReadAll(*compact), ReadAll(*objects));
  // Reading turned cells into objects; the code is still the same.
  EXPECT_EQ(compact->toCodeEx(), code);
}

TEST(CompactRows, WritesRowOperationsAndCopiesBehaveAsOnObjects) {
  using Op = std::function<void(TRtcDataSet&)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"same class in place", [](TRtcDataSet& d) { d.setRow(0); d.setAsInteger(u"I", 3); d.setAsText(u"T", u"x"); }},
      {"other class", [](TRtcDataSet& d) { d.setRow(0); d.setAsString(u"I", u"now text"); d.setAsFloat(u"T", 2.5); }},
      {"null and extract", [](TRtcDataSet& d) {
         d.setRow(0);
         d.setIsNull(u"B", true);
         auto taken = d.ExtractObject(u"W");
         d.setRow(1);
         d.SetObject(u"L", std::move(taken));
       }},
      {"new field", [](TRtcDataSet& d) { d.setRow(4); d.setAsInteger(u"NEW", 1); }},
      {"insert delete", [](TRtcDataSet& d) {
         d.setRow(1);
         d.Delete();
         d.setRow(2);
         d.Insert();
         d.setAsInteger(u"I", 77);
         d.setRow(d.RowCount() - 1);
         d.Delete();
       }},
      {"row data", [](TRtcDataSet& d) {
         d.setRow(0);
         d.setRowData(std::make_unique<TRtcArray>());
         d.setRow(2);
         d.RowData()->setAsInteger(0, 1);
       }},
      {"nested in place", [](TRtcDataSet& d) {
         d.setRow(1);
         d.asRecord(u"X")->setAsText(u"m", u"added");
         d.setRow(2);
         d.asDataSet(u"T")->setAsInteger(u"id", 2);
       }},
      {"clear", [](TRtcDataSet& d) { d.Clear(); }},
  };
  const RtcByteArray code = FixtureCode();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto compact = Decode(code);
    auto objects = DecodeAsObjects(code);
    op(*compact);
    op(*objects);
    EXPECT_EQ(compact->toCodeEx(), objects->toCodeEx());
    EXPECT_EQ(ReadAll(*compact), ReadAll(*objects));
    // A copy is deep: changing it leaves the source as it was.
    auto before = compact->toCodeEx();
    auto copy = std::unique_ptr<TRtcDataSet>(static_cast<TRtcDataSet*>(compact->copyOf().release()));
    EXPECT_EQ(copy->toCodeEx(), before);
    copy->setRow(0);
    copy->setAsInteger(u"I", 123);
    if (copy->RowCount() > 2) {
      copy->setRow(2);
      copy->setAsText(u"I", u"changed");
    }
    EXPECT_EQ(compact->toCodeEx(), before);
  }
}

TEST(CompactRows, ObjectsHandedOutStayWhenTheRowBecomesAnArray) {
  auto ds = Decode(FixtureCode());
  ds->setRow(0);
  TRtcValueObject* integer = ds->GetObject(u"I");
  ASSERT_NE(integer, nullptr);
  EXPECT_EQ(ds->GetObject(u"I"), integer);  // asked twice, one object
  std::span<const TRtcCell> cells;
  ASSERT_TRUE(ds->CellsAt(0, cells));
  EXPECT_TRUE(cells[1].isObject);
  EXPECT_FALSE(cells[2].isObject);
  TRtcArray* row = ds->RowAt(0);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(ds->CellsAt(0, cells));
  EXPECT_EQ(row->GetObject(1), integer);
  EXPECT_EQ(ds->RowData(), row);
  ds->setRow(1);
  TRtcRecord* rec = ds->asRecord(u"X");
  ds->setAsInteger(u"I", 1);  // a write turns row 1 into an array
  EXPECT_EQ(ds->asRecord(u"X"), rec);
}

TEST(CompactRows, TextViewReadsCellsAndObjectsInPlace) {
  const RtcByteArray code = FixtureCode();
  auto compact = Decode(code);
  auto objects = DecodeAsObjects(code);
  // Row 0 holds String, Text and WideString cells; row 2 has a record, array,
  // dataset ... where the texts were; row 3 is none.
  for (int r : {0, 1, 2, 3, 6}) {
    compact->setRow(r);
    objects->setRow(r);
    for (const char16_t* f : {u"S", u"T", u"W", u"I", u"X", u"none"}) {
      SCOPED_TRACE(Utf16ToUtf8(f) + " row " + std::to_string(r));
      const TRtcValueTypes t = objects->isType(f);
      const bool isText = t == rtc_String || t == rtc_Text || t == rtc_WideString;
      std::u16string_view inCell, inObject;
      EXPECT_EQ(compact->TextView(f, inCell), isText);
      EXPECT_EQ(objects->TextView(f, inObject), isText);
      if (isText) {
        EXPECT_EQ(inCell, objects->asString(f));
        EXPECT_EQ(inObject, objects->asString(f));
      }
    }
  }
  std::span<const TRtcCell> cells;
  EXPECT_TRUE(compact->CellsAt(0, cells));  // viewing made no object
  for (const TRtcCell& c : cells) EXPECT_FALSE(c.isObject);
}

TEST(CompactRows, AFailedRowLeavesTheFieldsAndNoRows) {
  const RtcByteArray good = FixtureCode();
  std::string code(reinterpret_cast<const char*>(good.data()), good.size());
  code.resize(code.size() - 5);  // the last row cut short
  auto ds = std::make_unique<TRtcDataSet>();
  int at = 0;
  EXPECT_NE(ErrorOf([&] { ds->from_Code(code, at, 1000); }), "no error");
  EXPECT_EQ(ds->FieldCount(), 12);
  EXPECT_EQ(ds->RowCount(), 0);
  // What is left reads back as a dataset of those fields and no rows.
  EXPECT_EQ(Decode(ds->toCodeEx())->FieldType(u"T"), ds->FieldType(u"T"));
}

// A large table's cell room, kept by the thread when the table goes, serves
// the next one: each table reads its own values, also one of another shape,
// and after the kept room is freed.
TEST(CompactRows, KeptCellRoomServesTheNextTable) {
  auto table = [](int rows, int cols, int seed) {
    TRtcDataSet ds;
    for (int c = 0; c < cols; ++c) ds.SetField(u"F" + std::u16string(1, char16_t(u'a' + c)), ft_Unknown);
    for (int r = 0; r < rows; ++r) {
      ds.Append();
      for (int c = 0; c < cols; ++c) {
        const std::u16string f = u"F" + std::u16string(1, char16_t(u'a' + c));
        if (c % 2) ds.setAsText(f, u"t" + std::u16string(1, char16_t(u'0' + (r + seed) % 10)));
        else ds.setAsInteger(f, r * 7 + c + seed);
      }
    }
    return ds.toCodeEx();
  };
  struct Shape {
    int rows, cols, seed;
  };
  for (const Shape& s : {Shape{20000, 4, 1}, Shape{9000, 8, 2}, Shape{30000, 3, 3}}) {
    const RtcByteArray code = table(s.rows, s.cols, s.seed);
    const std::unique_ptr<TRtcDataSet> ds = Decode(code);
    ASSERT_EQ(ds->RowCount(), s.rows);
    ds->setRow(s.rows - 1);
    EXPECT_EQ(ds->asInteger(u"Fa"), (s.rows - 1) * 7 + s.seed);
    EXPECT_EQ(ds->asText(u"Fb"), u"t" + std::u16string(1, char16_t(u'0' + (s.rows - 1 + s.seed) % 10)));
    EXPECT_TRUE(ds->toCodeEx() == code);
    if (s.seed == 2) RtcFreeKeptCells();
  }
}

}  // namespace
}  // namespace vesk95
