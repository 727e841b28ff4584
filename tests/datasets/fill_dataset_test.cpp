// FillRtcDataSet over a real Firebird query of every column type of the test
// schema, and over a small in-memory source for the field types, kinds and
// blob forms Firebird does not produce.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datasets/db_source.h"
#include "datasets/fill_dataset.h"
#include "datasets/mem_source.h"
#include "fixtures/test_database.h"
#include "base/text.h"
#include "platform/db/query.h"
#include "values/convert.h"
#include "values/dataset.h"

namespace vesk95 {
namespace {

using namespace testing_mem;

std::string StreamBytes(TRtcDataSet& ds, std::u16string_view name) {
  TMemoryStream* s = ds.asByteStream(name);
  if (!s) return "<none>";
  return std::string(s->Bytes().begin(), s->Bytes().end());
}

// ---- In-memory cases ----------------------------------------------------------

TEST(FillRtcDataSet, EveryFieldTypeMapsByOrdinalAndReadsWithItsClass) {
  // The read-as class of each field type, by ordinal: V variant, W wide text,
  // S string, C currency, D date-time.
  const std::string readAs = "VWVVVVVCCDDDSSVSWSWSSSVWWVVVVVSSSSSSDCWWDSVVVVVVVSSV";
  // The table holds one read-as letter for each ordinal from 0 to 51. The size check keeps it in
  // step with the loop bounds.
  ASSERT_EQ(readAs.size(), 52u);
  std::vector<MemColumn> columns;
  std::vector<std::optional<TVariant>> cells;
  for (int t = 0; t < 52; ++t) {
    // A size of 100 + t and required on odd ordinals give each field its own metadata, so a field
    // mapped to the wrong ordinal would show.
    columns.push_back({u"F" + RtcIntToText(t), t, fkData, 100 + t, t % 2 == 1});
    // Every cell gets the same Int(7). What is read back depends on the field's read-as class, as
    // the switch below expects.
    cells.push_back(Int(7));
  }
  MemSource source(columns);
  source.addRow(cells);

  TRtcDataSet ds;
  FillRtcDataSet(source, ds, true, true);
  ASSERT_EQ(ds.FieldCount(), 52);
  ASSERT_EQ(ds.RowCount(), 1);
  for (int t = 0; t < 52; ++t) {
    std::u16string name = u"F";
    name += RtcIntToText(t);
    std::string trace = "field type ";
    trace += std::to_string(t);
    SCOPED_TRACE(trace);
    EXPECT_EQ(ds.FieldName(t), name);
    // A field of unknown type takes the type of the first value written to it.
    EXPECT_EQ(static_cast<int>(ds.FieldType(name)), t == ft_Unknown ? ft_Integer : t);
    EXPECT_EQ(ds.FieldSize(name), 100 + t);
    EXPECT_EQ(ds.FieldRequired(name), t % 2 == 1);
    switch (readAs[static_cast<std::size_t>(t)]) {
      case 'W':
        EXPECT_EQ(ds.isType(name), rtc_Text);
        EXPECT_EQ(ds.asText(name), u"wide");
        break;
      case 'S':
        EXPECT_EQ(ds.isType(name), rtc_String);
        EXPECT_EQ(ds.asString(name), u"str");
        break;
      case 'C':
        EXPECT_EQ(ds.isType(name), rtc_Currency);
        EXPECT_EQ(ds.asCurrency(name).raw, 123456);
        break;
      case 'D':
        EXPECT_EQ(ds.isType(name), rtc_DateTime);
        EXPECT_EQ(ds.asDateTime(name), 45000.25);
        break;
      // Fields read as a variant keep the integer 7 unchanged.
      default:
        EXPECT_EQ(ds.isType(name), rtc_Integer);
        EXPECT_EQ(ds.asInteger(name), 7);
    }
  }
}

// Fields are defined in order, so A exists before type 52 throws. No row has been appended yet, so
// the row count stays zero.
TEST(FillRtcDataSet, FieldTypeAbove51IsRejectedAndEarlierDefinitionsStay) {
  MemSource source({{u"A", ftInteger}, {u"BAD", 52}, {u"C", ftInteger}});
  source.addRow({Int(1), Int(2), Int(3)});
  TRtcDataSet ds;
  try {
    FillRtcDataSet(source, ds, true, true);
    FAIL() << "no error";
  } catch (const ERtcDB& e) {
    EXPECT_EQ(e.message(), u"Unknown or unsupported Field Type");
    EXPECT_STREQ(e.className(), "ERtcDB");
  }
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.RowCount(), 0);
}

TEST(FillRtcDataSet, UnsupportedVariantFailsAfterEarlierRowsWereFilled) {
  MemSource source({{u"A", ftInteger}});
  source.addRow({Int(1)});
  TVariant other;
  other.kind = TVarKind::Other;
  source.addRow({other});
  TRtcDataSet ds;
  try {
    FillRtcDataSet(source, ds, true, true);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), u"Unsupported Variant type.");
  }
  // Row 2 was appended before its cell failed, so the failed row stays behind with A null.
  ASSERT_EQ(ds.RowCount(), 2);
  ds.setRow(0);
  EXPECT_EQ(ds.asInteger(u"A"), 1);
  ds.setRow(1);
  EXPECT_TRUE(ds.isNull(u"A"));
}

