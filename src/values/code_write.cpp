// Writing the native encoding: the code of every value class (to_Code), the
// dataset writer (dataset_writer.h), the entry points toCode / toCodeEx /
// asCode / asCodeEx, and the wrapping of a child's failure with its position.
// One buffer collects the whole code; the class hooks and the entry points all
// go through WriteObject.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/text.h"
#include "values/code.h"
#include "values/dataset_writer.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/raw_dataset.h"
#include "values/value.h"

namespace vesk95 {
namespace code {

namespace {

// Position in this table is the field type number: FieldTypeTag and TDataSetWriter::Head turn a
// type into its tag by index, and FieldTypeOfTag turns a tag back into a type by linear search.
// Reordering entries therefore changes the written code. Every tag is one or two characters, and
// FieldTypeOfTag's length check depends on that.
constexpr std::string_view kFieldTypeTags[] = {
    "U",  "S",  "SI", "I",  "WI", "B",  "F",  "C",  "BC", "DD", "T",  "D",  "BY",
    "VB", "AI", "O",  "M",  "G",  "FM", "PO", "DO", "TB", "CU", "FC", "W",  "L",
    "AD", "AR", "RF", "DS", "OB", "OC", "V",  "IT", "ID", "GU", "DT", "FB", "WC",
    "WM", "OT", "OI", "WL", "SH", "BB", "FE", "CO", "PA", "ST", "TO", "OJ", "SN"};
// Derived from the table, so a tag added to the table also widens the range that FieldTypeTag and
// Head accept.
constexpr int kFieldTypeCount = static_cast<int>(std::size(kFieldTypeTags));

// Re-raises the failure of writing a child as ERtcInfo naming its place.
[[noreturn]] void FailAt(const char* kind, int pos, const char* sep, const std::exception& e) {
  // The message is kind, position, a space, the failing exception's class name, sep and its
  // message. For array index 3 with sep ": " it starts "idx#3 ". Each enclosing container catches
  // this again and prefixes its own position, so the outermost position comes first.
  std::u16string msg;
  AppendUtf16(msg, kind);
  AppendUtf16(msg, std::to_string(pos));
  msg += u' ';
  AppendUtf16(msg, ExceptionClassName(e));
  AppendUtf16(msg, sep);
  msg += ExceptionMessage(e);
  Fail(std::move(msg));
}

// The values of an array, after its count.
void WriteItems(TRtcHugeString& out, const TRtcArray& a) {
  // The count is read once, and exactly this many values follow the count written before this
  // call.
  const int n = a.Count();
  for (int i = 0; i < n; ++i) {
    try {
      // Each element goes through WriteObject, so a null element writes the null code and the
      // array keeps its length.
      WriteObject(out, a.ObjectAt(i));
    } catch (const std::exception& e) {
      // Any failure inside element i, including one already wrapped by a nested container, is
      // re-raised with "idx#" and i.
      FailAt("idx#", i, ": ", e);
    }
  }
}

void WriteArray(TRtcHugeString& out, const TRtcArray& a) {
  // The count goes first so a reader knows how many values follow; WriteItems then writes exactly
  // Count values.
  PutCount(out, "AR", static_cast<std::size_t>(a.Count()));
  WriteItems(out, a);
}

// The values of a compact row: the code WriteItems gives the objects of the
// same values.
void WriteCells(TRtcHugeString& out, std::span<const TRtcCell> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const TRtcCell& c = cells[i];
    try {
      // A cell holds either an object, written like any array element, or a scalar in its i or f
      // field chosen by type.
      if (c.isObject) {
        WriteObject(out, c.object);
        continue;
      }
      // Each case writes the same tag and form as the matching WriteObject case, so a compact row
      // and an object row with equal values give identical code.
      switch (c.type) {
        case rtc_Boolean: PutBoolean(out, c.i != 0); break;
        case rtc_Integer: PutInt(out, "I", c.i); break;
        // A cardinal is kept in the signed field i and is reinterpreted as unsigned, so its full
        // unsigned range survives.
        case rtc_Cardinal: PutUInt(out, "K", static_cast<std::uint64_t>(c.i)); break;
        case rtc_LargeInt: PutInt(out, "L", c.i); break;
        case rtc_OID: PutInt(out, "O", c.i); break;
        case rtc_Float: PutFloat(out, c.f); break;
        case rtc_Currency: PutCurrency(out, Currency{c.i}); break;
        // Date-times are kept in the floating field f, not in i.
        case rtc_DateTime: PutDateTime(out, c.f); break;
        case rtc_String: PutCountedUnits(out, "S", c.textView()); break;
        case rtc_Text: PutCountedUtf8(out, "T", c.textView()); break;
        case rtc_WideString: PutCountedBytePairs(out, "W", c.textView()); break;
        // Any scalar type not listed, including an unset cell, writes the null code rather than
        // failing.
        default: PutNull(out); break;
      }
    } catch (const std::exception& e) {
      FailAt("idx#", static_cast<int>(i), ": ", e);
    }
  }
}

void WriteRecord(TRtcHugeString& out, const TRtcRecord& r) {
  const int n = r.Count();
  // The record is written as "RE" and the field count, then name and value for each field in
  // stored order. Names a decoder appended twice are written twice.
  PutCount(out, "RE", static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    try {
      PutName(out, r.FieldName(i));
      WriteObject(out, r.ObjectAt(i));
    } catch (const std::exception& e) {
      // A failure in either the name or the value of field i is re-raised with "fld#" and i.
      FailAt("fld#", i, ": ", e);
    }
  }
}

void WriteFunction(TRtcHugeString& out, const TRtcFunctionInfo& f) {
  // The name is written only when reqVer is nonzero; with reqVer 0 the code is exactly that of a
  // plain record with the same fields.
  if (f.reqVer() != 0) PutPlainUtf8(out, "FC", f.FunctionName());
  WriteRecord(out, f);
}

void WriteDataSet(TRtcHugeString& out, const TRtcDataSet& ds) {
  const TRtcDataSetStorage& st = ds.Storage();
  const int m = static_cast<int>(st.Rows.size());
  // The writer appends to out; Head writes the field definitions and the row count, and each Row
  // call writes one row after it.
  TDataSetWriter writer(out);
  writer.Head(ds, static_cast<std::size_t>(m));
  for (int r = 0; r < m; ++r) {
    try {
      std::span<const TRtcCell> cells;
      // A row available as compact cells is written from them; otherwise the stored array is used,
      // and a null array becomes a null row.
      if (ds.CellsAt(r, cells))
        writer.Row(cells);
      else
        writer.Row(st.Rows[r].Values.get());
    } catch (const std::exception& e) {
      // Row failures already carry "idx#" from the cell or item writer; this adds the row position
      // in front.
      FailAt("row#", r, ": ", e);
    }
  }
}

void WriteException(TRtcHugeString& out, const TRtcExceptionValue& e) {
  // The text carries the code and message together: a nonzero code is written as a "#code:"
  // prefix, and code 0 gives the bare message.
  const std::u16string text = RtcExceptionText(e.ErrorCode(), e.ErrorMessage());
  const TRtcValue* data = e.DataHolder();
  // With no attached data, or an empty holder, only the text is written as a counted UTF-8 "E".
  if (!data || !data->GetObject()) {
    PutCountedUtf8(out, "E", text);
    return;
  }
  // The content is built in its own buffer because the "E" count must cover text, separator and
  // data code together, and that length is known only after the data is written.
  TRtcHugeString content;
  PutUtf8(content, text);
  content.Add(kExceptionSeparator);
  WriteObject(content, data->GetObject());
  PutCountedCode(out, "E", content);
}


// True for UTF-8 that the text conversion reads without a replacement and
// writes back unchanged: no broken, overlong or surrogate sequences.
bool IsCleanUtf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Fast path: eight bytes are checked at once and skipped while none has the high bit set. The
    // first group containing a non-ASCII byte falls through to the byte-by-byte check.
    while (i + 8 <= n) {
      std::uint64_t w;
      // memcpy reads the eight bytes without needing aligned access.
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t c, min;
    // The lead byte fixes the length, its payload bits and the smallest value that length may
    // encode. C0 80 decodes to 0 < 0x80 and is rejected as overlong.
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return false;
    // A sequence cut off by the end of the text is rejected.
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned t = s[i + static_cast<std::size_t>(k)];
      // Every byte after the lead must be a continuation byte of the form 10xxxxxx.
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // ED A0 80 decodes to 0xD800, a surrogate, and is rejected, as is anything above 0x10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// The object's type, or the row view's own refusal to be written.
TRtcValueTypes TypeToWrite(const TRtcValueObject& obj) {
  // GetType may raise ERtcInfo. For a TRtcDataRow that refusal is replaced by a message naming the
  // row view, and any other object's error passes through unchanged.
  try {
    return obj.GetType();
  } catch (const ERtcInfo&) {
    if (dynamic_cast<const TRtcDataRow*>(&obj)) throw ERtcInfo("to_Code method not available for TRtcDataRow");
    throw;
  }
}

}  // namespace

std::string_view FieldTypeTag(int fieldType) noexcept {
  // Types outside the table give an empty tag instead of reading past it.
  return fieldType >= 0 && fieldType < kFieldTypeCount ? kFieldTypeTags[fieldType] : std::string_view();
}

int FieldTypeOfTag(const TRtcCodeData& d, Span tag) noexcept {
  // No tag is longer than two characters, so longer or empty text is refused before the search;
  // unknown tags give -1.
  if (tag.len == 0 || tag.len > 2) return -1;
  for (int i = 0; i < kFieldTypeCount; ++i)
    if (kFieldTypeTags[i].size() == tag.len && d.equals(tag.pos, kFieldTypeTags[i])) return i;
  return -1;
}

// ---- TDataSetWriter ----

void TDataSetWriter::Head(const TRtcDataSet& fields, std::size_t rows) {
  const TRtcDataSetStorage& st = fields.Storage();
  const int n = static_cast<int>(st.Names.size());
  // The header is "DS" and the field count. Each field is then its name followed by "tag,size,R;",
  // where R is T or F. Type 3 with size 10, required, gives "I,10,T;". A type outside the table is
  // written with the "U" tag.
  PutCount(*FOut, "DS", static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    try {
      PutName(*FOut, st.Names[i]);
      const int type = fields.FieldTypeAt(i);
      const std::string_view tag = type >= 0 && type < kFieldTypeCount ? kFieldTypeTags[type] : "U";
      // Reserves the tag plus room for the comma, up to eleven characters of size, comma, flag and
      // semicolon. 16 covers the fifteen at most.
      char* p = FOut->Reserve(tag.size() + 16);
      std::memcpy(p, tag.data(), tag.size());
      p += tag.size();
      *p++ = ',';
      // Eleven characters hold a sign and ten digits.
      p = std::to_chars(p, p + 11, fields.FieldSizeAt(i)).ptr;
      *p++ = ',';
      *p++ = fields.FieldRequiredAt(i) ? 'T' : 'F';
      *p++ = ';';
      // Only the bytes up to p are kept from the reservation.
      FOut->Commit(p);
    } catch (const std::exception& e) {
      // Field failures here use " : " between class name and message, unlike the ": " of the other
      // wrappers.
      FailAt("fld#", i, " : ", e);
    }
  }
  // The row count comes after all field definitions, and each Row call then writes one row.
  PutCount(*FOut, "ROWS", rows);
}

void TDataSetWriter::Row(const TRtcArray* row) {
  // A missing row array is written through NullRow, not as an empty row.
  if (!row) {
    NullRow();
    return;
  }
  // The row count goes first, then WriteItems writes that many values.
  StartRow(static_cast<std::size_t>(row->Count()));
  WriteItems(*FOut, *row);
}

void TDataSetWriter::Row(std::span<const TRtcCell> cells) {
  StartRow(cells.size());
  WriteCells(*FOut, cells);
}

void TDataSetWriter::TextUtf8(std::string_view utf8) {
  // Clean UTF-8 is copied as it stands, which gives the same bytes as converting it, without the
  // round trip. Other input goes through UTF-16 and is written as the conversion gives it.
  if (IsCleanUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()))
    PutCountedBytes(*FOut, "T", utf8.data(), utf8.size());
  else
    PutCountedUtf8(*FOut, "T", Utf8ToUtf16(utf8));
}

void WriteObject(TRtcHugeString& out, const TRtcValueObject* obj) {
  // A null pointer writes the null code; asCode of an empty holder or a missing field reaches
  // this.
  if (!obj) {
    PutNull(out);
    return;
  }
  // A holder is transparent: the code of its held object is written, so nested holders collapse
  // and an empty holder writes null.
  if (const TRtcValue* holder = obj->holderValue()) {
    WriteObject(out, holder->GetObject());
    return;
  }
  switch (TypeToWrite(*obj)) {
    case rtc_Null:
      PutNull(out);
      return;
    case rtc_Boolean:
      PutBoolean(out, static_cast<const TRtcBooleanValue*>(obj)->value());
      return;
    case rtc_Integer:
      PutInt(out, "I", static_cast<const TRtcIntegerValue*>(obj)->value());
      return;
    case rtc_Cardinal:
      PutUInt(out, "K", static_cast<const TRtcCardinalValue*>(obj)->value());
      return;
    case rtc_LargeInt:
      PutInt(out, "L", static_cast<const TRtcLargeIntValue*>(obj)->value());
      return;
    case rtc_OID:
      PutInt(out, "O", static_cast<const TRtcOIDValue*>(obj)->value());
      return;
    case rtc_Float:
      PutFloat(out, static_cast<const TRtcFloatValue*>(obj)->value());
      return;
    case rtc_Currency:
      PutCurrency(out, static_cast<const TRtcCurrencyValue*>(obj)->value());
      return;
    case rtc_DateTime:
      PutDateTime(out, static_cast<const TRtcDateTimeValue*>(obj)->value());
      return;
    case rtc_String:
      PutCountedUnits(out, "S", static_cast<const TRtcStringValue*>(obj)->value());
      return;
    case rtc_Text:
      PutCountedUtf8(out, "T", static_cast<const TRtcTextValue*>(obj)->value());
      return;
    case rtc_WideString:
      PutCountedBytePairs(out, "W", static_cast<const TRtcWideStringValue*>(obj)->value());
      return;
    case rtc_Variable:
      PutCountedUtf8(out, "V", static_cast<const TRtcVariableName*>(obj)->value());
      return;
    case rtc_ByteArray: {
      const RtcByteArray& b = static_cast<const TRtcByteArray*>(obj)->value();
      PutCountedBytes(out, "BA", b.data(), b.size());
      return;
    }
    case rtc_ByteStream: {
      // A byte stream with no stream object is written as an "BS" with count zero.
      const TMemoryStream* s = static_cast<const TRtcByteStream*>(obj)->Stream();
      if (s)
        PutCountedBytes(out, "BS", s->Bytes().data(), s->Bytes().size());
      else
        PutCountedBytes(out, "BS", nullptr, 0);
      return;
    }
    case rtc_Exception:
      WriteException(out, *static_cast<const TRtcExceptionValue*>(obj));
      return;
    case rtc_Array:
      WriteArray(out, *static_cast<const TRtcArray*>(obj));
      return;
    case rtc_Record:
      WriteRecord(out, *static_cast<const TRtcRecord*>(obj));
      return;
    case rtc_Function:
      WriteFunction(out, *static_cast<const TRtcFunctionInfo*>(obj));
      return;
    case rtc_DataSet:
      // A raw dataset already holds its code, which is appended as it stands without being encoded
      // again.
      if (const auto* raw = dynamic_cast<const TRtcRawDataSet*>(obj)) {
        out.Add(raw->Code());
        return;
      }
      WriteDataSet(out, *static_cast<const TRtcDataSet*>(obj));
      return;
    // A variant has no code of its own and falls to the error below.
    case rtc_Variant:
      break;
  }
  // Every type not returned from above, rtc_Variant among them, ends here.
  throw ERtcInfo("to_Code method not available for this object.");
}

}  // namespace code

