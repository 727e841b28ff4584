// Reading the native encoding: the reader of every value class (from_Code),
// the generic reader that makes an object from its tag (ObjectFromCode), the
// holder and dataset entry points (FromCode) and asCode writing. The readers
// walk the code once, left to right; nothing is reserved by a count read from
// the code beyond what the rest of the code can hold.
#include <limits>
#include <string>

#include "base/text.h"
#include "values/code.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace vesk95 {
namespace code {

namespace {

std::u16string Num(long long v) {
  std::u16string s;
  AppendUtf16(s, std::to_string(v));
  return s;
}

// Calls f with the content as a byte view or as a text view.
template <class F>
auto WithView(const TRtcCodeData& d, Span s, F&& f) {
  // The callback is called with either a u16string_view or a string_view, so f must accept both.
  // Generic lambdas do this, and the result type is whatever f returns for each view.
  if (d.wide()) return f(std::u16string_view(d.units() + s.pos, s.len));
  return f(std::string_view(d.bytes() + s.pos, s.len));
}

// Only a negative depth fails. Containers pass MaxDepth - 1 to their items, so at MaxDepth 0 an
// array of scalars still reads. At that depth an array nested inside it reaches CheckDepth with -1
// and fails.
void CheckDepth(const char* cls, int at, int MaxDepth) {
  if (MaxDepth < 0) {
    std::u16string msg;
    AppendUtf16(msg, cls);
    Fail(msg + u".from_Code(" + Num(at) + u"): Exceeded max allowed Nesting Depth.");
  }
}

// A container count: empty is 0, negative reads as 0 items.
int ReadCount(const TRtcCodeData& d, int& at, std::string_view tag, const char* cls, const char* what) {
  // The count must parse as a plain decimal within the int32 range. The position in the error is
  // the one after the item, since ReadPlain has already advanced at.
  const Span s = ReadPlain(d, at, tag);
  std::int64_t n = 0;
  if (!ParseDecimal(d, s, INT32_MIN, INT32_MAX, n)) {
    std::u16string msg;
    AppendUtf16(msg, cls);
    Fail(msg + u".from_Code(" + Num(at) + u"): " + Utf8ToUtf16(what));
  }
  // For example, "-5" gives 0, so the caller's loop reads no items and the code that follows is
  // read as the next item.
  return n < 0 ? 0 : static_cast<int>(n);
}

// How many items of at least min_size units the rest of the code can hold.
std::size_t Room(const TRtcCodeData& d, int at, std::size_t count, std::size_t min_size) {
  // This caps a reservation by the units left. For example, a count of 1000000 with 30 units left
  // and min_size 3 reserves only 10. It requires at <= d.size() and a non-zero min_size.
  const std::size_t rest = d.size() - static_cast<std::size_t>(at);
  return std::min(count, rest / min_size);
}

bool BooleanOf(const TRtcCodeData& d, Span s) {
  return WithView(d, s, [](auto t) { return RtcTextToBoolean(t); });
}

// A plain decimal in the int32 range is taken directly. Any other text is left to the general
// integer parser, which decides what it accepts.
std::int32_t IntegerOf(const TRtcCodeData& d, Span s) {
  std::int64_t n;
  if (ParseDecimal(d, s, INT32_MIN, INT32_MAX, n)) return static_cast<std::int32_t>(n);
  return WithView(d, s, [](auto t) { return RtcTextToInt32(t); });
}

std::int64_t ReadInt64(const TRtcCodeData& d, Span s) {
  std::int64_t n;
  // This is the same two-step read as IntegerOf, over the full int64 range.
  if (ParseDecimal(d, s, INT64_MIN, INT64_MAX, n)) return n;
  return WithView(d, s, [](auto t) { return RtcTextToInt64(t); });
}

// Digits from i up to a unit that is not a digit: at least 1, at most max.
template <class Unit>
[[gnu::always_inline]] inline bool TakeDigits(const Unit* u, std::size_t& i, std::size_t end, std::size_t max, int& v) noexcept {
  // The run must also end at a non-digit or at the end. For example, with max 2, "12:" gives 12
  // and returns true. "123" stops after two digits, sees the digit '3', and returns false, so an
  // overlong field is rejected rather than split.
  const std::size_t start = i;
  v = 0;
  while (i < end && i - start < max && u[i] >= '0' && u[i] <= '9') v = v * 10 + (u[i++] - '0');
  return i > start && (i == end || u[i] < '0' || u[i] > '9');
}

// ScanDateTime fills these fields. hasDate and hasTime decide which parts ReadDateTime encodes,
// and the other parts count as zero.
struct DateTimeParts {
  int y = 0, m = 0, day = 0, h = 0, n = 0, sec = 0, ms = 0;
  bool hasDate = false, hasTime = false;
};

// Splits the date-time forms this encoding writes ("y-m-d", "y-m-d h:n:s.z",
// "h:n:s.z"); false for any other text.
template <class Unit>
bool ScanDateTime(const Unit* u, Span s, DateTimeParts& t) noexcept {
  std::size_t i = s.pos;
  const std::size_t end = s.pos + s.len;
  // Empty content is never the fast form.
  bool fast = s.len > 0;
  if (fast && i < end) {
    std::size_t j = i;
    int first = 0;
    // The first run of up to four digits only decides the form: '-' after it means a date, ':'
    // means time only. In the time-only case i is not moved, so the hour is read again from the
    // start with at most two digits. A run like "123:" then fails there and goes to the general
    // parser.
    fast = TakeDigits(u, j, end, 4, first);
    if (fast && j < end && u[j] == '-') {
      t.hasDate = true;
      t.y = first;
      i = j + 1;
      fast = TakeDigits(u, i, end, 2, t.m) && i < end && u[i] == '-';
      // The separator is skipped even when fast is already false. That is harmless, because every
      // later read is guarded by fast && and never runs.
      ++i;
      fast = fast && TakeDigits(u, i, end, 2, t.day);
      // Anything after the day must be a single space and then the full time part.
      if (fast && i < end) {
        fast = u[i] == ' ';
        ++i;
        t.hasTime = true;
      }
    } else if (fast && j < end && u[j] == ':') {
      t.hasTime = true;
    } else {
      fast = false;
    }
    if (fast && t.hasTime) {
      fast = TakeDigits(u, i, end, 2, t.h) && i < end && u[i] == ':';
      ++i;
      fast = fast && TakeDigits(u, i, end, 2, t.n) && i < end && u[i] == ':';
      ++i;
      fast = fast && TakeDigits(u, i, end, 2, t.sec) && i < end && u[i] == '.';
      ++i;
      // The milliseconds must be one to three digits and must end the span exactly. Trailing text
      // sends the whole content to the general parser.
      fast = fast && TakeDigits(u, i, end, 3, t.ms) && i == end;
    }
  }
  return fast;
}

// The date-time forms this encoding writes, read to exactly what the general
// date-time parser gives for them; any other text goes to that parser.
TDateTime ReadDateTime(const TRtcCodeData& d, Span s) {
  DateTimeParts t;
  // Narrow bytes are scanned as unsigned char, so bytes above 127 compare as large values and
  // never match a digit or separator.
  const bool fast = d.wide() ? ScanDateTime(d.units(), s, t)
                             : ScanDateTime(reinterpret_cast<const unsigned char*>(d.bytes()), s, t);
  const auto [y, m, day, h, n, sec, ms, hasDate, hasTime] = t;
  if (fast) {
    try {
      // A time-only form has day number 0. The encoders raise for out-of-range parts such as a
      // thirteenth month. That exception is swallowed, so the general parser gets the text and
      // makes the final decision.
      const std::int64_t dayNumber = hasDate ? static_cast<std::int64_t>(RtcEncodeDate(y, m, day)) : 0;
      const std::int64_t time = hasTime ? RtcEncodeTimeMs(h, n, sec, ms) : 0;
      return RtcJoinDateTime(dayNumber, time, kRtcMSecsPerDay);
    } catch (const Exception&) {
    }
  }
  return WithView(d, s, [](auto t) { return RtcTextToDateTime(t); });
}

// The fast form of a currency item's content (see ReadCurrency) over the
// units u[i, end); false for any other text.
template <class Unit>
bool ScanCurrency(const Unit* u, std::size_t i, std::size_t end, Currency& out) noexcept {
  const bool negative = i < end && u[i] == '-';
  if (negative) ++i;
  std::int64_t units = 0, frac = 0;
  int fracDigits = 0;
  const std::size_t first = i;
  while (i < end && i - first < 14 && u[i] >= '0' && u[i] <= '9') units = units * 10 + (u[i++] - '0');
  // A bare "-" or text that starts with "." has no integer digits and is not the fast form.
  if (i == first) return false;
  if (i < end && u[i] == '.') {
    ++i;
    while (i < end && fracDigits < 4 && u[i] >= '0' && u[i] <= '9') {
      frac = frac * 10 + (u[i++] - '0');
      ++fracDigits;
    }
    // A trailing "." with no digits, as in "12.", is rejected. A fifth fraction digit also fails,
    // by the i != end check below.
    if (fracDigits == 0) return false;
  }
  if (i != end) return false;
  // The fraction is scaled to four places. For example, "-12.5" gives units 12, frac 5 and
  // fracDigits 1, so frac becomes 5000, raw becomes 125000, and the result is -125000.
  for (int k = fracDigits; k < 4; ++k) frac *= 10;
  const std::int64_t raw = units * 10000 + frac;
  out = Currency{negative ? -raw : raw};
  return true;
}

// A currency item's content. The form this encoding writes (an optional
// "-", up to 14 digits, then "." and one to four digits or nothing) is read
// here to exactly the number the general parser gives; any other text goes
// to that parser.
Currency ReadCurrency(const TRtcCodeData& d, Span s) {
  Currency c;
  const bool fast = d.wide() ? ScanCurrency(d.units(), s.pos, s.pos + s.len, c)
                             : ScanCurrency(reinterpret_cast<const unsigned char*>(d.bytes()), s.pos, s.pos + s.len, c);
  if (fast) return c;
  return WithView(d, s, [](auto t) { return RtcTextToCurrency(t); });
}

// A float item's content. The 15-digit text of the largest doubles
// (1.797693134862315E308 up to the largest one) rounds above the largest
// double, which the number parser rejects; read it back as the largest double
// so that every finite Float value survives its own code.
double ReadFloat(const TRtcCodeData& d, Span s) {
  // Only EConvertError is handled here. Other exceptions from the parser pass through unchanged.
  try {
    return WithView(d, s, [](auto t) { return RtcTextToFloat(t); });
  } catch (const EConvertError&) {
    constexpr std::string_view kLargest = "1.79769313486232E308";
    const bool negative = s.len > 0 && d[s.pos] == '-';
    // One leading sign is skipped before the text is compared, so "+1.79769313486232E308" and
    // "-1.79769313486232E308" give the largest double and its negative.
    const std::size_t skip = s.len > 0 && (d[s.pos] == '-' || d[s.pos] == '+') ? 1 : 0;
    if (s.len - skip == kLargest.size() && d.equals(s.pos + skip, kLargest))
      return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    throw;
  }
}

void ReadException(TRtcExceptionValue& v, const TRtcCodeData& d, int& at, int MaxDepth) {
  // The E item's content holds the exception text. It may also hold kExceptionSeparator followed
  // by a complete encoded value carried as the exception's data.
  const Span s = ReadCounted(d, at, "E");
  const std::size_t sep = d.find(kExceptionSeparator, s.pos, s.pos + s.len);
  std::int64_t code = 0;
  std::u16string message;
  // Without a separator the whole content is the code and message, and any earlier data holder is
  // dropped.
  if (sep == TRtcCodeData::npos) {
    RtcSplitExceptionText(Utf8Content(d, s), code, message);
    v.setErrorCode(code);
    v.setErrorMessage(std::move(message));
    v.setDataHolder(nullptr);
    return;
  }
  RtcSplitExceptionText(Utf8Content(d, Span{s.pos, sep - s.pos}), code, message);
  const std::size_t rest = sep + kExceptionSeparator.size();
  const Span part{rest, s.pos + s.len - rest};
  std::unique_ptr<TRtcValue> data;
  // The attached data counts as one nesting level, so exceptions nested in
  // each other's data cannot recurse without bound.
  if (MaxDepth > 0) {
    try {
      // The part after the separator is read as a value of its own. Its whole span must be used,
      // so trailing units fail that read too.
      data = ReadWholeValue(d.sub(part.pos, part.len), MaxDepth - 1);
    } catch (const Exception&) {
      data.reset();
    }
  }
  // When the data could not be read (depth used up or any Exception while reading), the separator
  // and the raw rest are added back to the message. The text is kept, not lost.
  if (!data) {
    AppendUtf16(message, kExceptionSeparator);
    AppendUtf8Content(d, part, message);
  }
  v.setErrorCode(code);
  v.setErrorMessage(std::move(message));
  v.setDataHolder(std::move(data));
}

void ReadArray(TRtcArray& a, const TRtcCodeData& d, int& at, int MaxDepth) {
  CheckDepth("TRtcArray", at, MaxDepth);
  // An array is only ever read into an empty TRtcArray, never merged.
  if (a.Count() > 0) Fail("Can not merge Arrays. TRtcArray is already in use.");
  const int n = ReadCount(d, at, "AR", "TRtcArray", "Field Count missing.");
  // Each item takes at least three units, so the reservation never exceeds what the remaining code
  // could hold, whatever count it claims.
  a.Reserve(static_cast<int>(Room(d, at, static_cast<std::size_t>(n), 3)));
  try {
    for (int i = 0; i < n; ++i) a.AppendObject(ReadObject(d, at, MaxDepth - 1));
  } catch (...) {
    // On any failure the items already appended are dropped before rethrowing. The array is then
    // empty, not half read.
    a.Clear();
    throw;
  }
}

void ReadRecordPart(TRtcRecord& r, const TRtcCodeData& d, int& at, int MaxDepth) {
  CheckDepth("TRtcRecord", at, MaxDepth);
  if (r.Count() > 0) Fail("Can not merge Record data. TRtcRecord object is already in use.");
  const int n = ReadCount(d, at, "RE", "TRtcRecord", "Field Count missing.");
  try {
    for (int i = 0; i < n; ++i) {
      // Each field is a name followed by one encoded object. A null object is read as nullptr and
      // is still passed to AppendField.
      std::u16string name = ReadName(d, at);
      r.AppendField(std::move(name), ReadObject(d, at, MaxDepth - 1));
    }
  } catch (...) {
    // The qualified call uses TRtcRecord's own Clear, even when r is a derived type such as the
    // TRtcFunctionInfo passed in by ReadFunction.
    r.TRtcRecord::Clear();
    throw;
  }
}

void ReadFunction(TRtcFunctionInfo& f, const TRtcCodeData& d, int& at, int MaxDepth) {
  CheckDepth("TRtcFunctionInfo", at, MaxDepth);
  if (f.Count() > 0 || !f.FunctionName().empty())
    Fail("Can not merge Function Calls. TRtcFunctionInfo is already in use.");
  // The FC item holds the function name, and the RE item that follows holds its parameters. The
  // name is set only after the parameters have been read, so a failure leaves the name empty.
  std::u16string name = Utf8Content(d, ReadPlain(d, at, "FC"));
  ReadRecordPart(f, d, at, MaxDepth);
  f.setFunctionName(std::move(name));
  f.setReqVer(1);
}

void ReadFieldDefs(TRtcDataSet& ds, const TRtcCodeData& d, int& at, int n) {
  // Each definition is a name, then "type,size,flag;". The type must be a known tag. The size goes
  // through the general integer parser. Only a flag of exactly "T" or "t" marks the field
  // required.
  for (int i = 0; i < n; ++i) {
    std::u16string name = ReadName(d, at);
    const Span tag = ReadUpTo(d, at, ',', "MID-MARK missing.");
    const Span size = ReadUpTo(d, at, ',', "MID-MARK missing.");
    const Span flag = ReadUpTo(d, at, ';', "END-MARK missing.");
    const int type = FieldTypeOfTag(d, tag);
    if (type < 0) Fail(u"Unknown Field Type specifier \"" + d.text(tag.pos, tag.len) + u"\".");
    const std::int32_t fsize = WithView(d, size, [](auto t) { return RtcTextToInt32(t); });
    const bool required = flag.len == 1 && (d[flag.pos] == 'T' || d[flag.pos] == 't');
    ds.SetField(name, static_cast<TRtcFieldTypes>(type), fsize, required);
  }
}

TRtcValueTypes ReadTag(const TRtcCodeData& d, int at, std::size_t& eq);
void ReadCompactRow(TRtcDataSet& ds, const TRtcCodeData& d, int& at, int MaxDepth);

void ReadDataSetInto(TRtcDataSet& ds, const TRtcCodeData& d, int& at, int MaxDepth) {
  CheckDepth("TRtcDataSet", at, MaxDepth);
  // As with arrays and records, reading never merges into a dataset that already has data.
  if (ds.HasData()) Fail("Can not merge DataSet data. TRtcDataSet object is already in use.");
  const int n = ReadCount(d, at, "DS", "TRtcDataSet", "Field Count missing.");
  try {
    ReadFieldDefs(ds, d, at, n);
  } catch (...) {
    // A failure in the definitions leaves the dataset fully cleared.
    ds.Clear();
    throw;
  }
  const int m = ReadCount(d, at, "ROWS", "TRtcDataSet", "Row Count missing.");
  try {
    // Rows and cells are both capped by the remaining code at three units each. A large row or
    // field count therefore reserves no more than the code could fill.
    ds.ReserveRows(static_cast<int>(Room(d, at, static_cast<std::size_t>(m), 3)));
    ds.ReserveCells(Room(d, at, static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 3));
    for (int r = 0; r < m; ++r) {
      const int start = at;
      std::size_t eq;
      // ReadTag takes at by value, so this only peeks at the row's tag. The chosen reader then
      // starts at the same position.
      const TRtcValueTypes type = ReadTag(d, at, eq);
      if (type == rtc_Array) {
        ReadCompactRow(ds, d, at, MaxDepth - 1);
        continue;
      }
      // A row that is not an AR item must be null (X). It is read as an object so any other type
      // reaches the error below, and a null row is appended.
      std::unique_ptr<TRtcValueObject> row = ReadObject(d, at, MaxDepth - 1);
      if (row) Fail(u"TRtcDataSet.from_Code(" + Num(start) + u"): Row " + Num(r) + u" is not an array.");
      ds.AppendRow(nullptr);
    }
  } catch (...) {
    // The field definitions are copied out before Clear, because Clear discards the storage st
    // refers to. Restoring them leaves the dataset with its fields but no rows.
    const TRtcDataSetStorage& st = ds.Storage();
    std::vector<std::u16string> names = st.Names;
    std::vector<TRtcFieldTypes> types = st.Types;
    std::vector<std::int32_t> sizes = st.Sizes;
    std::vector<bool> required = st.Required;
    ds.Clear();
    for (std::size_t i = 0; i < names.size(); ++i)
      ds.SetField(names[i], i < types.size() ? types[i] : ft_Unknown, i < sizes.size() ? sizes[i] : 0,
                  i < required.size() && required[i]);
    throw;
  }
}

void ReadHolder(TRtcValue& h, const TRtcCodeData& d, int& at, int MaxDepth) {
  // A holder must be empty before it is read into. Reading X leaves it holding nullptr.
  if (h.GetObject()) Fail("Can not merge data. TRtcValue object is already in use.");
  h.SetObject(ReadObject(d, at, MaxDepth));
}

[[noreturn]] void FailMoreData(const char* who, int at) {
  std::u16string msg;
  AppendUtf16(msg, who);
  Fail(msg + u" @" + Num(at) + u": String contains more data than expected.");
}

}  // namespace

namespace {

// The reader of an object of type type that is not a holder.
// eq is the position of the item's "=" when the caller has checked its tag,
// npos otherwise.
void ReadTyped(TRtcValueTypes type, TRtcValueObject& obj, const TRtcCodeData& d, int& at, int MaxDepth,
               std::size_t eq = TRtcCodeData::npos) {
  // When the caller has already found the tag, only the content after eq is read. Otherwise the
  // reader checks that the tag is the one this type expects.
  const auto plain = [&](std::string_view tag) {
    return eq != TRtcCodeData::npos ? ReadPlainAfterTag(d, at, eq) : ReadPlain(d, at, tag);
  };
  const auto counted = [&](std::string_view tag) {
    return eq != TRtcCodeData::npos ? ReadCountedAfterTag(d, at, eq) : ReadCounted(d, at, tag);
  };
  switch (type) {
    case rtc_Boolean:
      static_cast<TRtcBooleanValue&>(obj).setValue(BooleanOf(d, plain("B")));
      return;
    case rtc_Integer:
      static_cast<TRtcIntegerValue&>(obj).setValue(IntegerOf(d, plain("I")));
      return;
    case rtc_Cardinal:
      static_cast<TRtcCardinalValue&>(obj).setValue(static_cast<std::uint32_t>(ReadInt64(d, plain("K"))));
      return;
    case rtc_LargeInt:
      static_cast<TRtcLargeIntValue&>(obj).setValue(ReadInt64(d, plain("L")));
      return;
    case rtc_OID:
      static_cast<TRtcOIDValue&>(obj).setValue(ReadInt64(d, plain("O")));
      return;
    case rtc_Float:
      static_cast<TRtcFloatValue&>(obj).setValue(ReadFloat(d, plain("F")));
      return;
    case rtc_Currency:
      static_cast<TRtcCurrencyValue&>(obj).setValue(ReadCurrency(d, plain("C")));
      return;
    case rtc_DateTime:
      static_cast<TRtcDateTimeValue&>(obj).setValue(ReadDateTime(d, plain("D")));
      return;
    case rtc_String:
      static_cast<TRtcStringValue&>(obj).setValue(UnitsContent(d, counted("S")));
      return;
    case rtc_Text:
      static_cast<TRtcTextValue&>(obj).setValue(Utf8Content(d, counted("T")));
      return;
    case rtc_Variable:
      static_cast<TRtcVariableName&>(obj).setValue(Utf8Content(d, counted("V")));
      return;
    case rtc_WideString:
      static_cast<TRtcWideStringValue&>(obj).setValue(BytePairsContent(d, counted("W")));
      return;
    case rtc_ByteArray: {
      RtcByteArray bytes;
      AppendBytesContent(d, counted("BA"), bytes);
      static_cast<TRtcByteArray&>(obj).setValue(std::move(bytes));
      return;
    }
    case rtc_ByteStream: {
      const Span s = counted("BS");
      RtcByteArray bytes;
      AppendBytesContent(d, s, bytes);
      // The stream is created if needed, then given exactly the decoded bytes.
      static_cast<TRtcByteStream&>(obj).EnsureStream().Assign(bytes.data(), bytes.size());
      return;
    }
    case rtc_Exception:
      ReadException(static_cast<TRtcExceptionValue&>(obj), d, at, MaxDepth);
      return;
    case rtc_Array:
      ReadArray(static_cast<TRtcArray&>(obj), d, at, MaxDepth);
      return;
    case rtc_Record:
      ReadRecordPart(static_cast<TRtcRecord&>(obj), d, at, MaxDepth);
      return;
    case rtc_Function:
      ReadFunction(static_cast<TRtcFunctionInfo&>(obj), d, at, MaxDepth);
      return;
    case rtc_DataSet:
      ReadDataSetInto(static_cast<TRtcDataSet&>(obj), d, at, MaxDepth);
      return;
    // Null and Variant have no reader of their own and fall through to the failure below.
    case rtc_Null:
    case rtc_Variant:
      break;
  }
  Fail("from_Code method not available for this object.");
}

}  // namespace

void ReadInto(TRtcValueObject& obj, const TRtcCodeData& d, int& at, int MaxDepth) {
  // Holder objects go through ReadHolder, which requires them to be empty. Every other object is
  // read as its own type, with its expected tag checked.
  if (TRtcValue* h = obj.holderValue())
    ReadHolder(*h, d, at, MaxDepth);
  else
    ReadTyped(obj.GetType(), obj, d, at, MaxDepth);
}

namespace {

// The type an item's tag names (rtc_Null for "X") and in eq the position of
// its "="; an unknown tag raises the reader's error.
TRtcValueTypes ReadTag(const TRtcCodeData& d, int at, std::size_t& eq) {
  if (at < 0) Fail("Starting position < 0 !?");
  // at is not advanced here. eq is an absolute position in d.
  const std::size_t a = static_cast<std::size_t>(at);
  // Tags are one or two units long; look there before searching.
  if (a + 2 < d.size() && d[a] != '=' && d[a + 1] == '=') eq = a + 1;
  else if (a + 2 < d.size() && d[a] != '=' && d[a + 1] != '=' && d[a + 2] == '=') eq = a + 2;
  else eq = d.find('=', a);
  if (eq == TRtcCodeData::npos) Fail("Object type specifier not found.");
  // A tag of length 0 (the item starts with "=") or longer than two units reaches the error below.
  const std::size_t n = eq - a;
  const char16_t c0 = n >= 1 ? d[a] : 0;
  const char16_t c1 = n == 2 ? d[a + 1] : 0;
  if (n == 1) {
    switch (c0) {
      case 'X': return rtc_Null;
      case 'B': return rtc_Boolean;
      case 'C': return rtc_Currency;
      case 'D': return rtc_DateTime;
      case 'E': return rtc_Exception;
      case 'F': return rtc_Float;
      case 'I': return rtc_Integer;
      case 'K': return rtc_Cardinal;
      case 'L': return rtc_LargeInt;
      case 'O': return rtc_OID;
      case 'S': return rtc_String;
      case 'T': return rtc_Text;
      case 'V': return rtc_Variable;
      case 'W': return rtc_WideString;
      default: break;
    }
  } else if (n == 2) {
    if (c0 == 'A' && c1 == 'R') return rtc_Array;
    if (c0 == 'B' && c1 == 'S') return rtc_ByteStream;
    if (c0 == 'B' && c1 == 'A') return rtc_ByteArray;
    if (c0 == 'D' && c1 == 'S') return rtc_DataSet;
    if (c0 == 'F' && c1 == 'C') return rtc_Function;
    if (c0 == 'R' && c1 == 'E') return rtc_Record;
  }
  // The position in the error counts from 1.
  Fail(u"Unknown object type specifier at " + Num(at + 1LL) + u": " + d.text(a, n));
}

// A new empty object of a type ReadTag gives (not rtc_Null).
std::unique_ptr<TRtcValueObject> NewObject(TRtcValueTypes type) {
  switch (type) {
    case rtc_Boolean: return std::make_unique<TRtcBooleanValue>();
    case rtc_Currency: return std::make_unique<TRtcCurrencyValue>();
    case rtc_DateTime: return std::make_unique<TRtcDateTimeValue>();
    case rtc_Exception: return std::make_unique<TRtcExceptionValue>();
    case rtc_Float: return std::make_unique<TRtcFloatValue>();
    case rtc_Integer: return std::make_unique<TRtcIntegerValue>();
    case rtc_Cardinal: return std::make_unique<TRtcCardinalValue>();
    case rtc_LargeInt: return std::make_unique<TRtcLargeIntValue>();
    case rtc_OID: return std::make_unique<TRtcOIDValue>();
    case rtc_String: return std::make_unique<TRtcStringValue>();
    case rtc_Text: return std::make_unique<TRtcTextValue>();
    case rtc_Variable: return std::make_unique<TRtcVariableName>();
    case rtc_WideString: return std::make_unique<TRtcWideStringValue>();
    case rtc_Array: return std::make_unique<TRtcArray>();
    case rtc_ByteStream: return std::make_unique<TRtcByteStream>();
    case rtc_ByteArray: return std::make_unique<TRtcByteArray>();
    case rtc_DataSet: return std::make_unique<TRtcDataSet>();
    case rtc_Function: return std::make_unique<TRtcFunctionInfo>();
    case rtc_Record: return std::make_unique<TRtcRecord>();
    default: Fail("from_Code method not available for this object.");
  }
}

// A text item's content written into the arena.
template <std::size_t (*Content)(const TRtcCodeData&, Span, char16_t*)>
void ReadTextCell(TRtcCell& c, TRtcTextArena& texts, const TRtcCodeData& d, Span s) {
  // s.len units are allocated as the room the content decoder may write into. Trim then gives back
  // whatever it left unused beyond n.
  char16_t* p = texts.Allocate(s.len);
  const std::size_t n = Content(d, s, p);
  texts.Trim(p, n);
  c.text = p;
  c.len = static_cast<std::uint32_t>(n);
}

// One value of a compact row into c: the same items, checks and errors as
// ReadObject; a value that is not kept in place becomes an object c owns.
void ReadCell(TRtcCell& c, TRtcTextArena& texts, const TRtcCodeData& d, int& at, int MaxDepth) {
  std::size_t eq;
  const TRtcValueTypes type = ReadTag(d, at, eq);
  switch (type) {
    // A null cell consumes its X item and returns before c.type is set, so the cell keeps the type
    // it was given by AppendCell.
    case rtc_Null:
      ReadPlain(d, at, "X");
      return;
    // Integer-like kinds are kept in c.i: booleans as 1 or 0, and currency as its raw value scaled
    // by 10000. Floats and date-times are kept in c.f, and text goes into the arena.
    case rtc_Boolean: c.i = BooleanOf(d, ReadPlainAfterTag(d, at, eq)) ? 1 : 0; break;
    case rtc_Integer: c.i = IntegerOf(d, ReadPlainAfterTag(d, at, eq)); break;
    case rtc_Cardinal: c.i = static_cast<std::uint32_t>(ReadInt64(d, ReadPlainAfterTag(d, at, eq))); break;
    case rtc_LargeInt:
    case rtc_OID: c.i = ReadInt64(d, ReadPlainAfterTag(d, at, eq)); break;
    case rtc_Float: c.f = ReadFloat(d, ReadPlainAfterTag(d, at, eq)); break;
    case rtc_Currency: c.i = ReadCurrency(d, ReadPlainAfterTag(d, at, eq)).raw; break;
    case rtc_DateTime: c.f = ReadDateTime(d, ReadPlainAfterTag(d, at, eq)); break;
    case rtc_String: ReadTextCell<UnitsContentTo>(c, texts, d, ReadCountedAfterTag(d, at, eq)); break;
    case rtc_Text: ReadTextCell<Utf8ContentTo>(c, texts, d, ReadCountedAfterTag(d, at, eq)); break;
    case rtc_WideString: ReadTextCell<BytePairsContentTo>(c, texts, d, ReadCountedAfterTag(d, at, eq)); break;
    default: {
      // Any other type is read as a full object. The cell takes ownership through a raw pointer,
      // marked by isObject.
      std::unique_ptr<TRtcValueObject> obj = NewObject(type);
      ReadTyped(type, *obj, d, at, MaxDepth, eq);
      c.object = obj.release();
      c.isObject = true;
      break;
    }
  }
  c.type = type;
}

// A dataset row ("AR=" k values) as a compact row: the checks and errors of
// ReadArray at depth MaxDepth.
void ReadCompactRow(TRtcDataSet& ds, const TRtcCodeData& d, int& at, int MaxDepth) {
  // No space is reserved here. Cells are appended one by one, and a failure mid-row is left to
  // ReadDataSetInto's handler.
  CheckDepth("TRtcArray", at, MaxDepth);
  const int n = ReadCount(d, at, "AR", "TRtcArray", "Field Count missing.");
  ds.BeginCompactRow();
  TRtcTextArena& texts = ds.Texts();
  for (int i = 0; i < n; ++i) ReadCell(ds.AppendCell(), texts, d, at, MaxDepth - 1);
}

}  // namespace

std::unique_ptr<TRtcValueObject> ReadObject(const TRtcCodeData& d, int& at, int MaxDepth) {
  std::size_t eq;
  const TRtcValueTypes type = ReadTag(d, at, eq);
  if (type == rtc_Null) {
    // X yields no object, but its item is still consumed so at moves past it.
    ReadPlain(d, at, "X");
    return nullptr;
  }
  std::unique_ptr<TRtcValueObject> obj = NewObject(type);
  ReadTyped(type, *obj, d, at, MaxDepth, eq);
  return obj;
}

// The holder is always created, but its object is null for X.
std::unique_ptr<TRtcValue> ReadValue(const TRtcCodeData& d, int& at, int MaxDepth) {
  const int start = at;
  try {
    auto holder = std::make_unique<TRtcValue>();
    holder->SetObject(ReadObject(d, at, MaxDepth));
    return holder;
  } catch (...) {
    // On failure at is put back to where the value began, so the caller sees the position
    // unchanged.
    at = start;
    throw;
  }
}

std::unique_ptr<TRtcValue> ReadWholeValue(const TRtcCodeData& d, int MaxDepth) {
  int at = 0;
  std::unique_ptr<TRtcValue> v = ReadValue(d, at, MaxDepth);
  // The whole code must be one value. Trailing units fail even after a successful read.
  if (static_cast<std::size_t>(at) != d.size()) FailMoreData("TRtcValue.FromCode", at);
  return v;
}

std::unique_ptr<TRtcValue> ReadWholeValue(const TRtcCodeData& d) { return ReadWholeValue(d, kDefaultMaxDepth); }

std::unique_ptr<TRtcValueObject> ReadWholeObject(const TRtcCodeData& d) {
  int at = 0;
  // This is the same as ReadWholeValue but returns the bare object, which is nullptr for X.
  std::unique_ptr<TRtcValueObject> v = ReadObject(d, at, kDefaultMaxDepth);
  if (static_cast<std::size_t>(at) != d.size()) FailMoreData("TRtcValueObject.ObjectFromCode", at);
  return v;
}

std::unique_ptr<TRtcDataSet> ReadDataSet(const TRtcCodeData& d, int& at, int MaxDepth) {
  const int start = at;
  try {
    auto ds = std::make_unique<TRtcDataSet>();
    ReadDataSetInto(*ds, d, at, MaxDepth);
    return ds;
  } catch (...) {
    // The position is restored on failure, as in ReadValue.
    at = start;
    throw;
  }
}

std::unique_ptr<TRtcDataSet> ReadWholeDataSet(const TRtcCodeData& d) {
  int at = 0;
  std::unique_ptr<TRtcDataSet> ds = ReadDataSet(d, at, kDefaultMaxDepth);
  if (static_cast<std::size_t>(at) != d.size()) FailMoreData("TRtcDataSet.FromCode", at);
  return ds;
}

}  // namespace code

