// Queries against the real engine: field types and metadata of every column type,
// typed reads, nulls and empty values, blobs, named parameters, navigation.
#include <cmath>

#include "db_test_support.h"

namespace vesk95 {
namespace {

using QueryTest = DbTest;

// One second as a fraction of a day, because asDateTime returns days as a double (2024-02-29 reads
// as 45351.0).
constexpr double kSecond = 1.0 / 86400.0;

TEST_F(QueryTest, FieldTypesSizesAndRequiredFlags) {
  struct Expect {
    const char16_t* name;
    TFieldType type;
    // Holds the declared length for text and octet columns and the number of decimals for numeric
    // ones; it is 0 for the other types.
    int size;
    bool required;
    bool blob;
  };
  // Entries are compared by index, so they must follow the table's column order; NUMERIC(18,6) is
  // ftFMTBcd while the columns with up to 4 decimals are ftBCD.
  const Expect expected[] = {
      {u"ID", ftInteger, 0, true, false},          {u"C_VARCHAR", ftWideString, 50, false, false},
      {u"C_CHAR", ftFixedWideChar, 10, false, false}, {u"C_SMALLINT", ftSmallint, 0, false, false},
      {u"C_INTEGER", ftInteger, 0, false, false},  {u"C_BIGINT", ftLargeint, 0, false, false},
      {u"C_DOUBLE", ftFloat, 0, false, false},     {u"C_FLOAT", ftFloat, 0, false, false},
      {u"C_NUM15_2", ftBCD, 2, false, false},      {u"C_NUM18_4", ftBCD, 4, false, false},
      {u"C_DEC9_3", ftBCD, 3, false, false},       {u"C_NUM4_1", ftBCD, 1, false, false},
      {u"C_NUM18_6", ftFMTBcd, 6, false, false},   {u"C_DATE", ftDate, 0, false, false},
      {u"C_TIME", ftTime, 0, false, false},        {u"C_TIMESTAMP", ftDateTime, 0, false, false},
      {u"C_BOOLEAN", ftBoolean, 0, false, false},  {u"C_TEXT", ftWideMemo, 0, false, true},
      {u"C_BINARY", ftBlob, 0, false, true},       {u"C_OCTETS", ftBytes, 4, false, false},
      {u"C_VAROCTETS", ftVarBytes, 16, false, false}, {u"C_REQUIRED", ftWideString, 10, true, false},
  };
  TDbQuery q(conn.get());
  q.setSQL(u"select * from KIEU_DL where ID = 1");
  q.open();
  // ASSERT stops the test here so the loop never indexes past the expected array.
  ASSERT_EQ(q.fieldCount(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < q.fieldCount(); ++i) {
    const TDbField& f = q.field(i);
    const Expect& e = expected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.fieldName(), e.name);
    // FieldTypeName prints the type actually found when the check fails.
    EXPECT_EQ(f.dataType(), e.type) << FieldTypeName(f.dataType());
    EXPECT_EQ(f.size(), e.size);
    EXPECT_EQ(f.required(), e.required);
    EXPECT_EQ(f.isBlob(), e.blob);
    EXPECT_EQ(f.fieldKind(), fkData);
  }
  // Aliases name the fields; expressions are never required.
  q.setSQL(u"select MAX(MA_TS0)AS MAXMA, count(*) from TS_DAT where MA_DV2 = 'DV01'");
  q.open();
  EXPECT_EQ(q.field(0).fieldName(), u"MAXMA");
  // An unaliased count(*) is named COUNT and reads as a 64-bit integer.
  EXPECT_EQ(q.field(1).fieldName(), u"COUNT");
  EXPECT_EQ(q.field(1).dataType(), ftLargeint);
  // The lowercase name still finds MAXMA, so field lookup by name ignores case.
  EXPECT_EQ(q.fieldByName(u"maxma").asLargeInt(), 2);
}

TEST_F(QueryTest, TypedReadsOfEveryColumnType) {
  TDbQuery q(conn.get());
  q.setSQL(u"select * from KIEU_DL where ID = 1");
  q.open();
  auto f = [&](const char16_t* name) -> TDbField& { return q.fieldByName(name); };

  EXPECT_EQ(f(u"C_VARCHAR").asWideString(), u"Đồng hồ đo điện");
  EXPECT_EQ(f(u"C_VARCHAR").asString(), "Đồng hồ đo điện");
  EXPECT_EQ(f(u"C_CHAR").asWideString(), u"Mã ĐV");  // without the engine's padding
  EXPECT_EQ(f(u"C_SMALLINT").asInteger(), -32768);
  EXPECT_EQ(f(u"C_INTEGER").asInteger(), 2147483647);
  EXPECT_EQ(f(u"C_BIGINT").asLargeInt(), INT64_MIN);
  // INT64_MIN is outside the 32-bit range, so the narrow read throws instead of truncating.
  EXPECT_THROW(f(u"C_BIGINT").asInteger(), EDatabaseError);
  EXPECT_DOUBLE_EQ(f(u"C_DOUBLE").asFloat(), 3.14159265358979);
  EXPECT_FLOAT_EQ(static_cast<float>(f(u"C_FLOAT").asFloat()), 2.5f);

  // NUMERIC/DECIMAL read as currency exactly; more than 4 decimals are rounded.
  EXPECT_EQ(f(u"C_NUM15_2").asCurrency().raw, -12345678901234500);
  EXPECT_EQ(f(u"C_NUM18_4").asCurrency().raw, 987654321098765432);
  EXPECT_EQ(f(u"C_DEC9_3").asCurrency().raw, 1234567890);
  EXPECT_EQ(f(u"C_NUM4_1").asCurrency().raw, -9999000);
  EXPECT_EQ(f(u"C_NUM18_6").asCurrency().raw, 1234567890123457);
  EXPECT_EQ(f(u"C_NUM15_2").asString(), "-1234567890123.45");
  // The string read keeps all six decimals, unlike the rounded currency read.
  EXPECT_EQ(f(u"C_NUM18_6").asString(), "123456789012.345678");

  EXPECT_DOUBLE_EQ(f(u"C_DATE").asDateTime(), 45351.0);  // 2024-02-29
  // 13:45:30.1234 as seconds since midnight, scaled to a fraction of a day.
  EXPECT_NEAR(f(u"C_TIME").asDateTime(), (13 * 3600 + 45 * 60 + 30.1234) * kSecond, 1e-9);
  EXPECT_NEAR(f(u"C_TIMESTAMP").asDateTime(), -1.25, 1e-9);  // 1899-12-29 06:00
  EXPECT_EQ(f(u"C_DATE").asString(), "2024-02-29");
  EXPECT_EQ(f(u"C_TIME").asString(), "13:45:30.1234");
  EXPECT_EQ(f(u"C_TIMESTAMP").asString(), "1899-12-29 06:00:00");
  EXPECT_TRUE(f(u"C_BOOLEAN").asBoolean());

  EXPECT_EQ(f(u"C_TEXT").asWideString(), u"Ghi chú: tài sản cố định");
  // The length is given explicitly so the embedded NUL stays in the expected bytes.
  EXPECT_EQ(f(u"C_BINARY").asString(), std::string("\x00\xFF\x10", 3));
  EXPECT_EQ(f(u"C_OCTETS").asString(), "\xDE\xAD\xBE\xEF");
  EXPECT_EQ(f(u"C_VAROCTETS").asString(), std::string("\x01\x02", 2));

  // Variants carry the column's own kind.
  struct VariantCase {
    const char16_t* name;
    TVarKind kind;
  };
  const VariantCase kinds[] = {
      {u"C_VARCHAR", TVarKind::UString}, {u"C_CHAR", TVarKind::UString},     {u"C_SMALLINT", TVarKind::Smallint},
      {u"C_INTEGER", TVarKind::Integer}, {u"C_BIGINT", TVarKind::Int64},     {u"C_DOUBLE", TVarKind::Double},
      {u"C_FLOAT", TVarKind::Single},    {u"C_NUM15_2", TVarKind::Currency}, {u"C_NUM18_6", TVarKind::Currency},
      {u"C_DATE", TVarKind::Date},       {u"C_TIMESTAMP", TVarKind::Date},   {u"C_BOOLEAN", TVarKind::Boolean},
      {u"C_TEXT", TVarKind::UString},    {u"C_BINARY", TVarKind::String},    {u"C_OCTETS", TVarKind::String},
  };
  for (const VariantCase& c : kinds) EXPECT_EQ(f(c.name).asVariant().kind, c.kind) << FieldTypeName(f(c.name).dataType());
  EXPECT_EQ(f(u"C_INTEGER").asVariant().i, 2147483647);
  // A currency variant keeps the raw 1/10000 units in its integer member.
  EXPECT_EQ(f(u"C_NUM18_4").asVariant().i, 987654321098765432);
  // Each byte of a binary blob becomes one char16_t of the variant's text.
  EXPECT_EQ(f(u"C_BINARY").asVariant().text, std::u16string(u"\x00\xFF\x10", 3));
  EXPECT_TRUE(f(u"C_BOOLEAN").asVariant().b);
}

TEST_F(QueryTest, NullsAndEmptyValues) {
  TDbQuery q(conn.get());
  q.setSQL(u"select * from KIEU_DL where ID in (2, 3) order by ID");
  q.open();
  // Starting at 1 skips ID, which is never null.
  for (int i = 1; i < q.fieldCount(); ++i) {
    TDbField& f = q.field(i);
    if (f.fieldName() == u"C_REQUIRED") continue;
    EXPECT_TRUE(f.isNull()) << FieldTypeName(f.dataType());
    EXPECT_EQ(f.asVariant().kind, TVarKind::Null);
    EXPECT_EQ(f.asWideString(), u"");
    // A null blob still yields a stream, and its size is 0.
    EXPECT_EQ(f.createBlobStream()->size(), 0);
  }
  EXPECT_FALSE(q.fieldByName(u"C_REQUIRED").isNull());
  // The required column holds an empty string, not null.
  EXPECT_EQ(q.fieldByName(u"C_REQUIRED").asVariant().text, u"");

  // The next row, ID 3, holds empty values rather than nulls.
  q.next();
  EXPECT_FALSE(q.fieldByName(u"C_VARCHAR").isNull());
  EXPECT_EQ(q.fieldByName(u"C_VARCHAR").asWideString(), u"");
  EXPECT_EQ(q.fieldByName(u"C_CHAR").asWideString(), u"");
  EXPECT_FALSE(q.fieldByName(u"C_CHAR").isNull());
  EXPECT_FALSE(q.fieldByName(u"C_TEXT").isNull());
  EXPECT_EQ(q.fieldByName(u"C_TEXT").createBlobStream()->size(), 0);
  EXPECT_FALSE(q.fieldByName(u"C_BINARY").isNull());
  EXPECT_EQ(q.fieldByName(u"C_BINARY").createBlobStream()->size(), 0);
  EXPECT_FALSE(q.fieldByName(u"C_BOOLEAN").asBoolean());
  EXPECT_FALSE(q.fieldByName(u"C_BOOLEAN").isNull());
  // 2026-12-31 23:59:59.9999 stays on its day.
  const double ts = q.fieldByName(u"C_TIMESTAMP").asDateTime();
  // 23:59:59.9999 is 0.0001 s short of midnight, so the integer part stays on 46387 and the
  // fraction is 1 minus 0.0001 of a second.
  EXPECT_EQ(std::floor(ts), 46387.0);
  EXPECT_NEAR(ts - 46387.0, 1.0 - 0.0001 * kSecond, 1e-9);
}

TEST_F(QueryTest, BlobStreamsReadSizeAndSeek) {
  const std::string big(200000, 'x');
  TDbStatement s(conn.get());
  s.setSQL(u"insert into KIEU_DL (ID, C_TEXT, C_BINARY, C_REQUIRED) values (:id, :t, :b, '-')");
  s.paramByName(u"id").setAsInteger(100);
  // Each 'ạ' takes 3 bytes in UTF-8, so the stored text exceeds 210,000 bytes, well past one 64 KB
  // segment.
  s.paramByName(u"t").setAsString(u"Bản ghi chú dài " + std::u16string(70000, u'ạ'));
  std::u16string bytes;
  // Byte values 0..255 repeat, one per char16_t; the String kind binds them as raw bytes.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char16_t>(i % 256));
  s.paramByName(u"b").setValue(TVariant::FromText(TVarKind::String, bytes));
  s.execute();

  TDbQuery q(conn.get());
  q.setSQL(u"select C_TEXT, C_BINARY from KIEU_DL where ID = 100");
  q.open();
  auto text = q.field(0).createBlobStream();
  const std::string expectedText = "Bản ghi chú dài " + [] {
    std::string s;
    for (int i = 0; i < 70000; ++i) s += "ạ";
    return s;
  }();
  EXPECT_EQ(text->size(), static_cast<std::int64_t>(expectedText.size()));
  EXPECT_EQ(text->bytes(), expectedText);

  auto bin = q.field(1).createBlobStream();
  ASSERT_EQ(bin->size(), 100000);
  char buf[8];
  // From 254 the 4 bytes read are 254, 255, 0 and 1, so buf[2] is 0 and the position ends at 258.
  EXPECT_EQ(bin->seek(254), 254);
  EXPECT_EQ(bin->read(buf, 4), 4u);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 254);
  EXPECT_EQ(static_cast<unsigned char>(buf[2]), 0);
  EXPECT_EQ(bin->position(), 258);
  EXPECT_EQ(bin->seek(99998), 99998);
  // Only 2 bytes remain after 99998, and a further read returns 0 at the end.
  EXPECT_EQ(bin->read(buf, 8), 2u);
  EXPECT_EQ(bin->read(buf, 8), 0u);
  // A negative seek is clamped to 0.
  EXPECT_EQ(bin->seek(-5), 0);
  EXPECT_EQ(q.field(1).asVariant().text, bytes);
}

TEST_F(QueryTest, NamedParametersRepeatIgnoreCaseAndSkipLiteralsCommentsAndQuotedNames) {
  TDbQuery q(conn.get());
  q.setSQL(
      u"select ':id' as LIT, \"C_VARCHAR\" as \":id\", ID /* :nope */ from KIEU_DL\n"
      u"-- :nope2\n"
      u"where ID = :id or ID = :ID + 1 or C_REQUIRED = :Req order by ID");
  // Only id and Req count: :id and :ID are one parameter, and the literal, the quoted alias and
  // both comments are skipped.
  ASSERT_EQ(q.paramCount(), 2);
  EXPECT_EQ(q.findParam(u"NOPE"), nullptr);
  // findParam returns null for an unknown name, while paramByName throws.
  EXPECT_THROW(q.paramByName(u"nope2"), EDatabaseError);
  q.paramByName(u"iD").setAsInteger(1);
  q.paramByName(u"REQ").setAsString(u"x");
  q.open();
  std::vector<std::int64_t> ids;
  for (; !q.eof(); q.next()) {
    EXPECT_EQ(q.field(0).asWideString(), u":id");
    ids.push_back(q.fieldByName(u"ID").asLargeInt());
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  // The quoted alias keeps its colon as part of the field name.
  EXPECT_EQ(q.field(1).fieldName(), u":id");

  // A parameter without a value is null; values survive a new SQL text with the same name.
  q.setSQL(u"select count(*) from KIEU_DL where ID = :id or :other is null");
  // :other was never set, so it binds as null and every row matches; id keeps the value 1 across
  // the new SQL text.
  q.open();
  EXPECT_EQ(q.field(0).asLargeInt(), Scalar(u"select count(*) from KIEU_DL"));
  EXPECT_EQ(q.paramByName(u"id").value().i, 1);
}

TEST_F(QueryTest, ParameterValuesOfEveryKindReachTheirColumns) {
  TDbStatement s(conn.get());
  s.setSQL(
      u"insert into KIEU_DL (ID, C_VARCHAR, C_CHAR, C_SMALLINT, C_INTEGER, C_BIGINT, C_DOUBLE, C_NUM15_2, "
      u"C_NUM18_4, C_DATE, C_TIME, C_TIMESTAMP, C_BOOLEAN, C_TEXT, C_OCTETS, C_REQUIRED) values (:id, :vc, :ch, "
      u":sm, :in, :bi, :db, :n2, :n4, :d, :t, :ts, :b, :tx, :oc, :rq)");
  s.paramByName(u"id").setAsInteger(200);
  s.paramByName(u"vc").setAsString(u"Nguyễn Thị Hương");
  // "AB" goes into CHAR(10) and reads back below without its padding.
  s.paramByName(u"ch").setValue(TVariant::FromText(TVarKind::String, u"AB"));
  s.paramByName(u"sm").setValue(TVariant::Of(TVarKind::Smallint, -7));
  s.paramByName(u"in").setAsString(u"42");  // text converted by the database
  s.paramByName(u"bi").setValue(TVariant::FromInt64(INT64_MAX));
  s.paramByName(u"db").setAsFloat(-0.125);
  s.paramByName(u"n2").setAsCurrency(Currency::FromRaw(123456));  // 12.3456 -> 12.35
  s.paramByName(u"n4").setAsCurrency(Currency::FromRaw(-987654321));
  s.paramByName(u"d").setAsDateTime(45351.75);  // the time part is dropped for a DATE
  s.paramByName(u"t").setAsDateTime(0.5);
  s.paramByName(u"ts").setAsDateTime(-1.25);
  s.paramByName(u"b").setAsBoolean(true);
  s.paramByName(u"tx").setAsString(u"Văn bản dài");
  s.paramByName(u"oc").setValue(TVariant::FromText(TVarKind::String, std::u16string(u"\x01\x80\xFF\x00", 4)));
  s.paramByName(u"rq").setValue(TVariant::FromUInt64(18446744073709551615ULL));
  EXPECT_THROW(s.execute(), EDatabaseError);  // 20 digits do not fit VARCHAR(10)
  s.paramByName(u"rq").setAsString(u"ok");
  s.execute();
  // rowsAffected reports the one inserted row.
  EXPECT_EQ(s.rowsAffected(), 1);

  TDbQuery q(conn.get());
  q.setSQL(u"select * from KIEU_DL where ID = 200");
  q.open();
  EXPECT_EQ(q.fieldByName(u"C_VARCHAR").asWideString(), u"Nguyễn Thị Hương");
  EXPECT_EQ(q.fieldByName(u"C_CHAR").asWideString(), u"AB");
  EXPECT_EQ(q.fieldByName(u"C_SMALLINT").asInteger(), -7);
  EXPECT_EQ(q.fieldByName(u"C_INTEGER").asInteger(), 42);
  EXPECT_EQ(q.fieldByName(u"C_BIGINT").asLargeInt(), INT64_MAX);
  EXPECT_EQ(q.fieldByName(u"C_DOUBLE").asFloat(), -0.125);
  // 12.3456 (raw 123456) rounds to the column's 2 decimals, 12.35, which is raw 123500.
  EXPECT_EQ(q.fieldByName(u"C_NUM15_2").asCurrency().raw, 123500);
  EXPECT_EQ(q.fieldByName(u"C_NUM18_4").asCurrency().raw, -987654321);
  EXPECT_EQ(q.fieldByName(u"C_DATE").asDateTime(), 45351.0);
  EXPECT_NEAR(q.fieldByName(u"C_TIME").asDateTime(), 0.5, 1e-9);
  EXPECT_NEAR(q.fieldByName(u"C_TIMESTAMP").asDateTime(), -1.25, 1e-9);
  EXPECT_TRUE(q.fieldByName(u"C_BOOLEAN").asBoolean());
  EXPECT_EQ(q.fieldByName(u"C_TEXT").asWideString(), u"Văn bản dài");
  EXPECT_EQ(q.fieldByName(u"C_OCTETS").asString(), std::string("\x01\x80\xFF\x00", 4));
  EXPECT_TRUE(q.fieldByName(u"C_FLOAT").isNull());

  // A Boolean for a number column is 1 or 0; a Boolean text for a BOOLEAN column converts.
  TDbStatement u(conn.get());
  u.setSQL(u"update KIEU_DL set C_FLOAT = :f, C_BOOLEAN = :b where ID = 200");
  u.paramByName(u"f").setAsBoolean(true);
  u.paramByName(u"b").setAsString(u"false");
  u.execute();
  EXPECT_EQ(Scalar(u"select C_FLOAT from KIEU_DL where ID = 200"), 1);
  EXPECT_EQ(Scalar(u"select iif(C_BOOLEAN, 1, 0) from KIEU_DL where ID = 200"), 0);

  // An integer for a BOOLEAN column: non-zero is true (change statements bind Booleans as 1/0).
  u.setSQL(u"update KIEU_DL set C_BOOLEAN = :b where ID = 200");
  u.paramByName(u"b").setAsInteger(1);
  u.execute();
  EXPECT_EQ(Scalar(u"select iif(C_BOOLEAN, 1, 0) from KIEU_DL where ID = 200"), 1);
  u.paramByName(u"b").setAsInteger(0);
  u.execute();
  EXPECT_EQ(Scalar(u"select iif(C_BOOLEAN, 1, 0) from KIEU_DL where ID = 200"), 0);
}

TEST_F(QueryTest, BufferingAndForwardOnlyNavigation) {
  TDbQuery q(conn.get());
  q.setSQL(u"select MA_TS0 from TS_DAT where MA_DV2 = :dv order by MA_TS0");
  q.paramByName(u"dv").setAsString(u"DV01");
  q.open();
  // A buffered query knows its count after open and can return to the first record after reaching
  // eof.
  EXPECT_EQ(q.recordCount(), 2);
  q.next();
  q.next();
  EXPECT_TRUE(q.eof());
  q.first();
  EXPECT_FALSE(q.eof());
  EXPECT_EQ(q.field(0).asInteger(), 1);

  q.close();
  q.setUniDirectional(true);
  // The option makes recordCount available on a forward-only query.
  q.setOption(u"QueryRecCount", u"True");
  q.open();
  EXPECT_EQ(q.recordCount(), 2);  // asked of the database before any fetch beyond the first
  EXPECT_EQ(q.field(0).asInteger(), 1);
  // first() is accepted here only because nothing has been fetched past the first record.
  q.first();  // staying on the first record is allowed
  q.next();
  EXPECT_EQ(q.field(0).asInteger(), 2);
  // After moving forward, first() is refused on a forward-only query.
  EXPECT_THROW(q.first(), EDatabaseError);
  q.next();
  EXPECT_TRUE(q.eof());
  // next() at eof leaves it at eof without throwing.
  q.next();
  EXPECT_TRUE(q.eof());

  // The new value takes effect once the query is closed and reopened.
  q.paramByName(u"dv").setAsString(u"none");
  q.close();
  q.open();
  EXPECT_TRUE(q.eof());
  EXPECT_TRUE(q.isEmpty());
  // The field list is still known when no row comes back.
  EXPECT_EQ(q.fieldCount(), 1);
  EXPECT_EQ(q.recordCount(), 0);
  q.first();  // an empty forward-only result stays where it is
  EXPECT_TRUE(q.eof());
}

TEST_F(QueryTest, CatalogueColumnListWithLocate) {
  TDbQuery q(conn.get());
  q.setSQL(
      u"select rdb$field_name AS fld_name from rdb$relation_fields where rdb$relation_name=:PTABLE_NAME "
      u"order by rdb$field_name");
  q.setOption(u"QueryRecCount", u"True");
  // Preparing first makes the parameter available before a value is set.
  q.prepare();
  q.paramByName(u"PTABLE_NAME").setAsString(u"TS_OTO");
  q.open();
  // TS_OTO has 8 columns; ordered by name, BIEN_SO comes first.
  EXPECT_EQ(q.recordCount(), 8);
  EXPECT_EQ(q.fieldByName(u"FLD_NAME").asWideString(), u"BIEN_SO");
  EXPECT_TRUE(q.locate(u"FLD_NAME", u"MA_TS0"));
  EXPECT_EQ(q.field(0).asWideString(), u"MA_TS0");
  // Without the third argument, locate compares with case, so the lowercase name misses.
  EXPECT_FALSE(q.locate(u"FLD_NAME", u"ma_ts0"));
  EXPECT_EQ(q.field(0).asWideString(), u"MA_TS0");  // a miss leaves the position
  EXPECT_TRUE(q.locate(u"FLD_NAME", u"ten_ts", true));
  EXPECT_EQ(q.field(0).asWideString(), u"TEN_TS");
  EXPECT_TRUE(q.locate(u"FLD_NAME", u"BIEN_SO"));  // searches from the first record

  q.close();
  q.setUniDirectional(true);
  q.open();
  EXPECT_TRUE(q.locate(u"FLD_NAME", u"NGAY_SD"));
  // BIEN_SO precedes NGAY_SD in name order, so a forward-only search cannot reach it and runs to
  // eof.
  EXPECT_FALSE(q.locate(u"FLD_NAME", u"BIEN_SO"));  // forward only: already passed
  EXPECT_TRUE(q.eof());
}

TEST_F(QueryTest, ClosedQueryAndDatabaseErrors) {
  TDbQuery q(conn.get());
  q.setSQL(u"select MA_DV2 from DMDV2");
  q.open();
  // The field reference outlives close, but any read through it throws the closed-dataset error.
  TDbField& f = q.field(0);
  q.close();
  try {
    (void)f.isNull();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), kClosedDataSetMessage);
  }
  EXPECT_THROW(q.next(), EDatabaseError);

