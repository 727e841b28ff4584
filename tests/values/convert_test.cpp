// Tests of the scalar conversions: the reader matrix of every scalar class, the
// writers each class takes, text forms and parsers (numbers, dates, Booleans),
// rounding, the exception text and the variant mapping.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/text.h"
#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

// Converts UTF-16 to UTF-8 so that gtest compares and prints plain std::string. The expected
// tables below are written as UTF-8 escapes; for example, "\xc3\xa9" is é.
std::string S(std::u16string_view s) { return Utf16ToUtf8(s); }

// Runs a reader and renders its result, or the error it raised.
template <class F>
std::string Read(F&& f) {
  // Catches only Exception and renders it as "className: message", e.g. "EConvertError: Can not
  // convert ...". This matches the shape of the ErrorOf texts used elsewhere, so one expected
  // string works for both helpers. A throw of any other type escapes and fails the test.
  try {
    return f();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + Utf16ToUtf8(e.message());
  }
}

// Writes each byte in decimal followed by a comma: {0x41, 0xE9} gives "65,233,", and an empty
// array gives "". That is why the "Text empty" row expects an empty bytes column.
std::string Bytes(const RtcByteArray& b) {
  std::string r;
  for (std::uint8_t c : b) r += std::to_string(c) + ",";
  return r;
}

// Names only the variant kinds the reader matrix expects. Any other kind renders as "other", which
// matches no row, so an unexpected kind fails the variant check instead of passing unnoticed.
const char* KindName(TVarKind k) {
  switch (k) {
    case TVarKind::Null: return "Null";
    case TVarKind::Boolean: return "Boolean";
    case TVarKind::Integer: return "Integer";
    case TVarKind::LongWord: return "LongWord";
    case TVarKind::Int64: return "Int64";
    case TVarKind::Double: return "Double";
    case TVarKind::Currency: return "Currency";
    case TVarKind::Date: return "Date";
    case TVarKind::UString: return "UString";
    default: return "other";
  }
}

TDateTime Date(int y, int m, int d) { return RtcEncodeDate(y, m, d); }

// ---- Reader matrix ----------------------------------------------------------------

struct ReaderRow {
  // Each row names one scalar object and gives the expected rendering of every reader, either the
  // value text or the full error text. The name is also used as the SCOPED_TRACE label.
  const char* name;
  // A factory, so that each row reads a freshly built object.
  std::function<std::unique_ptr<TRtcSimpleValue>()> make;
  const char* boolean;
  const char* integer;
  const char* cardinal;
  const char* largeint;
  const char* flt;
  // The raw currency count in ten-thousandths: Boolean true reads as 1.0000, so the column holds
  // "10000".
  const char* currency;
  // The date reader's result is rendered through RtcFloatToText, so a successful read shows the
  // serial number (e.g. "2.9"), not a calendar text.
  const char* datetime;
  // One expectation shared by GetString, GetWideString and GetText, which must all agree for every
  // row.
  const char* text;
  // The rendering from Bytes, or the error text when the class has no byte form.
  const char* bytes;
  // Compared against KindName of GetVariant().kind.
  const char* variant;
};

std::unique_ptr<TRtcSimpleValue> Str(std::unique_ptr<TRtcSimpleValue> v, std::string_view text) {
  v->SetText(U(text));
  return v;
}