// ---- class hooks and entry points ----

void TRtcValueObject::from_Code(std::string_view data, int& at, int MaxDepth) {
  // Data rows cannot be read this way unless they are also datasets.
  if (dynamic_cast<const TRtcDataRow*>(this) && !dynamic_cast<const TRtcDataSet*>(this))
    throw ERtcInfo("from_Code method not available for TRtcDataRow");
  code::ReadInto(*this, TRtcCodeData(data), at, MaxDepth);
}

std::unique_ptr<TRtcValueObject> TRtcValueObject::ObjectFromCode(std::string_view data, int& at, int MaxDepth) {
  // This overload does not check for trailing code, and at is not restored when the read fails.
  return code::ReadObject(data, at, MaxDepth);
}

std::unique_ptr<TRtcValueObject> TRtcValueObject::ObjectFromCode(std::string_view data) {
  return code::ReadWholeObject(data);
}

std::unique_ptr<TRtcValue> TRtcValue::FromCode(std::string_view data) { return code::ReadWholeValue(data); }

std::unique_ptr<TRtcValue> TRtcValue::FromCode(std::string_view data, int& at, int MaxDepth) {
  return code::ReadValue(data, at, MaxDepth);
}

std::unique_ptr<TRtcDataSet> TRtcDataSet::FromCode(std::string_view data) { return code::ReadWholeDataSet(data); }

