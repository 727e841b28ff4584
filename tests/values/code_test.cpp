// Tests of the native encoding: the item layer, the worked examples in both
// directions, every type's round trip, truncated and malformed codes with their
// error texts, limits, and the character set on the wire.
#include "values/code.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/text.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

using namespace std::string_literals;

// Copies the view into an owned std::string so the sample can sit in a vector beside literals that
// hold raw bytes.
std::string U8(std::string_view s) { return std::string(s); }
// Turns wire bytes into a std::string one byte per char, so results compare against literals with
// embedded NULs built with the s suffix.
std::string B(const RtcByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---- item layer ----

TEST(CodeItems, WritersProduceTheGrammar) {
  TRtcHugeString out;
  code::PutNull(out);
  code::PutBoolean(out, true);
  code::PutBoolean(out, false);
  code::PutInt(out, "I", 0);
  code::PutInt(out, "I", -42);
  code::PutUInt(out, "K", 4294967295u);
  code::PutCountedUtf8(out, "T", U("ab"));
  code::PutCountedUtf8(out, "T", u"");
  code::PutCountedBytePairs(out, "W", u"A\u0100");
  code::PutCountedBytes(out, "BA", "\x00\xff", 2);
  code::PutName(out, u"");
  code::PutName(out, u"n\"q");
  code::PutName(out, u"a:b");
  code::PutCount(out, "ROWS", 0);
  // Zero and false are written with empty content ("I=;", "B=;"). W content is two bytes per unit,
  // low byte first: 'A' gives "A\0" and U+0100 gives "\0\1", so the count is 4. An empty name
  // becomes "::". A quote alone leaves a name plain ("n\"q:"). A colon forces the counted form
  // ":3\"a:b\":".
  EXPECT_EQ(B(out.GetBytes()), "X=;B=T;B=;I=;I=-42;K=4294967295;T=2\"ab\";T=;W=4\"A\0\0\1\";BA=2\"\0\xff\";::n\"q::3\"a:b\":ROWS=0;"s);
}

TEST(CodeItems, NumbersAtEveryDigitCount) {
  std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  // Covers each power of ten p with p-1, p, p+1 and their negatives, plus both int64 limits. It
  // stops after p reaches 1e18, because then p > max/10 and another multiply by 10 would overflow.
  for (std::int64_t p = 1;; p *= 10) {
    values.insert(values.end(), {p, p - 1, -p, 1 - p, p + 1});
    if (p > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  for (std::int64_t v : values) {
    TRtcHugeString out;
    code::PutInt(out, "L", v);
    // Zero must be written as empty content; every other value as its plain decimal digits.
    EXPECT_EQ(B(out.GetBytes()), "L=" + (v == 0 ? "" : std::to_string(v)) + ";");
    // The unsigned and count writers cannot take negative values, so only the signed writer is
    // checked for them.
    if (v < 0) continue;
    out.Clear();
    // v*2+1 spans the unsigned range without overflow: at int64 max, 9223372036854775807*2+1 gives
    // 18446744073709551615, the uint64 maximum.
    code::PutUInt(out, "K", static_cast<std::uint64_t>(v) * 2 + 1);
    code::PutCount(out, "ROWS", static_cast<std::size_t>(v));
    EXPECT_EQ(B(out.GetBytes()),
              "K=" + std::to_string(static_cast<std::uint64_t>(v) * 2 + 1) + ";ROWS=" + std::to_string(v) + ";");
  }
}

TEST(CodeItems, Utf8LengthGrowsPastTheFirstGuessOfDigits) {
  // 4 units of 3 UTF-8 bytes each: length 12 has more digits than 4.
  TRtcHugeString out;
  code::PutCountedUtf8(out, "T", U("ệệệệ"));
  EXPECT_EQ(B(out.GetBytes()), "T=12\"" + std::string("ệệệệ") + "\";");
  out.Clear();
  std::u16string long_text(4000, u'\u1EC7');  // 12000 bytes, 5 digits against 4
  code::PutCountedUtf8(out, "T", long_text);
  const std::string bytes = B(out.GetBytes());
  // The header "T=12000\"" is 8 bytes, and the closing quote and semicolon add 2 more around the
  // 12000 content bytes.
  EXPECT_EQ(bytes.substr(0, 8), "T=12000\"");
  EXPECT_EQ(bytes.size(), 8 + 12000 + 2u);
}

TEST(CodeItems, StringContentKeepsWideUnitsInTextAndMapsThemOnTheWire) {
  TRtcHugeString out;
  code::PutCountedUnits(out, "S", u"a\u20AC\u0101\u00E9");
  // The text form keeps every UTF-16 unit and counts units, 4 here. The byte form maps each unit
  // to a single byte: the euro sign becomes 0x80, é stays 0xE9, and ā, which has no byte, becomes
  // '?'.
  EXPECT_EQ(out.Get(), u"S=4\"a\u20AC\u0101\u00E9\";");
  EXPECT_EQ(B(out.GetBytes()), "S=4\"a\x80?\xE9\";");
}

struct ItemCase {
  const char* code;
  const char* tag;
  bool counted;
  // Selects ReadCounted when counted is true and ReadPlain otherwise; expect is compared with
  // either the content span or the thrown message.
  const char* expect;  // content, or the error text
};

TEST(CodeItems, ReadersAcceptAndRejectItems) {
  // An over-long length ("99999999999") fails as "Length value missing.", as if it were not a
  // number. Negative or too-large lengths that do parse fail as "Not enough data." An empty
  // counted item "T=;" is accepted.
  const ItemCase cases[] = {
      {"I=12;", "I", false, "12"},
      {"I=;", "I", false, ""},
      {"I", "I", false, "Not enough data to include type info."},
      {"I+1;", "I", false, "End Mark not found."},
      {"J=1;", "I", false, "Expected object type specifier not found."},
      {"I=1", "I", false, "END-MARK missing."},
      {"", "I", false, "No more data. Starting position beyond end-of-String."},
      {"T=;", "T", true, ""},
      {"T=0\"\";", "T", true, ""},
      {"T=2\"ab\";", "T", true, "ab"},
      {"T=", "T", true, "Not enough data to include type info."},
      {"T=2ab;", "T", true, "String START-MARK missing."},
      {"T=x\"ab\";", "T", true, "Length value missing."},
      {"T=99999999999\"ab\";", "T", true, "Length value missing."},
      {"T=-1\"ab\";", "T", true, "Not enough data."},
      {"T=2147483647\"ab\";", "T", true, "Not enough data."},
      {"T=3\"ab\";", "T", true, "Not enough data."},
      {"T=1\"ab\";", "T", true, "String END-MARK missing."},
      {"T=2\"ab\"x", "T", true, "COMMAND END-MARK missing."},
      {"T=2\"ab\"", "T", true, "Not enough data."},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string data = c.code;
    std::string got;
    try {
      int at = 0;
      const code::Span s = c.counted ? code::ReadCounted(data, at, c.tag) : code::ReadPlain(data, at, c.tag);
      // On success the span's pos/len must select exactly the expected content, and the reader
      // must have advanced at to the end of the data.
      got = data.substr(s.pos, s.len);
      EXPECT_EQ(at, static_cast<int>(data.size()));
    } catch (const Exception& e) {
      // Every reader failure is expected to be an ERtcInfo; its UTF-16 message is converted so it
      // compares with the case text.
      EXPECT_STREQ(e.className(), "ERtcInfo");
      got = Utf16ToUtf8(e.message());
    }
    EXPECT_EQ(got, c.expect);
  }
  int at = -1;
  // A negative start position is checked before anything else and has its own message.
  EXPECT_EQ(ErrorOf([&] { code::ReadPlain(std::string("I=;"), at, "I"); }), "ERtcInfo: Starting position < 0 !?");
}

TEST(CodeItems, NamesInAllForms) {
  struct {
    const char* code;
    const char* expect;
  } cases[] = {
      {"abc:", "abc"},
      {"::", ""},
      {":3\"a:b\":", "a:b"},
      {"a\"b:", "a\"b"},
      {"abc", "NAME END-MARK missing."},
      {"", "NAME END-MARK missing."},
      {":3a:b", "String START-MARK missing."},
      {":z\"a:b\":", "Length value missing."},
      {":9\"a:b\":", "Not enough data."},
      {":2\"a:b\":", "String END-MARK missing."},
      {":3\"a:b\";", "NAME END-MARK missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string data = c.code;
    std::string got;
    try {
      int at = 0;
      got = Utf16ToUtf8(code::ReadName(data, at));
      EXPECT_EQ(at, static_cast<int>(data.size()));
    } catch (const Exception& e) {
      got = Utf16ToUtf8(e.message());
    }
    EXPECT_EQ(got, c.expect);
  }
}

TEST(CodeItems, Utf8ContentDecodesLikeTheEdgeConverter) {
  // Valid text of every length class, and ill-formed bytes of every kind.
  std::vector<std::string> samples = {U8("plain ascii text longer than eight"), "Trường Sa 🙂 €", "\xC0\x80",
                                      "a\xE1\xBB", "\xED\xA0\x80x", "\xF4\x90\x80\x80", "\x80\x80" "abc",
                                      "\xFF", "abcdefg\xC3\xA9hijklmnop\xE2\x82"};
  // Texts either side of the length decoded on the stack.
  for (std::size_t len : {255u, 256u, 257u, 1000u}) samples.push_back(std::string(len - 2, 'x') + "\xC3\xA9");
  samples.push_back(std::string(300, 'a') + "\xE1\xBB");
  // A linear congruential generator with a fixed seed makes the 300 random samples the same on
  // every run. Each sample is n%40 bytes, 0 to 39.
  std::uint32_t seed = 1;
  for (int n = 0; n < 300; ++n) {
    std::string r;
    for (int k = 0; k < n % 40; ++k) {
      seed = seed * 1103515245 + 12345;
      const int pick = (seed >> 16) % 6;
      // Picks 0 to 2 add ASCII letters. Picks 3 to 5 add a byte with the high bit set, and pick 5
      // also appends a lead byte in 0xC0 to 0xFF, giving well- and ill-formed sequences.
      r += pick < 3 ? static_cast<char>('a' + pick) : static_cast<char>(0x80 | ((seed >> 8) & 0x7F));
      if (pick == 5) r += static_cast<char>(0xC0 | ((seed >> 3) & 0x3F));
    }
    samples.push_back(r);
  }
  for (const std::string& bytes : samples) {
    int at = 0;
    const std::string item = "T=" + std::to_string(bytes.size()) + "\"" + bytes + "\";";
    const code::Span span = code::ReadCounted(item, at, "T");
    // Utf8ToUtf16 is the reference. The code reader must decode every sample, valid or ill-formed,
    // into the same UTF-16.
    EXPECT_EQ(code::Utf8Content(item, span), Utf8ToUtf16(bytes)) << bytes;
  }
}

TEST(CodeItems, TextAndBytesViewsReadAlike) {
  // The same code is read as UTF-16 text wrapped in TRtcCodeData and as bytes. Both views must
  // find the same span and decode it to é.
  const std::u16string text = u"T=2\"\u00C3\u00A9\";";  // the UTF-8 of é as code units
  int at = 0;
  const TRtcCodeData d(text);
  EXPECT_EQ(code::Utf8Content(d, code::ReadCounted(d, at, "T")), u"\u00E9");
  const RtcByteArray bytes = RtcStringToBytes(text);
  at = 0;
  EXPECT_EQ(code::Utf8Content(bytes, code::ReadCounted(bytes, at, "T")), u"\u00E9");
}

// ---- values ----

RtcByteArray Bytes(std::string_view s) { return RtcByteArray(s.begin(), s.end()); }
std::string Wire(const TRtcValueObject& v) { return B(v.toCodeEx()); }
// Serializes a value read by FromCode through its holder's byte form.
std::string Wire(const std::unique_ptr<TRtcValue>& v) { return B(v->asCodeEx()); }

struct Example {
  const char* name;
  // A factory rather than a built object, so each test gets a fresh value to write or to compare
  // types against.
  std::function<std::unique_ptr<TRtcValueObject>()> build;
  std::string code;
};

std::vector<Example> WorkedExamples() {
  // Records write their field count and then name:item pairs. Datasets write field definitions as
  // name:type,size,required, then ROWS and one array per row. A call writes FC with its name, then
  // a record of parameters. An exception packs "#code:message" into one counted item.
  return {
      {"record", [] {
         auto r = std::make_unique<TRtcRecord>();
         r->setAsInteger(u"a", 1);
         r->setAsString(u"b", u"x");
         return std::unique_ptr<TRtcValueObject>(std::move(r));
       }, "RE=2;a:I=1;b:S=1\"x\";"},
      {"null field", [] {
         auto r = std::make_unique<TRtcRecord>();
         r->setIsNull(u"n", true);
         return std::unique_ptr<TRtcValueObject>(std::move(r));
       }, "RE=1;n:X=;"},
      {"array", [] {
         auto a = std::make_unique<TRtcArray>();
         a->setAsBoolean(0, true);
         a->setAsBoolean(1, false);
         // A null slot in an array is written as "X=;".
         a->AppendObject(nullptr);
         return std::unique_ptr<TRtcValueObject>(std::move(a));
       }, "AR=3;B=T;B=;X=;"},
      {"dataset", [] {
         auto ds = std::make_unique<TRtcDataSet>();
         ds->SetField(u"ID", ft_Integer, 0, false);
         ds->Append();
         ds->setAsInteger(u"ID", 7);
         return std::unique_ptr<TRtcValueObject>(std::move(ds));
       }, "DS=1;ID:I,0,F;ROWS=1;AR=1;I=7;"},
      {"call", [] {
         auto f = std::make_unique<TRtcFunctionInfo>();
         f->setFunctionName(u"f");
         f->setAsText(u"p", u"ab");
         return std::unique_ptr<TRtcValueObject>(std::move(f));
       }, "FC=f;RE=1;p:T=2\"ab\";"},
      {"exception", [] {
         auto e = std::make_unique<TRtcExceptionValue>();
         e->setErrorCode(5);
         e->setErrorMessage(u"x");
         return std::unique_ptr<TRtcValueObject>(std::move(e));
       }, "E=4\"#5:x\";"},
      {"counted name", [] {
         auto r = std::make_unique<TRtcRecord>();
         r->setAsInteger(u"a:b", 0);
         return std::unique_ptr<TRtcValueObject>(std::move(r));
       }, "RE=1;:3\"a:b\":I=;"},
  };
}

TEST(CodeExamples, WrittenExactly) {
  for (const Example& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.name);
    const auto v = ex.build();
    EXPECT_EQ(Wire(*v), ex.code);
    // The UTF-16 text form must equal the byte form widened unit by unit.
    EXPECT_EQ(v->toCode(), RtcBytesToString(Bytes(ex.code)));
  }
}

TEST(CodeExamples, ReadBackToTheSameCodeAndContent) {
  for (const Example& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.name);
    auto v = TRtcValue::FromCode(ex.code);
    ASSERT_TRUE(v->GetObject());
    // Reading must produce an object of the same type the example was built from, and writing it
    // again must give the identical code.
    EXPECT_EQ(v->GetObject()->GetType(), ex.build()->GetType());
    EXPECT_EQ(Wire(v), ex.code);
  }
  auto r = TRtcValue::FromCode("RE=2;a:I=1;b:S=1\"x\";");
  EXPECT_EQ(r->asRecord()->asInteger(u"a"), 1);
  // The field is named "b" but looked up as "B": ASCII letters in names match regardless of case.
  EXPECT_EQ(r->asRecord()->asString(u"B"), u"x");
  auto ds = TRtcDataSet::FromCode("DS=1;ID:I,0,F;ROWS=1;AR=1;I=7;");
  EXPECT_EQ(ds->FieldType(u"ID"), ft_Integer);
  EXPECT_EQ(ds->RowCount(), 1);
  ds->First();
  EXPECT_EQ(ds->asInteger(u"ID"), 7);
  auto f = TRtcValue::FromCode("FC=f;RE=1;p:T=2\"ab\";");
  ASSERT_EQ(f->isType(), rtc_Function);
  EXPECT_EQ(f->asFunction()->FunctionName(), u"f");
  // A call read from code reports reqVer 1.
  EXPECT_EQ(f->asFunction()->reqVer(), 1);
  EXPECT_EQ(f->asFunction()->asText(u"p"), u"ab");
  auto e = TRtcValue::FromCode("E=4\"#5:x\";");
  EXPECT_EQ(e->asErrorCode(), 5);
  EXPECT_EQ(e->asErrorMessage(), u"x");
}

// A record holding one value of every type, with non-ASCII names and texts.
std::unique_ptr<TRtcRecord> EveryType() {
  auto r = std::make_unique<TRtcRecord>();
  r->setAsBoolean(u"bool", true);
  // The limits of each integer type are chosen to test that signs and full widths survive the
  // round trip.
  r->setAsInteger(u"int", -2147483647 - 1);
  r->setAsCardinal(u"card", 4294967295u);
  r->setAsLargeInt(u"large", -9223372036854775807LL - 1);
  r->setAsOID(u"oid", 123456789012345LL);
  r->setAsFloat(u"float", -1.25e-7);
  r->setAsCurrency(u"cur", Currency{-123456789});
  // Day 43574 plus 13 h 5 min 7 s 9 ms: 46800000+300000+7000+9 = 47107009 ms, as a fraction of
  // 86400000.
  r->setAsDateTime(u"date", 43574.0 + (13 * 3600000 + 5 * 60000 + 7 * 1000 + 9) / 86400000.0);
  r->setAsString(u"str", u"a\"b;c:=\u00FF");
  r->setAsWideString(u"wide", U("Trường Sa 🙂"));
  r->setAsText(U("tên trường"), U("Hoàng Sa \u20AC"));
  r->setAsVarName(u"var", U("biến"));
  r->setAsByteArray(u"ba", RtcByteArray{0, 1, 0x22, 0x3B, 0xFF});
  // Three bytes including a NUL and a high byte, so stream content must travel as raw counted
  // bytes.
  r->NewByteStream(u"bs")->Write("\0\x80z", 3);
  r->setAsException(u"err", U("#-3:lỗi"));
  r->setIsNull(u"nothing", true);
  TRtcArray* a = r->NewArray(u"arr");
  // Setting index 2 of an empty array leaves index 1 as a null slot. Index 0 is then filled with a
  // nested record.
  a->setAsInteger(2, 5);
  TRtcRecord* nested = a->NewRecord(0);
  nested->setAsText(u"x:y", u"");
  nested->NewRecord(u"empty");
  TRtcDataSet* ds = r->NewDataSet(U("bảng"));
  ds->SetField(U("Mã"), ft_WideString, 20, true);
  ds->SetField(u"n", ft_Largeint, 0, false);
  ds->Append();
  ds->setAsWideString(U("Mã"), U("Đà Nẵng"));
  // Three rows are appended but the middle one gets no values; it must come back as a null row.
  ds->Append();
  ds->Append();
  ds->setAsLargeInt(u"n", 5);
  TRtcFunctionInfo* f = r->NewFunction(u"call", U("hàm"));
  f->setAsInteger(u"p", 1);
  // The error data attached to "err" holds a String with the euro sign, to show how String content
  // crosses the byte wire.
  TRtcValue* data = r->asErrorData(u"err");
  data->NewRecord()->setAsString(u"s", u"\u20AC");
  return r;
}

TEST(CodeRoundTrip, EveryTypeSurvives) {
  const auto r = EveryType();
  const std::string wire = Wire(*r);
  // The writer must be canonical: reading the wire and writing it again gives identical bytes.
  auto back = TRtcValue::FromCode(wire);
  EXPECT_EQ(Wire(back), wire);
  TRtcRecord* b = back->asRecord();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Count(), r->Count());
  // Field order and each field's type must survive, not only the values.
  for (int i = 0; i < r->Count(); ++i) {
    SCOPED_TRACE(Utf16ToUtf8(r->FieldName(i)));
    EXPECT_EQ(b->FieldName(i), r->FieldName(i));
    EXPECT_EQ(b->isType(r->FieldName(i)), r->isType(r->FieldName(i)));
  }
  EXPECT_TRUE(b->asBoolean(u"bool"));
  EXPECT_EQ(b->asInteger(u"int"), -2147483647 - 1);
  EXPECT_EQ(b->asCardinal(u"card"), 4294967295u);
  EXPECT_EQ(b->asLargeInt(u"large"), -9223372036854775807LL - 1);
  EXPECT_EQ(b->asOID(u"oid"), 123456789012345LL);
  EXPECT_DOUBLE_EQ(b->asFloat(u"float"), -1.25e-7);
  EXPECT_EQ(b->asCurrency(u"cur").raw, -123456789);
  // The date is checked through its string form, where 9 milliseconds print as ".9".
  EXPECT_EQ(b->asString(u"date"), u"2019-4-19 13:5:7.9");
  EXPECT_EQ(b->asString(u"str"), u"a\"b;c:=\u00FF");
  EXPECT_EQ(b->asWideString(u"wide"), U("Trường Sa 🙂"));
  EXPECT_EQ(b->asText(U("TÊN TRƯỜNG")), u"");  // non-ASCII letters are not folded
  EXPECT_EQ(b->asText(U("tên trường")), U("Hoàng Sa \u20AC"));
  EXPECT_EQ(b->asVarName(u"var"), U("biến"));
  EXPECT_EQ(b->asByteArray(u"ba"), (RtcByteArray{0, 1, 0x22, 0x3B, 0xFF}));
  EXPECT_EQ(b->asByteStream(u"bs")->Bytes(), (RtcByteArray{0, 0x80, 'z'}));
  // A stream read from code starts at position 0.
  EXPECT_EQ(b->asByteStream(u"bs")->Position(), 0);
  EXPECT_EQ(b->asErrorCode(u"err"), -3);
  EXPECT_EQ(b->asErrorMessage(u"err"), U("lỗi"));
  EXPECT_EQ(b->asErrorData(u"err")->asRecord()->asString(u"s"), u"\x80");  // String content travels as its byte
  EXPECT_TRUE(b->isNull(u"nothing"));
  EXPECT_EQ(b->asArray(u"arr")->Count(), 3);
  EXPECT_TRUE(b->asArray(u"arr")->isNull(1));
  EXPECT_EQ(b->asArray(u"arr")->asRecord(0)->asText(u"x:y"), u"");
  TRtcDataSet* ds = b->asDataSet(U("bảng"));
  EXPECT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->FieldType(U("Mã")), ft_WideString);
  EXPECT_EQ(ds->FieldSize(U("Mã")), 20);
  EXPECT_TRUE(ds->FieldRequired(U("Mã")));
  EXPECT_EQ(ds->RowCount(), 3);
  // The middle row, never given values, comes back as no row at all.
  EXPECT_EQ(ds->RowAt(1), nullptr);
  ds->First();
  EXPECT_EQ(ds->asWideString(U("Mã")), U("Đà Nẵng"));
  EXPECT_EQ(b->asFunction(u"call")->FunctionName(), U("hàm"));
}

