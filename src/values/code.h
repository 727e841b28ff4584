// The native text encoding ("code") of remote values: the append-only output
// buffer, the read-only view the readers walk, and the low-level item writers
// and readers that every value class's to_Code / from_Code is built from.
//
// Wire grammar. A code is a text of 16-bit code units; on the wire each code
// unit is one byte. Positions are 0-based code-unit indexes, lengths count code
// units of the content as written (bytes, for UTF-8 content).
//
//   plain    := tag "=" content ";"                  content holds no ";"
//   counted  := tag "=" ";"                          empty content
//             | tag "=" len '"' <len units> '"' ";"
//   name     := "::"                                 the empty name
//             | utf8 ":"                             utf8 holds no ":"
//             | ":" len '"' <len units> '"' ":"      any other name
//   fielddef := name fieldtag "," size "," ("T"|"F") ";"
//   value    := "X=;" | "B=" ["T"] ";" | "I=" int ";" | "K=" uint ";"
//             | "L=" int ";" | "O=" int ";" | "F=" float ";" | "C=" currency ";"
//             | "D=" datetime ";"                    numbers: empty for 0
//             | counted "S" (units as they are) | counted "T" / "V" (UTF-8)
//             | counted "W" (UTF-16 units as byte pairs, low byte first)
//             | counted "BA" / "BS" (raw bytes)
//             | counted "E" (UTF-8 of "#code:message" [SEP code of the data])
//             | "AR=" n ";" value{n}
//             | "RE=" n ";" (name value){n}
//             | ["FC=" utf8-name ";"] "RE=" n ";" (name value){n}   a call
//             | "DS=" n ";" fielddef{n} "ROWS=" m ";" row{m}
//   row      := "AR=" k ";" value{k} | "X=;"
//   len, n, m, k, size := decimal digits ("-" only on negative sizes)
//   SEP := CR LF CR LF "--=:eRr.dAtA:=--" CR LF CR LF
//
// Reading limits: containers nest at most MaxDepth + 1 levels deep (the
// server reads with 1000), and an exception's attached data counts as one
// level; a count reserves no more entries than the rest of the text can hold
// (three units per value at least); negative counts read as none; a length
// that is negative or reaches past the text is "Not enough data.".
//
// Character set on the wire: code units 0..255 are that byte; a unit above 255
// (only the content of "S" items can hold one) becomes its Windows-1252 byte
// (0x80..0x9F) or "?" when that code page has none. Bytes come back as the code
// units of the same value, with no code page.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/convert.h"

namespace vesk95 {

class TRtcValueObject;
class TRtcValue;
class TRtcDataSet;

// Append-only buffer collecting a code. It holds the wire bytes; code units
// above 255 (String content) are written as their wire byte and remembered
// beside it, so the same buffer yields the text (`Get`) or the bytes
// (`GetBytes`). Writers reserve the worst case of a piece, then write it
// unchecked; the buffer grows in a cold path. The storage is raw memory that
// grows in place where it can and, once released, stays with the thread for
// its next code, so a server thread encoding one result after another touches
// fresh memory only for the exact-size result.
class TRtcHugeString {
public:
  TRtcHugeString() = default;
  TRtcHugeString(const TRtcHugeString&) = delete;
  TRtcHugeString& operator=(const TRtcHugeString&) = delete;
  ~TRtcHugeString() { Release(); }

  // Makes room for n more units and returns where they go.
  char* Reserve(std::size_t n) {
    if (static_cast<std::size_t>(FEnd - FCur) < n) [[unlikely]]
      Grow(n);
    return FCur;
  }
  // Moves the end of the code to p (p within the last Reserve).
  void Commit(char* p) noexcept { FCur = p; }