  q.setSQL(u"selec MA_DV2 from DMDV2");
  try {
    q.prepare();
    FAIL();
  } catch (const EDatabaseError& e) {
    // The engine's parse message is carried in the thrown error.
    EXPECT_NE(std::string(e.what()).find("Token unknown"), std::string::npos) << e.what();
  }
  q.setSQL(u"select NO_SUCH_COLUMN from DMDV2");
  EXPECT_THROW(q.open(), EDatabaseError);
  q.setSQL(u"");
  // Empty SQL is refused at prepare.
  EXPECT_THROW(q.prepare(), EDatabaseError);
  q.setSQL(u"update DMDV2 set TEN2 = TEN2 where 1 = 0");
  // open refuses a statement that returns no rows, while execute runs it and leaves the query
  // inactive.
  EXPECT_THROW(q.open(), EDatabaseError);
  q.execute();  // a statement without rows runs through execute
  EXPECT_EQ(q.rowsAffected(), 0);
  EXPECT_FALSE(q.active());
}

TEST_F(QueryTest, ExecuteOpensSelectsAndSequencesAdvance) {
  TDbQuery q(conn.get());
  q.setUniDirectional(true);
  q.setSQL(u"SELECT NEXT VALUE FOR GEN_TAISAN from RDB$DATABASE");
  // execute on a select opens it so its field can be read; closing and executing again fetches the
  // sequence's next value, first + 1.
  q.execute();
  const std::int64_t first = q.field(0).asVariant().i;
  q.close();
  q.execute();
  EXPECT_EQ(q.field(0).asLargeInt(), first + 1);
}

}  // namespace
}  // namespace vesk95