// Every scalar class is read through every reader. The expected cell is either the converted value
// or the exact error text, including the class name the message reports.
TEST(ReaderMatrix, EveryScalarClassReadsAsEveryType) {
  const std::string cannot = "EConvertError: Can not convert ";
  const std::vector<ReaderRow> rows = {
      {"Boolean true", [] { return std::make_unique<TRtcBooleanValue>(true); },
       "1", "1", "1", "1", "1", "10000", "EConvertError: Can not convert TRtcBooleanValue to TDateTime.", "T", "1,", "Boolean"},
      {"Boolean false", [] { return std::make_unique<TRtcBooleanValue>(false); },
       "0", "0", "0", "0", "0", "0", "EConvertError: Can not convert TRtcBooleanValue to TDateTime.", "F", "0,", "Boolean"},
      {"Integer -7", [] { return std::make_unique<TRtcIntegerValue>(-7); },
       "1", "-7", "4294967289", "-7", "-7", "-70000", "-7", "-7",
       "EConvertError: Can not convert TRtcIntegerValue to RtcByteArray.", "Integer"},
      {"Cardinal max", [] { return std::make_unique<TRtcCardinalValue>(4294967295u); },
       "1", "-1", "4294967295", "4294967295", "4294967295", "42949672950000", "4294967295", "4294967295",
       "EConvertError: Can not convert TRtcCardinalValue to RtcByteArray.", "LongWord"},
      {"LargeInt 2^32+5", [] { return std::make_unique<TRtcLargeIntValue>(4294967301LL); },
       "1", "5", "5", "4294967301", "4294967301", "42949673010000", "4294967301", "4294967301",
       "EConvertError: Can not convert TRtcLargeIntValue to RtcByteArray.", "Int64"},
      {"OID -1", [] { return std::make_unique<TRtcOIDValue>(-1); },
       "1", "-1", "4294967295", "-1", "-1", "-10000", "-1", "-1",
       "EConvertError: Can not convert TRtcOIDValue to RtcByteArray.", "Int64"},
      {"Float 2.5", [] { return std::make_unique<TRtcFloatValue>(2.5); },
       "1", "2", "2", "2", "2.5", "25000", "2.5", "2.5", "EConvertError: Can not convert TRtcFloatValue to RtcByteArray.", "Double"},
      {"Float 0", [] { return std::make_unique<TRtcFloatValue>(0.0); },
       "0", "0", "0", "0", "0", "0", "0", "0", "EConvertError: Can not convert TRtcFloatValue to RtcByteArray.", "Double"},
      {"Currency 3.5", [] { return std::make_unique<TRtcCurrencyValue>(Currency{35000}); },
       "1", "4", "4", "4", "3.5", "35000", "3.5", "3.5", "EConvertError: Can not convert TRtcCurrencyValue to RtcByteArray.", "Currency"},
      {"DateTime 2.9", [] { return std::make_unique<TRtcDateTimeValue>(2.9); },
       "1", "2", "2", "2", "2.9", "29000", "2.9", "1900-1-1 21:36:0.0",
       "EConvertError: Can not convert TRtcDateTimeValue to RtcByteArray.", "Date"},
      {"String 42", [] { return Str(std::make_unique<TRtcStringValue>(), "42"); },
       "1", "42", "42", "42", "42", "420000", "EConvertError: Invalid argument to date encode\r\nInvalid date format.", "42", "52,50,", "UString"},
      {"WideString 1.25", [] { return std::make_unique<TRtcWideStringValue>(u"1.25"); },
       "1", "EConvertError: '1.25' is not a valid integer value", "EConvertError: '1.25' is not a valid integer value",
       "EConvertError: '1.25' is not a valid integer value", "1.25", "12500",
       "EConvertError: Invalid DateTime format.\r\nInvalid date format.", "1.25", "49,46,50,53,", "UString"},
      {"Text empty", [] { return std::make_unique<TRtcTextValue>(u""); },
       "0", "0", "0", "0", "0", "0", "0", "", "", "UString"},
      {"Text é", [] { return std::make_unique<TRtcTextValue>(u"\u00e9"); },
       "1", "EConvertError: '\xc3\xa9' is not a valid integer value", "EConvertError: '\xc3\xa9' is not a valid integer value",
       "EConvertError: '\xc3\xa9' is not a valid integer value", "EConvertError: '\xc3\xa9' is not a valid floating point value",
       "EConvertError: '\xc3\xa9' is not a valid floating point value",
       "EConvertError: Invalid DateTime format.\r\nInvalid date format.", "\xc3\xa9", "195,169,", "UString"},
      {"VariableName v", [] { return std::make_unique<TRtcVariableName>(u"v\u00e9"); },
       "EConvertError: Can not convert TRtcVariableName to Boolean.", "EConvertError: Can not convert TRtcVariableName to Integer.",
       "EConvertError: Can not convert TRtcVariableName to Cardinal.", "EConvertError: Can not convert TRtcVariableName to LargeInt.",
       "EConvertError: Can not convert TRtcVariableName to Float.", "EConvertError: Can not convert TRtcVariableName to Currency.",
       "EConvertError: Can not convert TRtcVariableName to TDateTime.", "v\xc3\xa9", "118,195,169,", "UString"},
      {"ByteArray", [] { return std::make_unique<TRtcByteArray>(RtcByteArray{0x41, 0xE9}); },
       "EConvertError: Can not convert TRtcByteArray to Boolean.", "EConvertError: Can not convert TRtcByteArray to Integer.",
       "EConvertError: Can not convert TRtcByteArray to Cardinal.", "EConvertError: Can not convert TRtcByteArray to LargeInt.",
       "EConvertError: Can not convert TRtcByteArray to Float.", "EConvertError: Can not convert TRtcByteArray to Currency.",
       "EConvertError: Can not convert TRtcByteArray to TDateTime.", "A\xc3\xa9", "65,233,", "UString"},
      {"ByteStream", [] {
         // The stream is created by SetByteArray and holds the single byte 0x42, so it reads as
         // "B" and "66,".
         auto v = std::make_unique<TRtcByteStream>();
         v->SetByteArray(RtcByteArray{0x42});
         return v;
       },
       "EConvertError: Can not convert TRtcByteStream to Boolean.", "EConvertError: Can not convert TRtcByteStream to Integer.",
       "EConvertError: Can not convert TRtcByteStream to Cardinal.", "EConvertError: Can not convert TRtcByteStream to LargeInt.",
       "EConvertError: Can not convert TRtcByteStream to Float.", "EConvertError: Can not convert TRtcByteStream to Currency.",
       "EConvertError: Can not convert TRtcByteStream to TDateTime.", "B", "66,", "UString"},
      {"Exception #5:x", [] {
         // SetException parses "#5:..." into a code and a message. The text readers still give the
         // whole text back, as the row's text column shows.
         auto v = std::make_unique<TRtcExceptionValue>();
         v->SetException(u"#5:x\u00e9");
         return v;
       },
       "EConvertError: Can not convert TRtcExceptionValue to Boolean.", "EConvertError: Can not convert TRtcExceptionValue to Integer.",
       "EConvertError: Can not convert TRtcExceptionValue to Cardinal.", "EConvertError: Can not convert TRtcExceptionValue to LargeInt.",
       "EConvertError: Can not convert TRtcExceptionValue to Float.", "EConvertError: Can not convert TRtcExceptionValue to Currency.",
       "EConvertError: Can not convert TRtcExceptionValue to TDateTime.", "#5:x\xc3\xa9", "35,53,58,120,195,169,", "UString"},
  };
  // Every reader runs in turn on the same object built for the row.
  for (const ReaderRow& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = r.make();
    // Boolean renders as "1" or "0". Read turns any raised Exception into its "Class: message"
    // text, so failures compare as strings.
    EXPECT_EQ(Read([&] { return std::string(v->GetBoolean() ? "1" : "0"); }), r.boolean);
    EXPECT_EQ(Read([&] { return std::to_string(v->GetInteger()); }), r.integer);
    EXPECT_EQ(Read([&] { return std::to_string(v->GetCardinal()); }), r.cardinal);
    EXPECT_EQ(Read([&] { return std::to_string(v->GetLargeInt()); }), r.largeint);
    // GetOID has no column of its own. When the LargeInt read fails with a "Can not convert"
    // error, the OID read must fail with the class name and "to a TRtcObjectID.". Otherwise it
    // must give exactly the LargeInt text. So OID -1 gives "-1", and WideString "1.25" gives the
    // same "is not a valid integer value" error, because that text lacks the prefix.
    if (std::string(r.largeint).rfind("EConvertError: Can not convert", 0) == 0)
      EXPECT_EQ(Read([&] { return std::to_string(v->GetOID()); }),
                "EConvertError: Can not convert " + S(v->ClassName()) + " to a TRtcObjectID.");
    else
      EXPECT_EQ(Read([&] { return std::to_string(v->GetOID()); }), r.largeint);
    // Floats are rendered with the 15-digit text form, so Cardinal max shows "4294967295" and 2.5
    // shows "2.5".
    EXPECT_EQ(Read([&] { return S(RtcFloatToText(v->GetFloat())); }), r.flt);
    // Raw ten-thousandths: Currency 3.5 is 35000, and Integer -7 is -70000.
    EXPECT_EQ(Read([&] { return std::to_string(v->GetCurrency().raw); }), r.currency);
    // Uses the float text, not the date text. DateTime 2.9 therefore reads as "2.9", while its
    // text readers give "1900-1-1 21:36:0.0".
    EXPECT_EQ(Read([&] { return S(RtcFloatToText(v->GetDateTime())); }), r.datetime);
    EXPECT_EQ(Read([&] { return S(v->GetString()); }), r.text);
    EXPECT_EQ(Read([&] { return S(v->GetWideString()); }), r.text);
    EXPECT_EQ(Read([&] { return S(v->GetText()); }), r.text);
    // Classes with no byte form must raise. Texts give their encoded bytes, e.g. "42" gives
    // "52,50,".
    EXPECT_EQ(Read([&] { return Bytes(v->GetByteArray()); }), r.bytes);
    // EXPECT_STREQ compares the characters, since both sides are C strings rather than pointers to
    // one table.
    EXPECT_STREQ(KindName(v->GetVariant().kind), r.variant);
  }
}