TEST(FillRtcDataSet, NonDataFieldsFollowDataFieldsOnly) {
  const std::vector<MemColumn> columns = {
      {u"D", ftInteger, fkData}, {u"CALC", ftInteger, fkCalculated}, {u"LOOK", ftInteger, fkLookup},
      {u"IC", ftInteger, fkInternalCalc}, {u"AGG", ftInteger, fkAggregate}};
  const std::vector<std::optional<TVariant>> row = {Int(1), Int(2), Int(3), Int(4), Int(5)};

  MemSource onlyData(columns);
  onlyData.addRow(row);
  TRtcDataSet a;
  // With the last argument true, only the fkData field D is kept out of the five kinds.
  FillRtcDataSet(onlyData, a, true, true);
  ASSERT_EQ(a.FieldCount(), 1);
  EXPECT_EQ(a.FieldName(0), u"D");
  EXPECT_EQ(a.asInteger(u"D"), 1);

  MemSource all(columns);
  all.addRow(row);
  TRtcDataSet b;
  // With the last argument false, every kind is defined and filled.
  FillRtcDataSet(all, b, true, false);
  ASSERT_EQ(b.FieldCount(), 5);
  EXPECT_EQ(b.asInteger(u"CALC"), 2);
  EXPECT_EQ(b.asInteger(u"AGG"), 5);

  // Kept definitions (no redefinition) of a calculated field get no value
  // while only data fields are wanted.
  MemSource again(columns);
  again.addRow(row);
  TRtcDataSet c;
  c.SetField(u"CALC", ft_Integer);
  c.SetField(u"D", ft_Integer);
  // With the third argument false, the target's own fields are kept and filled by name from the
  // source.
  FillRtcDataSet(again, c, false, true);
  EXPECT_TRUE(c.isNull(u"CALC"));
  EXPECT_EQ(c.asInteger(u"D"), 1);
}

TEST(FillRtcDataSet, WithoutRedefinitionTheTargetsFieldsAndTypesDecide) {
  MemSource source({{u"A", ftInteger}, {u"B", ftInteger}});
  source.addRow({Int(1), Int(2)});
  TRtcDataSet ds;
  ds.SetField(u"b", ft_WideString, 9);  // read as wide text whatever the source says
  ds.SetField(u"MISSING", ft_Integer);
  FillRtcDataSet(source, ds, false, true);
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldName(0), u"b");
  // The field is looked up by name without regard to letter case, so "B" finds the field named
  // "b".
  EXPECT_EQ(ds.FieldSize(u"B"), 9);
  EXPECT_EQ(ds.isType(u"B"), rtc_Text);
  EXPECT_EQ(ds.asText(u"B"), u"wide");
  // MISSING has no source column, so it gets no value.
  EXPECT_TRUE(ds.isNull(u"MISSING"));
  EXPECT_TRUE(ds.isNull(u"A"));  // no definition, no value
}