// ---- class hooks and entry points ----

namespace {

void AppendCode(std::string& out, const TRtcValueObject* obj) {
  // Each call writes into a fresh buffer, so a failure part way leaves the caller's string
  // untouched.
  TRtcHugeString code;
  code::WriteObject(code, obj);
  out.append(code.Bytes());
}

std::u16string CodeText(const TRtcValueObject* obj) {
  TRtcHugeString code;
  code::WriteObject(code, obj);
  return code.Get();
}

RtcByteArray CodeBytes(const TRtcValueObject* obj) {
  TRtcHugeString code;
  code::WriteObject(code, obj);
  return code.GetBytes();
}

}  // namespace


// The code is appended, so any content already in out is kept in front of it.
void TRtcValueObject::to_Code(std::string& out) const { AppendCode(out, this); }

std::u16string TRtcValueObject::toCode() const { return CodeText(this); }
RtcByteArray TRtcValueObject::toCodeEx() const { return CodeBytes(this); }

std::u16string TRtcAbsValue::asCode() const { return CodeText(GetObject()); }
RtcByteArray TRtcAbsValue::asCodeEx() const { return CodeBytes(GetObject()); }
std::u16string TRtcAbsRecord::asCode(std::u16string_view name) const { return CodeText(GetObject(name)); }
RtcByteArray TRtcAbsRecord::asCodeEx(std::u16string_view name) const { return CodeBytes(GetObject(name)); }
std::u16string TRtcAbsArray::asCode(int pos) const { return CodeText(GetObject(pos)); }
RtcByteArray TRtcAbsArray::asCodeEx(int pos) const { return CodeBytes(GetObject(pos)); }

}  // namespace vesk95