TEST(CodeRoundTrip, TextAndBytesFormsAgree) {
  const auto r = EveryType();
  TRtcValue holder;
  // One copy goes through the UTF-16 code form and one through the byte form. Each must write back
  // exactly what it was read from.
  holder.setAsCode(r->toCode());
  EXPECT_EQ(holder.asCode(), r->toCode());
  TRtcValue fromBytes;
  fromBytes.setAsCodeEx(r->toCodeEx());
  EXPECT_EQ(fromBytes.asCodeEx(), r->toCodeEx());
}

TEST(CodeRoundTrip, EmptyAndZeroValuesAreWrittenEmpty) {
  TRtcArray a;
  a.setAsString(0, u"");
  a.setAsText(1, u"");
  a.setAsWideString(2, u"");
  a.setAsByteArray(3, {});
  // An empty stream object and one made by NewByteStream both write "BS=;", the same as other
  // empty or zero values.
  a.SetObject(4, std::make_unique<TRtcByteStream>());
  a.NewByteStream(5);
  a.setAsInteger(6, 0);
  a.setAsFloat(7, 0);
  a.setAsCurrency(8, Currency{0});
  a.setAsDateTime(9, 0);
  a.setAsOID(10, 0);
  a.setAsBoolean(11, false);
  a.NewRecord(12);
  const std::string code = "AR=13;S=;T=;W=;BA=;BS=;BS=;I=;F=;C=;D=;O=;B=;RE=0;";
  EXPECT_EQ(Wire(a), code);
  EXPECT_EQ(Wire(TRtcValue::FromCode(code)), code);
  // The long empty forms "T=0\"\"" and "RE=;" are accepted and written back in the short form.
  EXPECT_EQ(Wire(TRtcValue::FromCode("AR=3;T=0\"\";BA=0\"\";RE=;")), "AR=3;T=;BA=;RE=0;");
}