// An Integer value refuses the stream, variable-name and exception-part readers, each with its own
// target name in the message. The linked-object reader fails for a different reason.
TEST(ReaderMatrix, OnlyTheirOwnClassesHaveStreamsNamesAndErrorParts) {
  TRtcIntegerValue i(1);
  EXPECT_EQ(ErrorOf([&] { i.GetByteStream(); }), "EConvertError: Can not convert TRtcIntegerValue to TStream.");
  EXPECT_EQ(ErrorOf([&] { i.GetVarName(); }), "EConvertError: Can not convert TRtcIntegerValue to TRtcVariableName.");
  EXPECT_EQ(ErrorOf([&] { i.GetException(); }), "EConvertError: Can not convert TRtcIntegerValue to TRtcExceptionValue.");
  EXPECT_EQ(ErrorOf([&] { i.GetErrorCode(); }), "EConvertError: Can not convert TRtcIntegerValue to TRtcExceptionValue.Code.");
  EXPECT_EQ(ErrorOf([&] { i.GetErrorMessage(); }),
            "EConvertError: Can not convert TRtcIntegerValue to TRtcExceptionValue.Message.");
  EXPECT_EQ(ErrorOf([&] { i.GetErrorData(); }), "EConvertError: Can not convert TRtcIntegerValue to TRtcExceptionValue.Data.");
  // This error comes from there being no active object manager, not from a conversion, so its
  // class is ERtcObjectLinks.
  EXPECT_EQ(ErrorOf([&] { i.GetLinkedObject(); }), "ERtcObjectLinks: No active Object Manager.");

  TRtcByteStream bs;
  // Stream() only looks: it is nullptr until something creates the stream.
  EXPECT_EQ(bs.Stream(), nullptr);
  // GetByteStream creates an empty stream on first use. Later Stream() calls return that same
  // pointer.
  TMemoryStream* s = bs.GetByteStream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, bs.Stream());
  EXPECT_EQ(s->Size(), 0);
}

TEST(Rounding, FloatsRoundToEvenDatesTruncateCurrencyRoundsToEven) {
  // floatInt rounds half to even (2.5 to 2, 3.5 to 4, -3.5 to -4). dateInt truncates toward zero
  // (2.9 to 2, -2.9 to -2), so the two classes differ on every fractional case except 0.4999.
  struct Case { double v; std::int32_t floatInt; std::int32_t dateInt; } cases[] = {
      {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -2}, {-3.5, -4, -3}, {2.9, 3, 2}, {-2.9, -3, -2}, {0.4999, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    // The float reader rounds to nearest with ties to even.
    EXPECT_EQ(TRtcFloatValue(c.v).GetInteger(), c.floatInt);
    // The date reader drops the fraction, keeping the whole day.
    EXPECT_EQ(TRtcDateTimeValue(c.v).GetInteger(), c.dateInt);
  }
  // raw is in ten-thousandths; whole is the LargeInt read, which rounds ties to even. 25000 is 2.5
  // and gives 2, 35000 gives 4, and 15000 (1.5) gives 2. 25001 is just over half and gives 3.
  // -24999 is under half and gives -2. 5000 (0.5) gives 0.
  struct CurrCase { std::int64_t raw; std::int64_t whole; } curr[] = {
      {25000, 2}, {35000, 4}, {-25000, -2}, {-35000, -4}, {25001, 3}, {-24999, -2}, {5000, 0}, {15000, 2}};
  for (const CurrCase& c : curr) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(TRtcCurrencyValue(Currency{c.raw}).GetLargeInt(), c.whole);
  }
  // Floats to currency: 4 decimals, ties to even.
  EXPECT_EQ(TRtcFloatValue(1.23456).GetCurrency().raw, 12346);
  // 0.5 is exact in binary, so it becomes exactly 5000 ten-thousandths with no rounding.
  EXPECT_EQ(TRtcFloatValue(0.5).GetCurrency().raw, 5000);
  // -0.015625 is -156.25 ten-thousandths. That is not a tie, so it rounds to the nearest, -156.
  EXPECT_EQ(TRtcFloatValue(-0.015625).GetCurrency().raw, -156);
  // Integer readers of floats keep the low 32 bits of the rounded value.
  EXPECT_EQ(TRtcFloatValue(4294967301.0).GetInteger(), 5);
  // 4294967301 is 2 to the 32nd plus 5. GetInteger keeps the low 32 bits (5), while GetLargeInt
  // keeps the whole value.
  EXPECT_EQ(TRtcFloatValue(4294967301.0).GetLargeInt(), 4294967301LL);
  // 1e300 is beyond the 64-bit range, so the read raises instead of wrapping.
  EXPECT_EQ(ErrorOf([] { TRtcFloatValue(1e300).GetLargeInt(); }), "EConvertError: Can not convert TRtcFloatValue to LargeInt.");
  // NaN has no integer value, so the Integer reader raises.
  EXPECT_EQ(ErrorOf([] { TRtcFloatValue(NAN).GetInteger(); }), "EConvertError: Can not convert TRtcFloatValue to Integer.");
}

// ---- Writers ------------------------------------------------------------------------