TEST(FillRtcDataSet, RedefinitionClearsAndRepeatedNamesKeepTheirPosition) {
  MemSource source({{u"A", ftInteger, fkData, 4}, {u"B", ftInteger}, {u"a", ftString, fkData, 20, true}});
  source.addRow({Int(1), Int(2), Int(3)});
  TRtcDataSet ds;
  ds.SetField(u"OLD", ft_Integer);
  ds.Append();
  // A field and a value that redefinition must clear.
  ds.setAsInteger(u"OLD", 9);
  FillRtcDataSet(source, ds, true, true);
  // The later "a" redefines A in place. Position 0 is kept, while type, size and required come
  // from the later column, so the set has two fields and not three.
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldName(0), u"A");
  EXPECT_EQ(ds.FieldType(u"A"), ft_String);
  EXPECT_EQ(ds.FieldSize(u"A"), 20);
  EXPECT_TRUE(ds.FieldRequired(u"A"));
  ASSERT_EQ(ds.RowCount(), 1);
  EXPECT_EQ(ds.Row(), 0);
  EXPECT_EQ(ds.asText(u"A"), u"wide");
}

TEST(FillRtcDataSet, NullsEmptyResultsAndRowOrder) {
  MemSource empty({{u"A", ftInteger}, {u"B", ftWideString}});
  TRtcDataSet none;
  // A source with no rows still defines its fields, and no row is appended.
  FillRtcDataSet(empty, none, true, true);
  EXPECT_EQ(none.FieldCount(), 2);
  EXPECT_EQ(none.RowCount(), 0);

  MemSource source({{u"A", ftInteger}, {u"B", ftWideString}, {u"C", ftBlob, fkData, 0, false, true}});
  source.addRow({Int(1), Null(), Null()});
  source.addRow({Null(), Null(), Null()});
  source.addRow({Int(3), Int(0), Bytes("")});
  TRtcDataSet ds;
  FillRtcDataSet(source, ds, true, true);
  ASSERT_EQ(ds.RowCount(), 3);
  EXPECT_EQ(ds.Row(), 2);  // left on the last row
  // The fill reads the source through to eof.
  EXPECT_TRUE(source.eof());
  ds.setRow(0);
  EXPECT_EQ(ds.asInteger(u"A"), 1);
  EXPECT_TRUE(ds.isNull(u"B"));
  EXPECT_TRUE(ds.isNull(u"C"));
  ds.setRow(1);
  EXPECT_EQ(ds.RowData(), nullptr);  // a row without values
  ds.setRow(2);
  EXPECT_EQ(ds.asInteger(u"A"), 3);
  EXPECT_EQ(ds.isType(u"C"), rtc_ByteStream);  // empty, not null
  EXPECT_EQ(StreamBytes(ds, u"C"), "");
}

