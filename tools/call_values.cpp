// Call building, response decoding and result printing of vesk95-call.
#include "tools/call_values.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "tools/http_client.h"
#include "values/convert.h"

namespace vesk95 {

namespace {

// Turns one command-line scalar into a value object: the UTF-8 text becomes UTF-16, then the
// type's reader parses it. A reader's Exception is rethrown as ECallArgsError naming the text as
// typed. Null and List give no object; lists are built in BuildCall.
std::unique_ptr<TRtcValueObject> ScalarValue(const TCallScalar& s) {
  const std::u16string text = Utf8ToUtf16(s.value);
  try {
    switch (s.type) {
      case TCallArgType::Text: return std::make_unique<TRtcTextValue>(text);
      case TCallArgType::String: return std::make_unique<TRtcStringValue>(text);
      case TCallArgType::Integer: return std::make_unique<TRtcIntegerValue>(RtcTextToInt32(text));
      case TCallArgType::LargeInt: return std::make_unique<TRtcLargeIntValue>(RtcTextToInt64(text));
      case TCallArgType::Float: return std::make_unique<TRtcFloatValue>(RtcTextToFloat(text));
      case TCallArgType::Currency: return std::make_unique<TRtcCurrencyValue>(RtcTextToCurrency(text));
      case TCallArgType::DateTime: return std::make_unique<TRtcDateTimeValue>(RtcTextToDateTime(text));
      case TCallArgType::Boolean: return std::make_unique<TRtcBooleanValue>(RtcTextToBoolean(text));
      case TCallArgType::Null:
      case TCallArgType::List: return nullptr;
    }
  } catch (const Exception& e) {
    throw ECallArgsError("Value \"" + s.value + "\" does not read as its type: " + e.what());
  }
  return nullptr;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "Phòng" is 6 bytes but width
// 5. Every code point counts as one column.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string BytesText(const std::string& bytes) {
  const std::u16string asText = Utf8ToUtf16(bytes);
  // Bytes count as text only when two tests pass. UTF-8 to UTF-16 and back must give the same
  // bytes, and there must be no replacement character and no control character other than tab,
  // line feed and carriage return. Otherwise each byte becomes two lower-case hex digits, so
  // {0x01, 0xAB} prints "0x01ab"; empty bytes print as empty text.
  bool printable = Utf16ToUtf8(asText) == bytes;
  for (char16_t c : asText)
    if (c == 0xFFFD || (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')) printable = false;
  if (printable) return bytes;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// "yyyy-mm-dd hh:mm:ss.zzz"; the date alone at 0:00, the time alone on
// 1899-12-30 (so 0 shows as the time 00:00:00.000). The wire form stays the
// value's text form; this is only what a person reads.
std::string DateTimeDisplayText(TDateTime v) {
  std::int64_t day = 0, ms = 0;
  // When the value does not split into a day and milliseconds, it is shown as its floating-point
  // text.
  if (!RtcSplitDateTime(v, kRtcMSecsPerDay, day, ms)) return Utf16ToUtf8(RtcFloatToText(v));
  char buf[64];
  int n = 0;
  // Day 0 is taken as no date, which gives the time alone; a date with ms 0 ends right after the
  // date.
  if (day != 0) {
    std::int64_t y;
    int m, d;
    RtcDecodeDate(day, y, m, d);
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
    if (ms == 0) return std::string(buf, static_cast<std::size_t>(n));
    buf[n++] = ' ';
  }
  // For ms = 45296789: 45296789 / 3600000 = 12 hours, / 60000 % 60 = 34 minutes, / 1000 % 60 = 56
  // seconds and % 1000 = 789, giving "12:34:56.789".
  n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%02d:%02d:%02d.%03d",
                     static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                     static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return std::string(buf, static_cast<std::size_t>(n));
}

void Indent(std::ostream& out, int depth) {
  for (int i = 0; i < depth; ++i) out << "  ";
}

// Works in two passes because every column's width must be known before the first line is printed.
// The first pass builds each cell's text and widens its column, header included; the second pass
// prints. A missing row or cell shows "NULL", and line breaks become spaces so each row stays on
// one line.
void PrintTable(std::ostream& out, const TRtcDataSet& ds, int depth) {
  const int fields = ds.FieldCount();
  std::vector<std::string> names(static_cast<std::size_t>(fields));
  std::vector<std::size_t> widths(static_cast<std::size_t>(fields));
  for (int f = 0; f < fields; ++f) {
    names[f] = Utf16ToUtf8(ds.FieldName(f));
    widths[f] = DisplayWidth(names[f]);
  }
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < ds.RowCount(); ++r) {
    const TRtcArray* row = ds.RowAt(r);
    std::vector<std::string> line(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) {
      const TRtcValueObject* v = row ? row->GetObject(f) : nullptr;
      std::string text = v ? ScalarDisplayText(v) : "NULL";
      std::replace(text.begin(), text.end(), '\n', ' ');
      std::replace(text.begin(), text.end(), '\r', ' ');
      widths[f] = std::max(widths[f], DisplayWidth(text));
      line[f] = std::move(text);
    }
    cells.push_back(std::move(line));
  }
  // Pads every column but the last to its width, then strips trailing spaces, so a short last cell
  // adds no blanks.
  auto printLine = [&](const std::vector<std::string>& line) {
    Indent(out, depth);
    std::string text;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) text += " | ";
      text += line[f];
      if (f + 1 < fields) text.append(widths[f] - DisplayWidth(line[f]), ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  printLine(names);
  Indent(out, depth);
  // The separator uses "-+-" where the lines use " | ", so each '+' falls under a '|'.
  for (int f = 0; f < fields; ++f) {
    if (f > 0) out << "-+-";
    out << std::string(widths[f], '-');
  }
  out << '\n';
  for (const auto& line : cells) printLine(line);
  Indent(out, depth);
  out << "(" << ds.RowCount() << (ds.RowCount() == 1 ? " row)" : " rows)") << '\n';
}

// These types print on their own lines below a label; any other value prints after its label on
// one line.
bool IsContainer(const TRtcValueObject* v) {
  if (!v) return false;
  const TRtcValueTypes t = v->GetType();
  return t == rtc_Array || t == rtc_Record || t == rtc_DataSet || t == rtc_Function;
}

void PrintTree(std::ostream& out, const TRtcValueObject* v, int depth);

void PrintChild(std::ostream& out, const std::string& label, const TRtcValueObject* v, int depth) {
  // A holder is replaced by the object it holds, one level deep, before the type is looked at.
  if (v && v->holderValue()) v = v->holderValue()->GetObject();
  Indent(out, depth);
  if (IsContainer(v)) {
    out << label << ":\n";
    PrintTree(out, v, depth + 1);
  } else {
    out << label << ": " << (v ? ScalarDisplayText(v) : "null") << '\n';
  }
}

void PrintTree(std::ostream& out, const TRtcValueObject* v, int depth) {
  if (v && v->holderValue()) v = v->holderValue()->GetObject();
  if (!v) {
    Indent(out, depth);
    out << "null\n";
    return;
  }
  // A dataset prints as a table at the same depth. A function prints a "call NAME:" line with its
  // fields one level deeper. Record fields and array items print at the given depth, labelled by
  // field name or [index], with "{}" or "[]" when empty.
  switch (v->GetType()) {
    case rtc_DataSet:
      PrintTable(out, static_cast<const TRtcDataSet&>(*v), depth);
      return;
    case rtc_Function: {
      const auto& fn = static_cast<const TRtcFunctionInfo&>(*v);
      Indent(out, depth);
      out << "call " << Utf16ToUtf8(fn.FunctionName()) << ":\n";
      for (int i = 0; i < fn.Count(); ++i) PrintChild(out, Utf16ToUtf8(fn.FieldName(i)), fn.ObjectAt(i), depth + 1);
      return;
    }
    case rtc_Record: {
      const auto& rec = static_cast<const TRtcRecord&>(*v);
      if (rec.Count() == 0) {
        Indent(out, depth);
        out << "{}\n";
      }
      for (int i = 0; i < rec.Count(); ++i) PrintChild(out, Utf16ToUtf8(rec.FieldName(i)), rec.ObjectAt(i), depth);
      return;
    }
    case rtc_Array: {
      const auto& arr = static_cast<const TRtcArray&>(*v);
      if (arr.Count() == 0) {
        Indent(out, depth);
        out << "[]\n";
      }
      for (int i = 0; i < arr.Count(); ++i) {
        std::string label = "[";
        label += std::to_string(i);
        label += ']';
        PrintChild(out, label, arr.GetObject(i), depth);
      }
      return;
    }
    default:
      Indent(out, depth);
      out << ScalarDisplayText(v) << '\n';
  }
}

}  // namespace

// Makes one call record named after the function, with one entry per argument in first-mention
// order. Scalars become values; a list becomes an array of records, each with a text "pname" and a
// typed "pvalue". A value that does not read as its type stops the build with ECallArgsError.
std::unique_ptr<TRtcFunctionInfo> BuildCall(const TCallCommand& command) {
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(Utf8ToUtf16(command.functionName));
  for (const TCallArg& arg : command.args) {
    const std::u16string name = Utf8ToUtf16(arg.name);
    if (arg.scalar.type != TCallArgType::List) {
      call->SetObject(name, ScalarValue(arg.scalar));
      continue;
    }
    auto list = std::make_unique<TRtcArray>();
    for (const TCallListItem& item : arg.items) {
      auto rec = std::make_unique<TRtcRecord>();
      rec->setAsText(u"pname", Utf8ToUtf16(item.pname));
      rec->SetObject(u"pvalue", ScalarValue(item.pvalue));
      list->AppendObject(std::move(rec));
    }
    call->SetObject(name, std::move(list));
  }
  return call;
}

std::string EncodeValue(const TRtcValueObject& value) {
  std::string out;
  value.to_Code(out);
  return out;
}

// Walks the body frame by frame. A compressed frame is inflated and every value in it is decoded
// in order. Otherwise one native value is decoded from at, and the position after it becomes the
// next frame's start.
std::vector<std::unique_ptr<TRtcValue>> DecodeResponseBody(std::string_view body) {
  std::vector<std::unique_ptr<TRtcValue>> values;
  std::size_t at = 0;
  while (at < body.size()) {
    if (CompressedFrameAt(body, at)) {
      const std::string code = InflateFrame(body, at);
      int pos = 0;
      while (static_cast<std::size_t>(pos) < code.size()) values.push_back(TRtcValue::FromCode(code, pos, 1000));
      continue;
    }
    int pos = static_cast<int>(at);
    values.push_back(TRtcValue::FromCode(body, pos, 1000));
    // A decode that does not move forward would loop forever, so it is reported as an unreadable
    // body.
    if (static_cast<std::size_t>(pos) <= at) throw ECallClientError("The response body could not be read");
    at = static_cast<std::size_t>(pos);
  }
  return values;
}

// Unwraps holders recursively, then picks a display form by type. Other simple values use their
// own text, and anything else falls back to its native code text.
std::string ScalarDisplayText(const TRtcValueObject* value) {
  if (!value) return "null";
  if (const TRtcValue* holder = value->holderValue()) return ScalarDisplayText(holder->GetObject());
  switch (value->GetType()) {
    case rtc_Boolean: return static_cast<const TRtcBooleanValue&>(*value).value() ? "true" : "false";
    case rtc_ByteArray: {
      const RtcByteArray& b = static_cast<const TRtcByteArray&>(*value).value();
      return BytesText(std::string(b.begin(), b.end()));
    }
    case rtc_ByteStream: {
      const auto& stream = static_cast<const TRtcByteStream&>(*value);
      if (!stream.Stream()) return "";
      const RtcByteArray b = stream.GetByteArray();
      return BytesText(std::string(b.begin(), b.end()));
    }
    case rtc_Exception: {
      const auto& e = static_cast<const TRtcExceptionValue&>(*value);
      return "error: " + Utf16ToUtf8(e.GetException());
    }
    case rtc_DateTime: return DateTimeDisplayText(static_cast<const TRtcDateTimeValue&>(*value).value());
    default:
      break;
  }
  if (const TRtcSimpleValue* s = value->simpleValue()) return Utf16ToUtf8(s->GetText());
  return Utf16ToUtf8(value->toCode());
}

// Starts the tree at depth 0; PrintTree writes "null" for a missing value.
void PrintValue(std::ostream& out, const TRtcValueObject* value) { PrintTree(out, value, 0); }

}  // namespace vesk95