TEST(Writers, EachClassTakesOnlyItsWriters) {
  // SetCardinal stores the same 32 bits: 4294967295 becomes -1.
  TRtcIntegerValue i;
  i.SetCardinal(4294967295u);
  EXPECT_EQ(i.value(), -1);
  // 4294967301 is 2 to the 32nd plus 5, and only the low 32 bits (5) are kept.
  i.SetLargeInt(4294967301LL);
  EXPECT_EQ(i.value(), 5);
  TRtcCardinalValue k;
  // The same 32 bits read unsigned: -1 becomes 4294967295.
  k.SetInteger(-1);
  EXPECT_EQ(k.value(), 4294967295u);
  // -4294967295 is one more than minus 2 to the 32nd, so its low 32 bits read as 1.
  k.SetLargeInt(-4294967295LL);
  EXPECT_EQ(k.value(), 1u);
  TRtcLargeIntValue l;
  l.SetInteger(-1);
  EXPECT_EQ(l.value(), -1);
  // The unsigned value is widened as it stands, 4294967295, not -1.
  l.SetCardinal(4294967295u);
  EXPECT_EQ(l.value(), 4294967295LL);
  TRtcOIDValue o;
  o.SetOID(77);
  EXPECT_EQ(o.value(), 77);
  // An OID value takes both SetOID and SetInteger.
  o.SetInteger(-2);
  EXPECT_EQ(o.value(), -2);

  // The expected text for SetOID on a LargeInt names Integer as the source.
  EXPECT_EQ(ErrorOf([&] { l.SetOID(1); }), "EConvertError: Can not convert Integer to TRtcLargeIntValue.");
  // Writer errors read "Can not convert <source> to <this class>", the reverse of the reader
  // messages.
  EXPECT_EQ(ErrorOf([&] { i.SetBoolean(true); }), "EConvertError: Can not convert Boolean to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetFloat(1); }), "EConvertError: Can not convert Float to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetCurrency({}); }), "EConvertError: Can not convert Currency to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetDateTime(1); }), "EConvertError: Can not convert TDateTime to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetString(u"1"); }), "EConvertError: Can not convert String to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetException(u"x"); }), "EConvertError: Can not convert TRtcExceptionValue to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetErrorCode(1); }),
            "EConvertError: Can not convert TRtcExceptionValue.Code to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetErrorMessage(u"m"); }),
            "EConvertError: Can not convert TRtcExceptionValue.Message to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetErrorData(nullptr); }),
            "EConvertError: Can not convert TRtcExceptionValue.Data to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetVarName(u"v"); }), "EConvertError: Can not convert TRtcVariableName to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetByteArray({}); }), "EConvertError: Can not convert RtcByteArray to TRtcIntegerValue.");
  EXPECT_EQ(ErrorOf([&] { i.SetByteStream(nullptr); }), "EConvertError: Can not convert TStream to TRtcIntegerValue.");
  // Each class refuses writers of other kinds, e.g. Boolean refuses Integer and Float refuses
  // Currency.
  EXPECT_EQ(ErrorOf([&] { TRtcBooleanValue().SetInteger(1); }), "EConvertError: Can not convert Integer to TRtcBooleanValue.");
  EXPECT_EQ(ErrorOf([&] { TRtcFloatValue().SetCurrency({}); }), "EConvertError: Can not convert Currency to TRtcFloatValue.");
  EXPECT_EQ(i.value(), 5);  // unchanged by the failed writers
}

TEST(Writers, TextClassesConvertBetweenUtf8AndUnits) {
  // Non-ASCII text, so that the UTF-8 bytes and the UTF-16 units differ in count.
  const std::u16string viet = U("Mật khẩu");
  TRtcStringValue s;
  s.SetText(viet);  // the UTF-8 bytes, one code unit each
  const std::string utf8 = S(viet);
  // One unit per UTF-8 byte, so the size equals the byte count, not the character count.
  ASSERT_EQ(s.value().size(), utf8.size());
  for (std::size_t k = 0; k < utf8.size(); ++k) EXPECT_EQ(s.value()[k], static_cast<unsigned char>(utf8[k]));
  EXPECT_EQ(s.GetText(), s.value());  // the text reader gives the units as they are

  TRtcWideStringValue w;
  w.SetString(s.value());  // decodes the UTF-8 units
  // SetString on a WideString decodes the UTF-8 units back to the original characters.
  EXPECT_EQ(w.value(), viet);
  w.SetText(u"t");
  EXPECT_EQ(w.value(), u"t");

  TRtcTextValue t;
  // Text decodes a String's UTF-8 units in the same way.
  t.SetString(s.value());
  EXPECT_EQ(t.value(), viet);
  // SetByteArray on Text decodes the bytes as UTF-8.
  t.SetByteArray(RtcByteArray(utf8.begin(), utf8.end()));
  EXPECT_EQ(t.value(), viet);
  t.SetWideString(u"w");
  EXPECT_EQ(t.value(), u"w");
  EXPECT_EQ(ErrorOf([&] { w.SetByteArray({}); }), "EConvertError: Can not convert RtcByteArray to TRtcWideStringValue.");

  // A String reads as bytes through the 1252 mapping; other texts as UTF-8.
  TRtcStringValue euro(u"\u20ac\u4e00");
  // The euro sign maps to the single byte 0x80. U+4E00 has no byte in the mapping and becomes '?'.
  EXPECT_EQ(euro.GetByteArray(), (RtcByteArray{0x80, '?'}));
  // A Text value gives the three UTF-8 bytes of the euro sign instead.
  EXPECT_EQ(TRtcTextValue(u"\u20ac").GetByteArray(), (RtcByteArray{0xE2, 0x82, 0xAC}));
}

TEST(Writers, ByteStreamsCopyContentAndPosition) {
  TRtcByteStream bs;
  // SetByteArray creates the stream positioned at its start.
  bs.SetByteArray({1, 2, 3});
  ASSERT_NE(bs.Stream(), nullptr);
  EXPECT_EQ(bs.Stream()->Position(), 0);
  // An empty array drops the stream altogether instead of keeping an empty one.
  bs.SetByteArray({});
  EXPECT_EQ(bs.Stream(), nullptr);

  TMemoryStream other;
  // Four bytes are written, then the position is set to 1, to check that both content and position
  // are copied.
  other.Write("abcd", 4);
  other.setPosition(1);
  bs.SetByteStream(&other);
  // GetString reads the whole content, whatever the stream's position.
  EXPECT_EQ(bs.GetString(), u"abcd");
  EXPECT_EQ(bs.Stream()->Position(), 1);
  // The source stream's position is left as it was.
  EXPECT_EQ(other.Position(), 1);

  auto copy = bs.copyOf();
  auto* c = dynamic_cast<TRtcByteStream*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetString(), u"abcd");
  EXPECT_EQ(c->Stream()->Position(), 1);
  EXPECT_NE(c->Stream(), bs.Stream());

  // A null stream clears the held stream.
  bs.SetByteStream(nullptr);
  EXPECT_EQ(bs.Stream(), nullptr);
  TRtcByteArray ba({9});
  // SetNull on a byte array empties its value.
  ba.SetNull(true);
  EXPECT_TRUE(ba.value().empty());
}

TEST(Writers, SetNullResetsEveryClass) {
  TRtcExceptionValue e;
  e.SetException(u"#7:m");
  e.GetErrorData()->setAsInteger(1);
  // Resets the code to 0, the message to empty and frees the data holder.
  e.SetNull(true);
  EXPECT_EQ(e.ErrorCode(), 0);
  EXPECT_EQ(e.ErrorMessage(), u"");
  EXPECT_EQ(e.DataHolder(), nullptr);
  TRtcFloatValue f(1.5);
  // SetNull(false) leaves the value as it was.
  f.SetNull(false);
  EXPECT_EQ(f.value(), 1.5);
  // A float goes back to 0.
  f.SetNull(true);
  EXPECT_EQ(f.value(), 0);
  TRtcTextValue t(u"x");
  // A text goes back to empty.
  t.SetNull(true);
  EXPECT_EQ(t.value(), u"");
}