  void Add(std::string_view s) {
    char* p = Reserve(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    FCur = p + s.size();
  }
  // Appends another buffer's code, its wide units included.
  void Add(const TRtcHugeString& other);
  // Remembers that the unit at position pos of the code is the wide unit u.
  void NoteWide(std::size_t pos, char16_t u) { FWide.emplace_back(pos, u); }

  std::size_t Size() const noexcept { return static_cast<std::size_t>(FCur - FBegin); }
  bool Empty() const noexcept { return FCur == FBegin; }
  // Position in the code of a unit written at p (p from Reserve).
  std::size_t Offset(const char* p) const noexcept { return static_cast<std::size_t>(p - FBegin); }
  // The code as it stands, as wire bytes (no copy).
  std::string_view Bytes() const noexcept { return {FBegin, Size()}; }

  // The whole code as text, each code unit as written.
  std::u16string Get() const;
  // The whole code as wire bytes.
  RtcByteArray GetBytes() const;
  // Empties the buffer, keeping its memory.
  void Clear() noexcept {
    FCur = FBegin;
    FWide.clear();
  }

private:
  void Grow(std::size_t n);
  void Release() noexcept;

  char* FBegin = nullptr;
  char* FCur = nullptr;
  char* FEnd = nullptr;
  std::vector<std::pair<std::size_t, char16_t>> FWide;
};

// A code being read: a view of either wire bytes or code text, with the
// position helpers the readers use. Separators are ASCII, so a code unit above
// 255 never matches one; content read as bytes maps such a unit as on the wire.
class TRtcCodeData {
public:
  TRtcCodeData(std::string_view bytes) noexcept : FBytes(bytes.data()), FSize(bytes.size()) {}
  TRtcCodeData(std::u16string_view text) noexcept : FUnits(text.data()), FSize(text.size()) {}
  TRtcCodeData(const std::string& bytes) noexcept : TRtcCodeData(std::string_view(bytes)) {}
  TRtcCodeData(const std::u16string& text) noexcept : TRtcCodeData(std::u16string_view(text)) {}
  TRtcCodeData(const RtcByteArray& bytes) noexcept
      : FBytes(reinterpret_cast<const char*>(bytes.data())), FSize(bytes.size()) {}