std::unique_ptr<TRtcDataSet> TRtcDataSet::FromCode(std::string_view data, int& at, int MaxDepth) {
  return code::ReadDataSet(data, at, MaxDepth);
}

namespace {

void SetFromCode(TRtcAbsValue& holder, const TRtcCodeData& d) {
  // A holder that already has a non-simple object refuses. A simple value is replaced.
  const TRtcValueObject* held = holder.GetObject();
  if (held && !held->simpleValue())
    code::Fail("Value already assigned. Set to NULL before assigning another value.");
  std::unique_ptr<TRtcValueObject> obj = code::ReadWholeObject(d);
  if (obj) {
    // A record or array that was read takes its AutoCreate setting from the holder. A null result
    // simply empties the holder.
    if (auto* r = dynamic_cast<TRtcAbsRecord*>(obj.get())) r->setAutoCreate(holder.AutoCreate());
    else if (auto* a = dynamic_cast<TRtcAbsArray*>(obj.get())) a->setAutoCreate(holder.AutoCreate());
  }
  holder.SetObject(std::move(obj));
}

}  // namespace

// The same reader serves the code as UTF-16 text here and as bytes in setAsCodeEx.
void TRtcAbsValue::setAsCode(std::u16string_view code) { SetFromCode(*this, TRtcCodeData(code)); }

void TRtcAbsValue::setAsCodeEx(const RtcByteArray& code) { SetFromCode(*this, TRtcCodeData(code)); }

}  // namespace vesk95