// ---- Text forms ---------------------------------------------------------------------

TEST(TextForms, Floats) {
  // 15 significant digits with trailing zeros dropped. 123456789012345 (15 digits) stays plain,
  // but 1234567890123456 becomes "1.23456789012346E15". 999999999999999.9 rounds up to "1E15".
  // 0.1+0.2 prints "0.3" after rounding. 0.00001 stays plain while 1.5E-6 uses an exponent. The
  // exponent has no plus sign, and infinities and NaN print as INF and NAN.
  struct Case { double v; const char* text; } cases[] = {
      {0, "0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {100, "100"}, {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"}, {123456789012345.0, "123456789012345"}, {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"}, {1.5e-6, "1.5E-6"}, {0.00001, "0.00001"}, {0.000012345, "0.000012345"}, {-1e-300, "-1E-300"},
      {999999999999999.9, "1E15"}, {0.1 + 0.2, "0.3"}, {1.7976931348623157e308, "1.79769313486232E308"},
      {INFINITY, "INF"}, {-INFINITY, "-INF"}, {NAN, "NAN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The UTF-16 text form.
    EXPECT_EQ(S(RtcFloatToText(c.v)), c.text);
    std::string bytes;
    // The byte appender must produce the very same text.
    AppendRtcFloat(bytes, c.v);
    EXPECT_EQ(bytes, c.text);
  }
}

// The text keeps 15 significant digits rounded to nearest, ties to even: it
// must name the same number as the C library's exact "%.14e" over the whole
// range, the powers of ten where the exponent changes and exact ties.
TEST(TextForms, FloatsKeepFifteenDigitsRoundedToNearest) {
  // Hand-picked values next to 15-digit ties: 123456789012345.5 should round up to ...346 and
  // 123456789012344.5 should stay at ...344 under ties to even. Others sit where rounding carries
  // into the next power of ten, such as 99999999999999.95.
  std::vector<double> values = {123456789012345.5, 123456789012344.5, 0.5, 1.0 / 1024, 4503599627370.4961,
                                99999999999999.95, 0.000099999999999999995};
  // Each power of ten from 1E-7 to 1E17, plus the doubles just below and just above it, where the
  // exponent in the text changes.
  for (int e = -7; e <= 17; ++e) {
    const double p = std::pow(10.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  // A fixed seed, so every run checks the same values.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  // A xorshift step giving a repeatable sequence of 64-bit numbers.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    // The top 53 bits divided by 2 to the 53rd give a unit fraction in [0, 1).
    const double unit = static_cast<double>(next() >> 11) / 9007199254740992.0;
    // Scales the fraction by 2 raised to an exponent from -30 to 49.
    values.push_back(std::ldexp(unit, static_cast<int>(next() % 80) - 30));  // 1E-18 .. 1E15
    // Multiples of 1/997 below about 1003, which are mostly inexact in binary.
    values.push_back(static_cast<double>(next() % 1000000) / 997.0);
    // Dividing by 64 leaves exact binary fractions up to about 1.56E15, many of which fall on a
    // tie at the fifteenth digit.
    values.push_back(static_cast<double>(next() % 100000000000000000ULL) / 64.0);  // halves and quarters
  }
  for (double v : values) {
    // Each value is checked with both signs, so the rounding of negatives is covered too.
    for (double signed_v : {v, -v}) {
      char ref[40];
      // "%.14e" prints one digit before the point and 14 after, which is 15 significant digits
      // rounded by the C library.
      std::snprintf(ref, sizeof ref, "%.14e", signed_v);
      const std::string text = S(RtcFloatToText(signed_v));
      // Compares the numbers the two texts name, not the texts. The formats differ ("E15" against
      // "e+15", plain against exponent form). ASSERT stops at the first mismatch.
      ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(ref, nullptr)) << text << " vs " << ref;
      // Only digits, sign, point and "E" may appear: no "e+" and no locale separator.
      ASSERT_EQ(text.find_first_not_of("-0123456789.E"), std::string::npos) << text;
    }
  }
}

TEST(TextForms, CurrencyHasAtMostFourDecimals) {
  // raw is in ten-thousandths. Trailing zeros are dropped (125000 gives "12.5", 70000 gives "7"),
  // and small values keep their leading zeros (-1 gives "-0.0001"). Both 64-bit extremes print in
  // full.
  struct Case { std::int64_t raw; const char* text; } cases[] = {
      {0, "0"}, {125000, "12.5"}, {-1, "-0.0001"}, {70000, "7"}, {12345678, "1234.5678"}, {-10, "-0.001"},
      {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(RtcCurrencyToText(Currency{c.raw})), c.text);
    // Each text parses back to the exact raw count it came from.
    EXPECT_EQ(RtcTextToCurrency(std::string_view(c.text)).raw, c.raw);
  }
}

TEST(TextForms, DateTimes) {
  // 13:05:07 and 9 milliseconds. The text drops leading zeros, so it prints as "13:5:7.9".
  const TDateTime t = RtcEncodeTime(13, 5, 7, 9);
  // 0 prints as empty. A whole day prints only its date, and 0.5 adds "12:0:0.0". For -1.25, day
  // -1 is 1899-12-29 and the quarter day reads as 6:00. 0.99999999999 rounds up to the next
  // midnight and prints only "1899-12-31". -0.25 has day 0 and prints only its time. 1e11 prints
  // as empty.
  struct Case { TDateTime v; const char* text; } cases[] = {
      {0, ""}, {t, "13:5:7.9"}, {Date(2019, 4, 19) + t, "2019-4-19 13:5:7.9"}, {Date(2000, 1, 1), "2000-1-1"},
      {1, "1899-12-31"}, {25569, "1970-1-1"}, {Date(9999, 12, 31) + RtcEncodeTime(23, 59, 59, 999), "9999-12-31 23:59:59.999"},
      {Date(2024, 2, 29) + 0.5, "2024-2-29 12:0:0.0"}, {-1.25, "1899-12-29 6:0:0.0"}, {0.99999999999, "1899-12-31"},
      // Before 1899-12-30 the time of day counts backwards from the (negative) day;
      // rounding up at 23:59:59.9999 reaches the midnight after it, not a day earlier.
      {-1.99999999999, ""}, {-2.99999999999, "1899-12-29"}, {-2.5, "1899-12-28 12:0:0.0"},
      {Date(1, 1, 1) - RtcEncodeTime(23, 59, 59, 999), "1-1-1 23:59:59.999"}, {-0.25, "6:0:0.0"},
      {Date(9999, 12, 31) + 0.999999999, "9999-12-31 23:59:59.999"}, {1e11, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(RtcDateTimeToText(c.v)), c.text);
  }
  // Negative, far-past and ordinary values all parse back to the same double from their text.
  for (TDateTime v : {-1.25, -2.5, Date(1, 1, 1) - RtcEncodeTime(23, 59, 59, 999), Date(2019, 4, 19) + t}) {
    SCOPED_TRACE(v);
    EXPECT_DOUBLE_EQ(RtcTextToDateTime(RtcDateTimeToText(v)), v);
  }
  // The serial origin: 1899-12-30 is day 0.
  EXPECT_EQ(Date(1899, 12, 30), 0);
  EXPECT_EQ(Date(1970, 1, 1), 25569);
}

TEST(TextForms, IntegersAndBooleans) {
  // The 64-bit minimum prints in full, including its sign.
  EXPECT_EQ(RtcIntToText(-9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(RtcUIntToText(18446744073709551615ULL), u"18446744073709551615");
  // Booleans print as the single letters T and F.
  EXPECT_EQ(TRtcBooleanValue(true).GetString(), u"T");
  EXPECT_EQ(TRtcBooleanValue(false).GetText(), u"F");
}

// ---- Parsers ------------------------------------------------------------------------

TEST(Parsers, Boolean) {
  // The false texts are empty, "0", F or N, and FALSE or NO in any case. Anything else is true, so
  // " 0", "FALSE " and "NON" all count as true because only whole matches are false.
  for (const char* f : {"", "0", "F", "f", "N", "n", "FALSE", "false", "FaLsE", "NO", "No", "no"}) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(RtcTextToBoolean(std::string_view(f)));
    // The UTF-16 overload must agree with the byte overload.
    EXPECT_FALSE(RtcTextToBoolean(U(f)));
  }
  for (const char* t : {"1", "T", "yes", "x", "TRUE", "2", " 0", "FALSE ", "NON", "\xc3\xb1"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(RtcTextToBoolean(std::string_view(t)));
    EXPECT_TRUE(RtcTextToBoolean(U(t)));
  }
}

TEST(Parsers, Integers) {
  // Empty text parses as 0, not as an error.
  EXPECT_EQ(RtcTextToInt32(u""), 0);
  EXPECT_EQ(RtcTextToInt32(u"-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(RtcTextToInt32(u"+17"), 17);
  // Surrounding spaces are accepted by the byte overload.
  EXPECT_EQ(RtcTextToInt32(std::string_view(" 5 ")), 5);
  EXPECT_EQ(RtcTextToInt64(u"9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Out-of-range values, decimals, hex, doubled signs, exponents and a bare sign are all refused.
  // The message quotes the text as given.
  for (const char* bad : {"2147483648", "1.0", "0x10", "abc", "--1", "+-1", "1e3", "+", "-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { RtcTextToInt32(U(bad)); }), std::string("EConvertError: '") + bad + "' is not a valid integer value");
  }
  EXPECT_EQ(ErrorOf([] { RtcTextToInt64(u"9223372036854775808"); }),
            "EConvertError: '9223372036854775808' is not a valid integer value");
  // Cardinal reads a 64-bit number and keeps its low 32 bits.
  EXPECT_EQ(TRtcStringValue(u"4294967301").GetCardinal(), 5u);
  // The same text that Cardinal wraps to 5 is refused by the Integer reader, which raises instead
  // of wrapping.
  EXPECT_EQ(ErrorOf([] { TRtcStringValue(u"4294967301").GetInteger(); }),
            "EConvertError: '4294967301' is not a valid integer value");
}

TEST(Parsers, FloatsAreExactAndIgnoreTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where installed; harmless otherwise
  // Parsing uses '.' as the decimal point whatever the locale, so "0.1" gives exactly 0.1.
  EXPECT_EQ(RtcTextToFloat(u"0.1"), 0.1);
  EXPECT_EQ(TRtcStringValue(u"0.1").GetFloat(), 0.1);
  // Printing also keeps '.' under a comma locale.
  EXPECT_EQ(TRtcFloatValue(0.1).GetString(), u"0.1");
  // Restores the saved locale so that later tests see the one they started with.
  std::setlocale(LC_NUMERIC, saved.c_str());

  // Empty text parses as 0.
  EXPECT_EQ(RtcTextToFloat(u""), 0);
  EXPECT_EQ(RtcTextToFloat(u"+1.5E3"), 1500);
  EXPECT_EQ(RtcTextToFloat(u"-.5"), -0.5);
  EXPECT_EQ(RtcTextToFloat(u"1e-400"), 0);
  // "INF" is accepted and gives an infinity.
  EXPECT_TRUE(std::isinf(RtcTextToFloat(u"INF")));
  for (double v : {0.1, 1.0 / 3, 123456.789, 1e-5, 5e-324, 1.7e308, -2.2250738585072014e-308}) {
    SCOPED_TRACE(v);
    // 15 digits do not always round-trip; the text form must at least parse back close.
    const double back = RtcTextToFloat(RtcFloatToText(v));
    // The tolerance is relative. For 5e-324 it underflows to 0, so that value must parse back
    // exactly.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
  }
  // Comma decimals, missing or doubled parts, overflow and hex floats are all refused with the
  // floating point message.
  for (const char* bad : {"1,5", "abc", "1e", "1.2.3", "e5", ".", "1e400", "0x1p3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { RtcTextToFloat(U(bad)); }), std::string("EConvertError: '") + bad + "' is not a valid floating point value");
  }
}

TEST(Parsers, CurrencyIsExactWithTiesToEven) {
  // Parsed exactly into ten-thousandths with ties to even. "0.00005" is 0.5 and gives 0, "0.00015"
  // is 1.5 and gives 2, "0.000051" is over half and gives 1, and "-0.00025" is -2.5 and gives -2.
  // Exponents are taken, and the maximum parses exactly.
  struct Case { const char* text; std::int64_t raw; } cases[] = {
      {"", 0}, {"1", 10000}, {"-1.5", -15000}, {"0.00005", 0}, {"0.00015", 2}, {"0.000051", 1}, {"1.23456", 12346},
      {"-0.00025", -2}, {"1e2", 1000000}, {"12.5E-1", 12500}, {".0001", 1}, {"0.00000000000000000001", 0},
      {"922337203685477.5807", std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RtcTextToCurrency(U(c.text)).raw, c.raw);
  }
  // One unit above the maximum, overflow by exponent, a comma or INF is each refused, with the
  // floating point wording.
  for (const char* bad : {"922337203685477.5808", "1e20", "x", "1,5", "INF"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { RtcTextToCurrency(U(bad)); }), std::string("EConvertError: '") + bad + "' is not a valid floating point value");
  }
}

TEST(Parsers, DateTimeFields) {
  const TDateTime t = RtcEncodeTime(13, 5, 7, 9);
  // Dashes or slashes, padded or unpadded fields, an ISO "T" with an offset, compact digits, time
  // alone and a double space are all accepted. Both offsets give the same value, so the offset
  // does not shift the time. "20190419T130507" yields only the date, and "7.1234" keeps 123 ms.
  struct Case { const char* text; TDateTime v; } cases[] = {
      {"", 0},
      {"2019-4-19 13:5:7.9", Date(2019, 4, 19) + t},
      {"2019-04-19 13:05:07.009", Date(2019, 4, 19) + t},
      {"2019-04-19T13:05:07.009+02:00", Date(2019, 4, 19) + t},
      {"2019-04-19T13:05:07.009-05:00", Date(2019, 4, 19) + t},
      {"2019/4/19 13:5:7", Date(2019, 4, 19) + RtcEncodeTime(13, 5, 7, 0)},
      {"20190419", Date(2019, 4, 19)},
      {"20190419T130507", Date(2019, 4, 19)},
      {"2000-1-1", Date(2000, 1, 1)},
      {"13:5:7.9", t},
      {"13:5", RtcEncodeTime(13, 5, 0, 0)},
      {"13:5:7.1234", RtcEncodeTime(13, 5, 7, 123)},
      {"2019-4-19  13:5:7.9", Date(2019, 4, 19) + t},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(RtcTextToDateTime(U(c.text)), c.v);
    // The byte overload must parse to the same value.
    EXPECT_DOUBLE_EQ(RtcTextToDateTime(std::string_view(c.text)), c.v);
  }
  // The written form reads back exactly at millisecond precision.
  const TDateTime v = Date(2021, 12, 31) + RtcEncodeTime(23, 59, 58, 7);
  // A value written as text parses back to the same double at millisecond precision.
  EXPECT_DOUBLE_EQ(RtcTextToDateTime(RtcDateTimeToText(v)), v);

  // An out-of-range month or day fails in the date encode, hour 25 fails in the time encode, and
  // non-numeric text fails the format check. Each message ends with "Invalid date format.".
  struct Bad { const char* text; const char* error; } bad[] = {
      {"2019-13-1", "EConvertError: Invalid argument to date encode\r\nInvalid date format."},
      {"2019-2-30", "EConvertError: Invalid argument to date encode\r\nInvalid date format."},
      {"2019-x-1", "EConvertError: Invalid DateTime format.\r\nInvalid date format."},
      {"2019--1", "EConvertError: Invalid DateTime format.\r\nInvalid date format."},
      {"25:0:0", "EConvertError: Invalid argument to time encode\r\nInvalid date format."},
      {"abc", "EConvertError: Invalid DateTime format.\r\nInvalid date format."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(ErrorOf([&] { RtcTextToDateTime(U(b.text)); }), b.error);
  }
}

// ---- Exception text -------------------------------------------------------------------

TEST(ExceptionText, SplitsCodeAndMessage) {
  // A code is split off only when "#" is followed by a number and then ':' or the end. "#40a:x",
  // "#:x" and "#abc" stay whole messages, and "#12" gives code 12 with an empty message.
  // "#99999999999:x" and "#--1:x" drop the prefix from the message but keep code 0.
  struct Case { const char* text; std::int64_t code; const char* message; } cases[] = {
      {"", 0, ""},
      {"plain", 0, "plain"},
      {"#404:Not found", 404, "Not found"},
      {"#-32700:bad:code", -32700, "bad:code"},
      {"#+5:x", 5, "x"},
      {"#40a:x", 0, "#40a:x"},
      {"#:x", 0, "#:x"},
      {"#", 0, "#"},
      {"#12", 12, ""},
      {"#abc", 0, "#abc"},
      {"#99999999999:x", 0, "x"},
      {"#--1:x", 0, "x"},
      {"#5:", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TRtcExceptionValue e;
    e.SetException(U(c.text));
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(S(e.GetErrorMessage()), c.message);
  }
  TRtcExceptionValue e;
  e.SetException(u"#404:Not found");
  // GetException rebuilds the original text from the code and the message.
  EXPECT_EQ(e.GetException(), u"#404:Not found");
  // With code 0 the "#0:" prefix is left out, so only the message remains.
  e.SetErrorCode(0);
  EXPECT_EQ(e.GetException(), u"Not found");
  e.SetErrorCode(-1);
  e.SetErrorMessage(U("Mật khẩu không đúng"));
  // A negative code is written with its sign, and the message keeps its non-ASCII text.
  EXPECT_EQ(e.GetText(), U("#-1:Mật khẩu không đúng"));
}

TEST(ExceptionText, ErrorDataIsCreatedOnFirstUseAndCopiedOnWrite) {
  TRtcExceptionValue e;
  // DataHolder only looks, so it stays null until GetErrorData creates the holder.
  EXPECT_EQ(e.DataHolder(), nullptr);
  TRtcValue* d = e.GetErrorData();
  ASSERT_NE(d, nullptr);
  // Later calls return the same holder, which starts null.
  EXPECT_EQ(d, e.GetErrorData());
  EXPECT_TRUE(d->isNull());

  TRtcValue src;
  src.NewRecord()->setAsInteger(u"a", 1);
  // SetErrorData copies: the holder gets its own record with the same content.
  e.SetErrorData(&src);
  ASSERT_NE(e.DataHolder()->asRecord(), nullptr);
  EXPECT_NE(e.DataHolder()->asRecord(), src.asRecord());
  EXPECT_EQ(e.DataHolder()->asRecord()->asInteger(u"a"), 1);
  e.SetErrorData(e.DataHolder());  // the holder itself: nothing changes
  EXPECT_EQ(e.DataHolder()->asRecord()->asInteger(u"a"), 1);
  // The holder holds a container now: a different object cannot take its place.
  TRtcIntegerValue i(3);
  // Once the holder holds a record, a different object is refused with ERtcInfo, and the record is
  // left in place.
  EXPECT_EQ(ErrorOf([&] { e.SetErrorData(&i); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned.\r\nSet to NULL before assigning a different object.");
  // A null argument frees the holder, after which a scalar can be set.
  e.SetErrorData(nullptr);
  EXPECT_EQ(e.DataHolder(), nullptr);
  e.SetErrorData(&i);
  EXPECT_EQ(e.DataHolder()->asInteger(), 3);

  // copyOf copies the holder as well, so the copy's error data is a separate object with the same
  // value.
  auto copy = e.copyOf();
  auto* c = dynamic_cast<TRtcExceptionValue*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->DataHolder(), e.DataHolder());
  EXPECT_EQ(c->DataHolder()->asInteger(), 3);
}

// ---- Variants ------------------------------------------------------------------------------

TEST(Variants, ObjectFromVariantMapsEveryKind) {
  // Small integer kinds map to Integer, Single and Double to Float, OleStr to WideString, LongWord
  // and Int64 to LargeInt, String and StrArg to String, and UString to Text.
  struct Case { TVariant v; TRtcValueTypes type; } cases[] = {
      {TVariant::Of(TVarKind::Smallint, -3), rtc_Integer}, {TVariant::Of(TVarKind::Integer, 7), rtc_Integer},
      {TVariant::Of(TVarKind::ShortInt, -1), rtc_Integer}, {TVariant::Of(TVarKind::Byte, 255), rtc_Integer},
      {TVariant::Of(TVarKind::Word, 65535), rtc_Integer}, {TVariant::FromSingle(1.5f), rtc_Float},
      {TVariant::FromDouble(2.5), rtc_Float}, {TVariant::FromCurrency(Currency{5}), rtc_Currency},
      {TVariant::FromDate(3.25), rtc_DateTime}, {TVariant::FromText(TVarKind::OleStr, u"o"), rtc_WideString},
      {TVariant::FromBool(true), rtc_Boolean}, {TVariant::Of(TVarKind::LongWord, 4294967295LL), rtc_LargeInt},
      {TVariant::FromInt64(-5), rtc_LargeInt}, {TVariant::FromText(TVarKind::String, u"s"), rtc_String},
      {TVariant::FromText(TVarKind::StrArg, u"a"), rtc_String}, {TVariant::FromUString(u"u"), rtc_Text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.v.kind));
    auto o = ObjectFromVariant(c.v);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), c.type);
  }
  // Empty and Null variants give no object (nullptr) instead of raising.
  EXPECT_EQ(ObjectFromVariant(TVariant()), nullptr);
  EXPECT_EQ(ObjectFromVariant(TVariant::Null()), nullptr);
  TVariant other;
  other.kind = TVarKind::Other;
  // Only an unsupported kind raises.
  EXPECT_EQ(ErrorOf([&] { ObjectFromVariant(other); }), "EConvertError: Unsupported Variant type.");
  // The largest LongWord is kept whole in the LargeInt, not wrapped.
  EXPECT_EQ(dynamic_cast<TRtcLargeIntValue&>(*ObjectFromVariant(TVariant::Of(TVarKind::LongWord, 4294967295LL))).value(),
            4294967295LL);
}

TEST(Variants, SetVariantTakesOnlyItsKinds) {
  const TVariant i16 = TVariant::Of(TVarKind::Smallint, -2), dbl = TVariant::FromDouble(1.5), cur = TVariant::FromCurrency({7}),
                 date = TVariant::FromDate(2), ole = TVariant::FromText(TVarKind::OleStr, u"o"), us = TVariant::FromUString(u"u"),
                 b = TVariant::FromBool(true), i64 = TVariant::FromInt64(4294967301LL);
  // takes lists the variants SetVariant must accept (returning true). refuses lists those it must
  // decline, returning false rather than raising.
  struct Case { std::function<std::unique_ptr<TRtcSimpleValue>()> make; std::vector<TVariant> takes, refuses; } cases[] = {
      {[] { return std::make_unique<TRtcBooleanValue>(); }, {b}, {i16, dbl, us}},
      {[] { return std::make_unique<TRtcIntegerValue>(); }, {i16, i64}, {dbl, b, us}},
      {[] { return std::make_unique<TRtcCardinalValue>(); }, {i16, i64}, {dbl, cur}},
      {[] { return std::make_unique<TRtcLargeIntValue>(); }, {i16, i64}, {dbl, date}},
      {[] { return std::make_unique<TRtcOIDValue>(); }, {i64}, {cur}},
      {[] { return std::make_unique<TRtcFloatValue>(); }, {dbl, TVariant::FromSingle(0.5f)}, {cur, date, i16}},
      {[] { return std::make_unique<TRtcCurrencyValue>(); }, {cur}, {dbl, i16}},
      {[] { return std::make_unique<TRtcDateTimeValue>(); }, {dbl, date}, {cur, i16}},
      {[] { return std::make_unique<TRtcStringValue>(); }, {ole, TVariant::FromText(TVarKind::String, u"s")}, {us, i16}},
      {[] { return std::make_unique<TRtcWideStringValue>(); }, {ole, us}, {i16}},
      {[] { return std::make_unique<TRtcTextValue>(); }, {ole, us}, {b}},
      {[] { return std::make_unique<TRtcVariableName>(); }, {}, {us, i16}},
      {[] { return std::make_unique<TRtcExceptionValue>(); }, {}, {us, i16}},
  };
  for (auto& c : cases) {
    auto v = c.make();
    SCOPED_TRACE(S(v->ClassName()));
    // Each accepted variant returns true.
    for (const TVariant& t : c.takes) EXPECT_TRUE(v->SetVariant(t));
    // Each refused variant returns false and must not raise, since an exception here would fail
    // the test.
    for (const TVariant& r : c.refuses) EXPECT_FALSE(v->SetVariant(r));
  }
  TRtcIntegerValue i;
  i.SetVariant(i64);
  EXPECT_EQ(i.value(), 5);  // 32 bits kept
  // Byte arrays and byte streams raise on SetVariant instead of returning false.
  EXPECT_EQ(ErrorOf([] { TRtcByteArray().SetVariant(TVariant::FromUString(u"x")); }),
            "EConvertError: Can not convert Variant to TRtcByteArray.");
  EXPECT_EQ(ErrorOf([] { TRtcByteStream().SetVariant(TVariant::FromUString(u"x")); }),
            "EConvertError: Can not convert Variant to TRtcByteStream.");
}

TEST(Variants, GetVariantGivesTheValue) {
  // A Cardinal variant holds 4294967295 as a positive 64-bit number.
  EXPECT_EQ(TRtcIntegerValue(-4).GetVariant().i, -4);
  EXPECT_EQ(TRtcCardinalValue(4294967295u).GetVariant().i, 4294967295LL);
  // Currency keeps its raw ten-thousandths: 15000 is 1.5.
  EXPECT_EQ(TRtcCurrencyValue(Currency{15000}).GetVariant().asCurrencyRaw().raw, 15000);
  EXPECT_EQ(TRtcDateTimeValue(2.5).GetVariant().d, 2.5);
  EXPECT_TRUE(TRtcBooleanValue(true).GetVariant().b);
  // The byte 0xE9 comes out as the single text unit U+00E9.
  EXPECT_EQ(TRtcByteArray({0xE9}).GetVariant().text, u"\u00e9");
}

}  // namespace
}  // namespace vesk95