TEST(CodeRoundTrip, ExtremeScalarsReadBackToTheirOwnCode) {
  TRtcArray a;
  const double floats[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           1.797693134862315e308, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(), 0.1, -1e-5, 123456789012345678.0,
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // Each value is appended at index Count(), so the array grows by one per call.
  for (double f : floats) a.setAsFloat(a.Count(), f);
  a.setAsCurrency(a.Count(), Currency{std::numeric_limits<std::int64_t>::max()});
  a.setAsCurrency(a.Count(), Currency{std::numeric_limits<std::int64_t>::min()});
  a.setAsDateTime(a.Count(), 2958465.99999999);  // 9999-12-31 23:59:59.999
  a.setAsDateTime(a.Count(), -693593.0);         // 0001-01-01
  a.setAsDateTime(a.Count(), 1e300);
  // The index is kept so this date can be looked up after reading.
  const int beforeDayZero = a.Count();
  a.setAsDateTime(beforeDayZero, -693593.75);  // 0001-01-01 18:00
  a.setAsCardinal(a.Count(), 0xFFFFFFFFu);
  const std::string code = Wire(a);
  // Infinity, NaN and out-of-range dates need only come back to their own code, whatever text the
  // writer chose for them.
  EXPECT_EQ(Wire(TRtcValue::FromCode(code)), code) << code;
  // The largest double and a negative fractional date must be reproduced exactly, not just written
  // alike.
  EXPECT_EQ(TRtcValue::FromCode(code)->asArray()->asFloat(0), std::numeric_limits<double>::max());
  EXPECT_EQ(TRtcValue::FromCode(code)->asArray()->asDateTime(beforeDayZero), -693593.75);
}

TEST(CodeRoundTrip, StringsOnTheWire) {
  TRtcArray a;
  a.setAsString(0, u"\u20AC\u1EC7");
  a.setAsText(1, u"\u20AC\u1EC7");
  a.setAsWideString(2, u"\u20AC\u1EC7");
  // A String keeps its UTF-16 units in the text form but is mapped to single bytes on the wire.
  // Text and WideString keep the full characters.
  EXPECT_EQ(a.asCodeEx(0), Bytes("S=2\"\x80?\";"));
  EXPECT_EQ(a.asCode(0), u"S=2\"\u20AC\u1EC7\";");
  auto back = TRtcValue::FromCode(Wire(a));
  // Read from bytes, the String holds the byte values as units, so 0x80 does not turn back into
  // the euro sign.
  EXPECT_EQ(back->asArray()->asString(0), u"\x80?");
  EXPECT_EQ(back->asArray()->asText(1), u"\u20AC\u1EC7");
  EXPECT_EQ(back->asArray()->asWideString(2), u"\u20AC\u1EC7");
  TRtcValue fromText;
  fromText.setAsCode(a.toCode());
  // Read from the text form instead, the String keeps the original characters.
  EXPECT_EQ(fromText.asArray()->asString(0), u"\u20AC\u1EC7");
  EXPECT_EQ(fromText.asArray()->asText(1), u"\u20AC\u1EC7");
  EXPECT_EQ(TRtcValue::FromCode("W=3\"a\0b\";"s)->asWideString(), u"a");  // odd byte dropped
}

TEST(CodeRoundTrip, ExceptionData) {
  TRtcValue v;
  v.setAsErrorMessage(u"m");
  v.setAsErrorCode(7);
  v.asErrorData()->setAsInteger(1);
  // The message and the attached value's code sit in one counted item, joined by the separator.
  // The count is "#7:m" (4) plus the separator (24) plus "I=1;" (4) = 32.
  const std::string code = "E=32\"#7:m\r\n\r\n--=:eRr.dAtA:=--\r\n\r\nI=1;\";";
  EXPECT_EQ(Wire(v), code);
  auto back = TRtcValue::FromCode(code);
  EXPECT_EQ(back->asErrorMessage(), u"m");
  EXPECT_EQ(back->asErrorData()->asInteger(), 1);
  // Unreadable data: no data, the separator and the rest appended to the message.
  auto bad = TRtcValue::FromCode("E=33\"#7:m\r\n\r\n--=:eRr.dAtA:=--\r\n\r\nI=1;x\";");
  EXPECT_EQ(bad->asErrorCode(), 7);
  EXPECT_EQ(bad->asErrorMessage(), u"m\r\n\r\n--=:eRr.dAtA:=--\r\n\r\nI=1;x");
  EXPECT_TRUE(static_cast<TRtcExceptionValue*>(bad->GetObject())->DataHolder() == nullptr ||
              bad->asErrorData()->isNull());
  // A null data holder writes no separator.
  TRtcValue empty;
  empty.setAsErrorMessage(u"q");
  // asErrorData creates an empty holder, yet the written code is only the message.
  empty.asErrorData();
  EXPECT_EQ(Wire(empty), "E=1\"q\";");
}

TEST(CodeRoundTrip, ByteStreamPositionIsKeptWhenWritten) {
  TRtcByteStream s;
  s.EnsureStream().Write("abc", 3);
  s.EnsureStream().setPosition(1);
  // Writing a stream sends all its bytes and leaves the read position where it was.
  EXPECT_EQ(Wire(s), "BS=3\"abc\";");
  EXPECT_EQ(s.Stream()->Position(), 1);
  int at = 0;
  // The third argument bounds nesting, as the depth tests show. Reading replaces the stream's
  // bytes and resets its position to 0.
  s.from_Code("BS=2\"xy\";", at, 1000);
  EXPECT_EQ(s.Stream()->Bytes(), (RtcByteArray{'x', 'y'}));
  EXPECT_EQ(s.Stream()->Position(), 0);
}

TEST(CodeRead, ScalarContentRules) {
  struct {
    const char* code;
    const char* text;  // asString of the value read, or "null"
  } cases[] = {
      {"B=yes;", "T"}, {"B=1;", "T"}, {"B=x;", "T"}, {"B=no;", "F"}, {"B=F;", "F"}, {"B=;", "F"},
      {"B=false;", "F"}, {"X=abc;", "null"}, {"I=;", "0"}, {"I=-5;", "-5"}, {"I=+5;", "5"},
      {"K=-1;", "4294967295"}, {"K=4294967297;", "1"}, {"L=;", "0"}, {"F=2.5;", "2.5"},
      {"F=1E20;", "1E20"}, {"F=-1.79769313486232E308;", "-1.79769313486232E308"}, {"C=1.23456;", "1.2346"}, {"D=2000-1-1;", "2000-1-1"},
      {"D=13:5:7.9;", "13:5:7.9"}, {"O=-7;", "-7"}, {"V=3\"v:=\";", "v:="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto v = TRtcValue::FromCode(c.code);
    EXPECT_EQ(v->isNull() ? std::string("null") : Utf16ToUtf8(v->asString()), c.text);
  }
}

struct ErrorCase {
  std::string code;
  std::string error;
};

TEST(CodeRead, ErrorTexts) {
  const ErrorCase cases[] = {
      {"", "ERtcInfo: Object type specifier not found."},
      {"I", "ERtcInfo: Object type specifier not found."},
      {"ABC=1;", "ERtcInfo: Unknown object type specifier at 1: ABC"},
      {"RE=1;a:Q=1;", "ERtcInfo: Unknown object type specifier at 8: Q"},
      {"ZZ=1;", "ERtcInfo: Unknown object type specifier at 1: ZZ"},
      {"=1;", "ERtcInfo: Unknown object type specifier at 1: "},
      {"I=1", "ERtcInfo: END-MARK missing."},
      {"I=x;", "EConvertError: 'x' is not a valid integer value"},
      {"I=2147483648;", "EConvertError: '2147483648' is not a valid integer value"},
      {"T=2\"ab\"", "ERtcInfo: Not enough data."},
      {"T=-2\"ab\";", "ERtcInfo: Not enough data."},
      {"T=4294967298\"ab\";", "ERtcInfo: Length value missing."},
      {"T=2\"abc\";", "ERtcInfo: String END-MARK missing."},
      {"T=2\"ab\"\";", "ERtcInfo: COMMAND END-MARK missing."},
      {"T=ab;", "ERtcInfo: String START-MARK missing."},
      {"AR=x;", "ERtcInfo: TRtcArray.from_Code(5): Field Count missing."},
      {"RE=99999999999;", "ERtcInfo: TRtcRecord.from_Code(15): Field Count missing."},
      {"RE=1;a", "ERtcInfo: NAME END-MARK missing."},
      {"FC=f;RE=x;", "ERtcInfo: TRtcRecord.from_Code(10): Field Count missing."},
      {"FC=f;", "ERtcInfo: No more data. Starting position beyond end-of-String."},
      {"DS=x;", "ERtcInfo: TRtcDataSet.from_Code(5): Field Count missing."},
      {"DS=1;a:I;", "ERtcInfo: MID-MARK missing."},
      {"DS=1;a:I,0;", "ERtcInfo: MID-MARK missing."},
      {"DS=1;a:I,0,F", "ERtcInfo: END-MARK missing."},
      {"DS=1;a:QQ,0,F;ROWS=0;", "ERtcInfo: Unknown Field Type specifier \"QQ\"."},
      {"DS=1;a:I,z,F;ROWS=0;", "EConvertError: 'z' is not a valid integer value"},
      {"DS=0;ROWS=y;", "ERtcInfo: TRtcDataSet.from_Code(12): Row Count missing."},
      {"DS=0;RE=0;", "ERtcInfo: End Mark not found."},
      {"DS=0;ROWX=0;", "ERtcInfo: Expected object type specifier not found."},
      {"DS=0;ROWS=1;I=1;", "ERtcInfo: TRtcDataSet.from_Code(12): Row 0 is not an array."},
      {"I=1;I=2;", "ERtcInfo: TRtcValue.FromCode @4: String contains more data than expected."},
      {"AR=1000000000;", "ERtcInfo: Object type specifier not found."},
      {"AR=2147483647;X=;", "ERtcInfo: Object type specifier not found."},
      {"AR=-5;", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.code);
    // ErrorOf yields "no error" when the call returns normally.
    EXPECT_EQ(ErrorOf([&] { TRtcValue::FromCode(c.code); }), c.error.empty() ? "no error" : c.error);
  }
  // ObjectFromCode also rejects trailing data, naming the offset where the extra data starts.
  EXPECT_EQ(ErrorOf([] { TRtcValueObject::ObjectFromCode("X=;B=;"); }),
            "ERtcInfo: TRtcValueObject.ObjectFromCode @3: String contains more data than expected.");
  // FromCode on TRtcDataSet accepts only a DS item, so a record is rejected.
  EXPECT_EQ(ErrorOf([] { TRtcDataSet::FromCode("RE=0;"); }),
            "ERtcInfo: Expected object type specifier not found.");
  EXPECT_EQ(ErrorOf([] { TRtcDataSet::FromCode("DS=0;ROWS=0;X=;"); }),
            "ERtcInfo: TRtcDataSet.FromCode @12: String contains more data than expected.");
}

TEST(CodeRead, EveryTruncatedPrefixFailsCleanly) {
  std::vector<std::string> codes;
  for (const Example& ex : WorkedExamples()) codes.push_back(ex.code);
  codes.push_back(Wire(*EveryType()));
  for (const std::string& code : codes) {
    // Every strict prefix of a valid code must fail with one of these two exception types. Any
    // other exception escapes and fails the test.
    for (std::size_t n = 0; n < code.size(); ++n) {
      const std::string prefix = code.substr(0, n);
      try {
        TRtcValue::FromCode(prefix);
        ADD_FAILURE() << "prefix read without error: " << prefix;
      } catch (const ERtcInfo&) {
      } catch (const EConvertError&) {
      }
    }
  }
}

TEST(CodeRead, StreamOfCodes) {
  const std::string body = "I=1;RE=0;X=;T=1\"z\";";
  int at = 0;
  std::vector<std::string> got;
  while (at < static_cast<int>(body.size())) got.push_back(Wire(TRtcValue::FromCode(body, at, 1000)));
  EXPECT_EQ(got, (std::vector<std::string>{"I=1;", "RE=0;", "X=;", "T=1\"z\";"}));
  // A failed read leaves at where it started, 4 here, so the caller can still see where the bad
  // value began.
  at = 4;
  EXPECT_THROW(TRtcValue::FromCode("I=1;RE=1;a:", at, 1000), ERtcInfo);
  EXPECT_EQ(at, 4);
}

std::string Nested(int levels) {
  // levels-1 records each hold one field "a" opening the next level, and the last is empty:
  // Nested(1) is "RE=0;".
  std::string code;
  for (int i = 0; i < levels - 1; ++i) code += "RE=1;a:";
  code += "RE=0;";
  return code;
}

TEST(CodeRead, NestingDepth) {
  // With the default limit 1001 levels read. The 1002nd record begins at 1001*7 = 7007, and the
  // error names that value and its start.
  EXPECT_NO_THROW(TRtcValue::FromCode(Nested(1001)));
  EXPECT_EQ(ErrorOf([] { TRtcValue::FromCode(Nested(1002)); }),
            "ERtcInfo: TRtcRecord.from_Code(7007): Exceeded max allowed Nesting Depth.");
  std::string arrays;
  for (int i = 0; i < 5000; ++i) arrays += "AR=1;";
  // Arrays hit the same limit: the 1002nd "AR=1;" begins at 1001*5 = 5005.
  EXPECT_EQ(ErrorOf([&] { TRtcValue::FromCode(arrays); }),
            "ERtcInfo: TRtcArray.from_Code(5005): Exceeded max allowed Nesting Depth.");
  int at = 0;
  // With limit 0 the dataset itself is read, but its row array, starting at offset 12, is one
  // level too deep.
  EXPECT_EQ(ErrorOf([&] { TRtcValue::FromCode("DS=0;ROWS=1;AR=0;", at, 0); }),
            "ERtcInfo: TRtcArray.from_Code(12): Exceeded max allowed Nesting Depth.");
  at = 0;
  // A limit of -1 rejects even the outermost value, at offset 0.
  EXPECT_EQ(ErrorOf([&] { TRtcValue::FromCode("FC=f;RE=0;", at, -1); }),
            "ERtcInfo: TRtcFunctionInfo.from_Code(0): Exceeded max allowed Nesting Depth.");
}

TEST(CodeRead, ExceptionsNestedInDataAreBounded) {
  // Each level wraps the previous one as its attached data: the heads of the
  // levels (outermost first), the innermost value, then the closing marks.
  std::vector<std::string> heads;
  std::size_t inner = 4;  // "I=1;"
  for (int i = 0; i < 3000; ++i) {
    // Each level's content is the one-byte message "m", the separator and the whole inner code.
    // The inner code of the next level is this head, the current inner code and the closing quote
    // and semicolon.
    const std::size_t content = 1 + code::kExceptionSeparator.size() + inner;
    heads.push_back("E=" + std::to_string(content) + "\"m" + std::string(code::kExceptionSeparator));
    inner = heads.back().size() + inner + 2;
  }
  std::string code;
  // Heads were built innermost first, so they are written in reverse to put the outermost first.
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) code += *it;
  code += "I=1;";
  for (std::size_t i = 0; i < heads.size(); ++i) code += "\";";
  // Reading does not throw here. The loop below follows each exception's data holder to count how
  // many levels were attached.
  auto v = TRtcValue::FromCode(code);
  int levels = 0;
  TRtcValueObject* o = v->GetObject();
  while (o && o->GetType() == rtc_Exception) {
    auto* e = static_cast<TRtcExceptionValue*>(o);
    ++levels;
    o = e->DataHolder() ? e->DataHolder()->GetObject() : nullptr;
  }
  // Of 3000 levels written, exactly 1001 come back as nested exceptions.
  EXPECT_EQ(levels, 1001);
}

TEST(CodeWrite, ChildFailuresNameTheirPlace) {
  TRtcDataSet ds;
  ds.SetField(u"a", ft_Integer);
  auto view = TRtcDataRow::CreateFromRtcDataSet(&ds);
  TRtcRecord r;
  r.setAsInteger(u"x", 1);
  r.SetObject(u"row", std::move(view));
  // A TRtcDataRow view cannot be written. The error is wrapped with its place: field index 1, as
  // "x" is field 0.
  EXPECT_EQ(ErrorOf([&] { r.toCodeEx(); }), "ERtcInfo: fld#1 ERtcInfo: to_Code method not available for TRtcDataRow");
  TRtcArray a;
  // ExtractObject moves the view out of the record into a new record at array index 1, where it is
  // field 0.
  a.NewRecord(1)->SetObject(u"row", r.ExtractObject(u"row"));
  EXPECT_EQ(ErrorOf([&] { a.toCode(); }),
            "ERtcInfo: idx#1 ERtcInfo: fld#0 ERtcInfo: to_Code method not available for TRtcDataRow");
}

TEST(CodeWrite, HolderAsCode) {
  TRtcValue v;
  // An empty holder writes as a null value.
  EXPECT_EQ(v.asCode(), u"X=;");
  v.setAutoCreate(true);
  v.setAsCode(u"RE=1;a:I=2;");
  // AutoCreate set on the holder is passed on to the record it reads.
  EXPECT_TRUE(v.asRecord()->AutoCreate());
  EXPECT_EQ(v.asRecord()->asInteger(u"a"), 2);
  EXPECT_EQ(v.asRecord()->asCode(u"a"), u"I=2;");
  // A missing field writes as null instead of failing.
  EXPECT_EQ(v.asRecord()->asCode(u"missing"), u"X=;");
  EXPECT_EQ(ErrorOf([&] { v.setAsCode(u"I=1;"); }),
            "ERtcInfo: Value already assigned. Set to NULL before assigning another value.");
  TRtcValue s;
  s.setAsInteger(5);
  // Code replaces the integer this holder already holds, and the holder takes the type of the code
  // it read.
  s.setAsCodeEx(Bytes("T=1\"q\";"));
  EXPECT_EQ(s.isType(), rtc_Text);
  TRtcRecord full;
  full.setAsInteger(u"a", 1);
  int at = 0;
  // Reading record code into a record that already has fields is refused rather than merged.
  EXPECT_EQ(ErrorOf([&] { full.from_Code("RE=0;", at, 10); }),
            "ERtcInfo: Can not merge Record data. TRtcRecord object is already in use.");
}

}  // namespace
}  // namespace vesk95