TEST(FillRtcDataSet, GraphicHeaderIsDroppedOnlyWhenFlaggedOnGraphicTypesAndValid) {
  const std::string body = "PICTURE-BYTES";
  // Builds a header of count in two bytes, type in two bytes and length in four bytes, each
  // little-endian.
  auto header = [](unsigned count, unsigned type, std::uint32_t length) {
    std::string h;
    h.push_back(static_cast<char>(count & 0xFF));
    h.push_back(static_cast<char>(count >> 8));
    h.push_back(static_cast<char>(type & 0xFF));
    h.push_back(static_cast<char>(type >> 8));
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return h;
  };
  const std::string good = header(1, 0x100, static_cast<std::uint32_t>(body.size())) + body;
  struct Case {
    const char* what;
    int type;
    bool flag;
    std::string blob;
    std::string expected;
  };
  // Only the first three cases drop the header. Each later case breaks one condition, so the blob
  // stays as stored.
  const std::vector<Case> cases = {
      {"graphic, valid header", ftGraphic, true, good, body},
      {"typed binary, valid header", ftTypedBinary, true, good, body},
      {"header only, empty rest", ftGraphic, true, header(1, 0x100, 0), ""},
      {"flag off", ftGraphic, false, good, good},
      {"not a graphic type", ftBlob, true, good, good},
      {"wrong length", ftGraphic, true, header(1, 0x100, 99) + body, header(1, 0x100, 99) + body},
      {"wrong count", ftGraphic, true, header(2, 0x100, 13) + body, header(2, 0x100, 13) + body},
      {"wrong type", ftGraphic, true, header(1, 0x101, 13) + body, header(1, 0x101, 13) + body},
      {"shorter than a header", ftGraphic, true, std::string("\x01\x00\x00\x01", 4),
       std::string("\x01\x00\x00\x01", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemSource source({{u"G", c.type, fkData, 0, false, true, c.flag}});
    source.addRow({Bytes(c.blob)});
    TRtcDataSet ds;
    FillRtcDataSet(source, ds, true, true);
    EXPECT_EQ(ds.isType(u"G"), rtc_ByteStream);
    EXPECT_EQ(StreamBytes(ds, u"G"), c.expected);
    // The blob stream is released whether or not its header was dropped.
    EXPECT_EQ(source.aliveBlobs, 0);
  }
}

TEST(FillRtcDataSet, BlobStreamIsReleasedWhenTheCopyFails) {
  MemSource source({{u"B", ftBlob, fkData, 0, false, true}});
  source.addRow({Bytes(std::string(100, 'x'))});
  source.failBlobReads = true;
  TRtcDataSet ds;
  EXPECT_THROW(FillRtcDataSet(source, ds, true, true), Exception);
  EXPECT_EQ(source.aliveBlobs, 0);
  // One row shows that the row is appended before the blob copy fails.
  EXPECT_EQ(ds.RowCount(), 1);
}

TEST(FillRtcDataSet, MissingSourceEntriesAreSkipped) {
  // A source whose field list has a hole at position 1.
  class Holey final : public IDataSetSource {
  public:
    explicit Holey(MemSource& inner) : M(inner) {}
    int fieldCount() const override { return 3; }
    // Position 1 returns null and position 2 maps to the inner field C. The fill must skip the
    // hole without putting C in its place.
    ISourceField* field(int i) override { return i == 1 ? nullptr : M.field(i == 0 ? 0 : 1); }
    ISourceField* findField(std::u16string_view n) override { return M.findField(n); }
    void first() override { M.first(); }
    void next() override { M.next(); }
    bool eof() override { return M.eof(); }
    MemSource& M;
  };
  MemSource inner({{u"A", ftInteger}, {u"C", ftInteger}});
  inner.addRow({Int(1), Int(3)});
  Holey source(inner);
  TRtcDataSet ds;
  FillRtcDataSet(source, ds, true, true);
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.asInteger(u"C"), 3);
}

// ---- A real query ---------------------------------------------------------------

class FillFromQuery : public ::testing::Test {
protected:
  // One database is created for the suite, and each test gets a new connection.
  static void SetUpTestSuite() { db_ = testing::TestDatabase::Create(); }
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override { conn_ = db_->connect(); }

  static std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<TDbConnection> conn_;
};
std::unique_ptr<testing::TestDatabase> FillFromQuery::db_;

TEST_F(FillFromQuery, EveryColumnTypeOfTheSchema) {
  // Both cursor modes must give the same definitions and values.
  for (bool forwardOnly : {false, true}) {
    SCOPED_TRACE(forwardOnly ? "forward-only" : "buffered");
    TDbQuery q(conn_.get());
    q.setUniDirectional(forwardOnly);
    q.setSQL("select * from KIEU_DL order by ID");
    q.open();
    // The definitions the layer reports, taken before the fill moves the cursor.
    struct Def {
      std::u16string name;
      TFieldType type;
      int size;
      bool required;
    };
    std::vector<Def> defs;
    for (int i = 0; i < q.fieldCount(); ++i)
      defs.push_back({q.field(i).fieldName(), q.field(i).dataType(), q.field(i).size(), q.field(i).required()});

    TRtcDataSet ds;
    FillRtcDataSet(q, ds, true, true);
    // The fill runs the query through to eof.
    EXPECT_TRUE(q.eof());
    ASSERT_EQ(ds.FieldCount(), static_cast<int>(defs.size()));
    for (std::size_t i = 0; i < defs.size(); ++i) {
      SCOPED_TRACE(Utf16ToUtf8(defs[i].name));
      EXPECT_EQ(ds.FieldName(static_cast<int>(i)), defs[i].name);
      EXPECT_EQ(static_cast<int>(ds.FieldType(defs[i].name)), static_cast<int>(defs[i].type));
      EXPECT_EQ(ds.FieldSize(defs[i].name), defs[i].size);
      EXPECT_EQ(ds.FieldRequired(defs[i].name), defs[i].required);
    }
    EXPECT_TRUE(ds.FieldRequired(u"C_REQUIRED"));
    EXPECT_FALSE(ds.FieldRequired(u"C_VARCHAR"));
    ASSERT_EQ(ds.RowCount(), 3);

    // Row 1: every column set.
    ds.setRow(0);
    EXPECT_EQ(ds.isType(u"ID"), rtc_Integer);
    EXPECT_EQ(ds.isType(u"C_VARCHAR"), rtc_Text);
    EXPECT_EQ(ds.asText(u"C_VARCHAR"), u"Đồng hồ đo điện");
    EXPECT_EQ(ds.isType(u"C_CHAR"), rtc_Text);
    EXPECT_EQ(ds.asText(u"C_CHAR").substr(0, 5), u"Mã ĐV");
    EXPECT_EQ(ds.isType(u"C_SMALLINT"), rtc_Integer);
    EXPECT_EQ(ds.asInteger(u"C_SMALLINT"), -32768);
    EXPECT_EQ(ds.asInteger(u"C_INTEGER"), 2147483647);
    EXPECT_EQ(ds.isType(u"C_BIGINT"), rtc_LargeInt);
    // The smallest BIGINT survives as a large integer, not as a float.
    EXPECT_EQ(ds.asLargeInt(u"C_BIGINT"), INT64_MIN);
    EXPECT_EQ(ds.isType(u"C_DOUBLE"), rtc_Float);
    EXPECT_DOUBLE_EQ(ds.asFloat(u"C_DOUBLE"), 3.14159265358979);
    EXPECT_EQ(ds.isType(u"C_FLOAT"), rtc_Float);
    EXPECT_DOUBLE_EQ(ds.asFloat(u"C_FLOAT"), 2.5);
    for (const char16_t* name : {u"C_NUM15_2", u"C_NUM18_4", u"C_DEC9_3", u"C_NUM4_1", u"C_NUM18_6"})
      EXPECT_EQ(ds.isType(name), rtc_Currency) << Utf16ToUtf8(name);
    EXPECT_EQ(ds.asCurrency(u"C_NUM15_2").raw, -12345678901234500);
    EXPECT_EQ(ds.asCurrency(u"C_NUM18_4").raw, 987654321098765432);
    EXPECT_EQ(ds.asCurrency(u"C_DEC9_3").raw, 1234567890);
    EXPECT_EQ(ds.asCurrency(u"C_NUM4_1").raw, -9999000);
    EXPECT_EQ(ds.isType(u"C_DATE"), rtc_DateTime);
    EXPECT_EQ(ds.asDateTime(u"C_DATE"), RtcEncodeDate(2024, 2, 29));
    EXPECT_EQ(ds.isType(u"C_TIME"), rtc_DateTime);
    // 0.4 / 86400000.0 adds 0.4 ms as a fraction of a day, and the tolerance absorbs the rounding.
    EXPECT_NEAR(ds.asDateTime(u"C_TIME"), RtcEncodeTime(13, 45, 30, 123) + 0.4 / 86400000.0, 1e-9);
    EXPECT_EQ(ds.isType(u"C_TIMESTAMP"), rtc_DateTime);
    EXPECT_EQ(ds.isType(u"C_BOOLEAN"), rtc_Boolean);
    EXPECT_TRUE(ds.asBoolean(u"C_BOOLEAN"));
    // Text and binary blobs travel as byte streams.
    EXPECT_EQ(ds.isType(u"C_TEXT"), rtc_ByteStream);
    EXPECT_EQ(StreamBytes(ds, u"C_TEXT"), "Ghi chú: tài sản cố định");
    EXPECT_EQ(ds.isType(u"C_BINARY"), rtc_ByteStream);
    EXPECT_EQ(StreamBytes(ds, u"C_BINARY"), std::string("\x00\xFF\x10", 3));
    // Binary character columns as 8-bit strings.
    EXPECT_EQ(ds.isType(u"C_OCTETS"), rtc_String);
    // Each stored byte becomes one char16_t unit of the string.
    EXPECT_EQ(ds.asString(u"C_OCTETS"), (std::u16string{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(ds.asString(u"C_VAROCTETS"), (std::u16string{0x01, 0x02}));
    EXPECT_EQ(ds.asText(u"C_REQUIRED"), u"bắt buộc");

    // Row 2: only the key and an empty required text.
    ds.setRow(1);
    EXPECT_EQ(ds.asInteger(u"ID"), 2);
    // The loop starts at 1 to skip ID, which is the only other column set in this row.
    for (int i = 1; i < ds.FieldCount(); ++i) {
      const std::u16string& name = ds.FieldName(i);
      if (name != u"C_REQUIRED") {
        EXPECT_TRUE(ds.isNull(name)) << Utf16ToUtf8(name);
      }
    }
    EXPECT_EQ(ds.isType(u"C_REQUIRED"), rtc_Text);
    // A required text stored empty comes back as empty text, not as null.
    EXPECT_EQ(ds.asText(u"C_REQUIRED"), u"");

    // Row 3: empty, not null.
    ds.setRow(2);
    EXPECT_EQ(ds.isType(u"C_VARCHAR"), rtc_Text);
    EXPECT_EQ(ds.asText(u"C_VARCHAR"), u"");
    EXPECT_EQ(ds.isType(u"C_TEXT"), rtc_ByteStream);
    EXPECT_EQ(StreamBytes(ds, u"C_TEXT"), "");
    EXPECT_EQ(ds.isType(u"C_BINARY"), rtc_ByteStream);
    EXPECT_EQ(StreamBytes(ds, u"C_BINARY"), "");
    EXPECT_EQ(ds.isType(u"C_BOOLEAN"), rtc_Boolean);
    EXPECT_FALSE(ds.asBoolean(u"C_BOOLEAN"));
  }
}

TEST_F(FillFromQuery, EmptyResultKeepsItsFieldDefinitions) {
  TDbQuery q(conn_.get());
  q.setUniDirectional(true);
  q.setSQL("select MA_DV2, TEN_DV2, NGAY_TAO from DMDV2 where 1 = 0");
  q.open();
  TRtcDataSet ds;
  FillRtcDataSet(q, ds, true, true);
  // With no rows, all three field definitions are still created.
  EXPECT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.FieldName(2), u"NGAY_TAO");
  EXPECT_EQ(ds.RowCount(), 0);
}

}  // namespace
}  // namespace vesk95