  std::size_t size() const noexcept { return FSize; }
  bool wide() const noexcept { return FUnits != nullptr; }
  const char* bytes() const noexcept { return FBytes; }
  const char16_t* units() const noexcept { return FUnits; }
  char16_t operator[](std::size_t i) const noexcept {
    return FUnits ? FUnits[i] : static_cast<char16_t>(static_cast<unsigned char>(FBytes[i]));
  }
  // Position of the first c at or after from, or npos.
  std::size_t find(char c, std::size_t from) const noexcept {
    if (from >= FSize) return npos;
    if (!FUnits) {
      // Items are mostly short: look at the next 32 bytes eight at a time
      // (a zero byte of w ^ c marks a match; the lowest one is exact) before
      // calling memchr.
      const std::size_t near = std::min(FSize, from + 32);
      std::size_t i = from;
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      for (; i + 8 <= near; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, FBytes + i, 8);
        const std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
        const std::uint64_t hit = (x - kOnes) & ~x & (kOnes << 7);
        if (hit) {
          if constexpr (std::endian::native == std::endian::little)
            return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
          else
            break;
        }
      }
      for (; i < near; ++i)
        if (FBytes[i] == c) return i;
      if (near == FSize) return npos;
      const void* p = std::memchr(FBytes + near, c, FSize - near);
      return p ? static_cast<std::size_t>(static_cast<const char*>(p) - FBytes) : npos;
    }
    for (std::size_t i = from; i < FSize; ++i)
      if (FUnits[i] == static_cast<unsigned char>(c)) return i;
    return npos;
  }
  // Position of the first occurrence of the ASCII text s in [from, to), or npos.
  std::size_t find(std::string_view s, std::size_t from, std::size_t to) const noexcept;
  // True when the units at pos are the ASCII text s (pos + s.size() <= size()).
  bool equals(std::size_t pos, std::string_view s) const noexcept {
    for (std::size_t i = 0; i < s.size(); ++i)
      if ((*this)[pos + i] != static_cast<unsigned char>(s[i])) return false;
    return true;
  }
  TRtcCodeData sub(std::size_t pos, std::size_t len) const noexcept {
    TRtcCodeData d = *this;
    if (FUnits) d.FUnits += pos; else d.FBytes += pos;
    d.FSize = len;
    return d;
  }
  // The units of [pos, pos + len) as text.
  std::u16string text(std::size_t pos, std::size_t len) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
  const char* FBytes = nullptr;
  const char16_t* FUnits = nullptr;
  std::size_t FSize = 0;
};

namespace code {

// A piece of the code being read: content of an item.
struct Span {
  std::size_t pos = 0;
  std::size_t len = 0;
};

inline constexpr std::string_view kExceptionSeparator = "\r\n\r\n--=:eRr.dAtA:=--\r\n\r\n";
inline constexpr int kDefaultMaxDepth = 1000;

// Writers. Every one appends one whole item.
void PutNull(TRtcHugeString& out);
void PutPlain(TRtcHugeString& out, std::string_view tag, std::string_view content);
void PutInt(TRtcHugeString& out, std::string_view tag, std::int64_t v);   // empty for 0
void PutUInt(TRtcHugeString& out, std::string_view tag, std::uint64_t v); // empty for 0
void PutBoolean(TRtcHugeString& out, bool v);
// "F=", "C=", "D=" items of the value model's text forms (empty for 0).
void PutFloat(TRtcHugeString& out, double v);
void PutCurrency(TRtcHugeString& out, Currency v);
void PutDateTime(TRtcHugeString& out, TDateTime v);
// A plain item whose content is the UTF-8 of text.
void PutPlainUtf8(TRtcHugeString& out, std::string_view tag, std::u16string_view text);
void PutCountedUtf8(TRtcHugeString& out, std::string_view tag, std::u16string_view text);
void PutCountedUnits(TRtcHugeString& out, std::string_view tag, std::u16string_view text);
void PutCountedBytePairs(TRtcHugeString& out, std::string_view tag, std::u16string_view text);
void PutCountedBytes(TRtcHugeString& out, std::string_view tag, const void* data, std::size_t n);
// A counted item whose content is the code collected in content.
void PutCountedCode(TRtcHugeString& out, std::string_view tag, const TRtcHugeString& content);
void PutName(TRtcHugeString& out, std::u16string_view name);
// "ROWS=" and the like: a plain item with a count, always written.
void PutCount(TRtcHugeString& out, std::string_view tag, std::size_t n);

// Readers. Each checks its item at position at, moves at just past it and
// returns its content; a malformed item raises ERtcInfo with the item's text.
Span ReadPlain(const TRtcCodeData& d, int& at, std::string_view tag);
Span ReadCounted(const TRtcCodeData& d, int& at, std::string_view tag);
// The same two for an item whose tag and "=" the caller has checked already:
// eq is the position of the "=".
Span ReadPlainAfterTag(const TRtcCodeData& d, int& at, std::size_t eq);
Span ReadCountedAfterTag(const TRtcCodeData& d, int& at, std::size_t eq);
std::u16string ReadName(const TRtcCodeData& d, int& at);
// The content up to the next c from at (at moves past c); none: ERtcInfo msg.
Span ReadUpTo(const TRtcCodeData& d, int& at, char c, const char* msg);

// Content readers.
void AppendUtf8Content(const TRtcCodeData& d, Span s, std::u16string& out);
std::u16string Utf8Content(const TRtcCodeData& d, Span s);
std::u16string UnitsContent(const TRtcCodeData& d, Span s);
std::u16string BytePairsContent(const TRtcCodeData& d, Span s);
// The same three written at out, which has room for s.len units (no content
// has more); each returns the number of units written.
std::size_t Utf8ContentTo(const TRtcCodeData& d, Span s, char16_t* out);
std::size_t UnitsContentTo(const TRtcCodeData& d, Span s, char16_t* out) noexcept;
std::size_t BytePairsContentTo(const TRtcCodeData& d, Span s, char16_t* out) noexcept;
// Appends the content's bytes (wire bytes) to out.
void AppendBytesContent(const TRtcCodeData& d, Span s, std::string& out);
void AppendBytesContent(const TRtcCodeData& d, Span s, std::vector<std::uint8_t>& out);
// A strict decimal integer: optional sign, then digits, in range. Empty is 0.
bool ParseDecimal(const TRtcCodeData& d, Span s, std::int64_t lo, std::int64_t hi, std::int64_t& v) noexcept;

[[noreturn]] void Fail(std::u16string message);
[[noreturn]] void Fail(std::string_view message);
// Appends the UTF-8 of text with no item around it.
void PutUtf8(TRtcHugeString& out, std::u16string_view text);

// ---- value layer ----
// Field type tags by TRtcFieldTypes ordinal.
std::string_view FieldTypeTag(int fieldType) noexcept;
// The ordinal of a field type tag, -1 when unknown.
int FieldTypeOfTag(const TRtcCodeData& d, Span tag) noexcept;

// Appends the code of obj (the null code for none). A holder writes what it holds.
void WriteObject(TRtcHugeString& out, const TRtcValueObject* obj);
// Reads one code at at: a new object of the type its tag names, none for "X".
std::unique_ptr<TRtcValueObject> ReadObject(const TRtcCodeData& d, int& at, int MaxDepth);
// The class's own reader: reads obj's code at at into obj (which must be empty).
void ReadInto(TRtcValueObject& obj, const TRtcCodeData& d, int& at, int MaxDepth);
// TRtcValue.FromCode: a new holder of one code; on failure at is restored.
std::unique_ptr<TRtcValue> ReadValue(const TRtcCodeData& d, int& at, int MaxDepth);
// The whole-text readers: the code must fill the text exactly.
std::unique_ptr<TRtcValue> ReadWholeValue(const TRtcCodeData& d);
std::unique_ptr<TRtcValue> ReadWholeValue(const TRtcCodeData& d, int MaxDepth);
std::unique_ptr<TRtcValueObject> ReadWholeObject(const TRtcCodeData& d);
std::unique_ptr<TRtcDataSet> ReadWholeDataSet(const TRtcCodeData& d);
std::unique_ptr<TRtcDataSet> ReadDataSet(const TRtcCodeData& d, int& at, int MaxDepth);

}  // namespace code
}  // namespace vesk95
