// MemSource: a small in-memory result for the tests of the result-set
// conversions, with the field types, kinds and blob forms Firebird does not
// produce. Used by one test thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "datasets/source.h"
#include "values/variant.h"

namespace vesk95 {
namespace testing_mem {

// ---- In-memory source -------------------------------------------------------

// A field whose reads answer with distinct values per accessor, so the stored
// value shows which accessor the conversion used: wide text u"wide", string
// u"str", currency 12.3456, date-time 45000.25, variant the cell's variant.
// Blob fields hand out the cell's text as bytes.
struct MemColumn {
  std::u16string name;
  // With only a name set, a column reads as a required-false integer data field of size 0, since
  // type and kind default to ftInteger and fkData.
  int type = ftInteger;
  TFieldKind kind = fkData;
  int size = 0;
  bool required = false;
  // Only columns with blob set are meant for createBlobStream, which turns the cell's text into
  // bytes; graphicHeader is only handed back by MemField::graphicHeader.
  bool blob = false;
  bool graphicHeader = false;
};

class MemSource;

// Each MemBlob adds one to the source's aliveBlobs while it exists, so a test can check that every
// stream handed out was destroyed. The counter is held by reference, so the MemSource must outlive
// all its blobs.
class MemBlob final : public ISourceBlobStream {
public:
  MemBlob(std::string bytes, int& alive, bool failRead) : FBytes(std::move(bytes)), FAlive(alive), FFail(failRead) {
    ++FAlive;
  }
  ~MemBlob() override { --FAlive; }
  std::int64_t size() override { return static_cast<std::int64_t>(FBytes.size()); }
  std::int64_t position() override { return FPos; }
  std::size_t read(void* buffer, std::size_t count) override {
    // With failRead set, reads succeed until the position reaches 8. For example, 20 bytes read in
    // chunks of 8 return 8 bytes from position 0, and the next read, starting at 8, throws.
    if (FFail && FPos >= 8) throw Exception("blob read failed");
    // A read copies at most the bytes left after FPos, so once the end is reached it returns 0.
    const std::size_t n = std::min(count, FBytes.size() - static_cast<std::size_t>(FPos));
    std::memcpy(buffer, FBytes.data() + FPos, n);
    FPos += static_cast<std::int64_t>(n);
    return n;
  }
  void seek(std::int64_t position) override { FPos = position; }

private:
  std::string FBytes;
  std::int64_t FPos = 0;
  int& FAlive;
  bool FFail;
};

// Reads its cell from the source's current row on every call, so values follow first/next; it
// keeps the source by reference plus its column index.
class MemField final : public ISourceField {
public:
  MemField(MemSource& source, int index, MemColumn column) : S(source), I(index), C(std::move(column)) {}
  std::u16string fieldName() const override { return C.name; }
  int dataType() const override { return C.type; }
  TFieldKind fieldKind() const override { return C.kind; }
  int size() const override { return C.size; }
  bool required() const override { return C.required; }
  bool isBlob() const override { return C.blob; }
  bool graphicHeader() const override { return C.graphicHeader; }
  // A cell added as Null(), which is std::nullopt, reads as null.
  bool isNull() override { return !cell().has_value(); }
  std::u16string asWideString() override { return u"wide"; }
  std::u16string asString() override { return u"str"; }
  Currency asCurrency() override { return Currency{123456}; }
  TDateTime asDateTime() override { return 45000.25; }
  // Dereferences the cell, so it may only be called when isNull() is false.
  TVariant asVariant() override { return *cell(); }
  std::unique_ptr<ISourceBlobStream> createBlobStream() override;

private:
  const std::optional<TVariant>& cell() const;
  MemSource& S;
  int I;
  MemColumn C;
};

class MemSource final : public IDataSetSource {
public:
  // Each field gets its position as its index and keeps a reference to *this, so the source must
  // stay where it was built while its fields are in use.
  explicit MemSource(std::vector<MemColumn> columns) {
    for (auto& c : columns) {
      const int index = static_cast<int>(FFields.size());
      FFields.push_back(std::make_unique<MemField>(*this, index, std::move(c)));
    }
  }
  // Cells are taken in column order; a row needs one cell per column, because cell() uses at() and
  // throws std::out_of_range for a short row.
  void addRow(std::vector<std::optional<TVariant>> cells) { rows.push_back(std::move(cells)); }

  int fieldCount() const override { return static_cast<int>(FFields.size()); }
  ISourceField* field(int index) override { return FFields.at(static_cast<std::size_t>(index)).get(); }
  // The comparison ignores case for ASCII letters only: u"name" finds a column called u"NAME". The
  // first match wins among duplicates, and nullptr means no match.
  ISourceField* findField(std::u16string_view name) override {
    for (auto& f : FFields) {
      const std::u16string n = f->fieldName();
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char16_t a, char16_t b) {
            // Subtracting 32 maps u'a' (0x61) to u'A' (0x41); every other character compares as it
            // is.
            auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
            return up(a) == up(b);
          }))
        return f.get();
    }
    return nullptr;
  }
  void first() override { row = 0; }
  void next() override { ++row; }
  // Once row equals the row count the source is at its end; a source with no rows is at eof
  // straight after first().
  bool eof() override { return row >= rows.size(); }

  // These members are public so a test can set the rows, the position and failBlobReads directly,
  // and can read aliveBlobs.
  std::vector<std::vector<std::optional<TVariant>>> rows;
  std::size_t row = 0;
  int aliveBlobs = 0;
  bool failBlobReads = false;

private:
  std::vector<std::unique_ptr<MemField>> FFields;
};

// Both lookups use at(), so reading a field at eof throws std::out_of_range.
inline const std::optional<TVariant>& MemField::cell() const { return S.rows.at(S.row).at(static_cast<std::size_t>(I)); }

inline std::unique_ptr<ISourceBlobStream> MemField::createBlobStream() {
  std::string bytes;
  // Each UTF-16 unit is narrowed to one byte, which undoes Bytes(): a cell made by Bytes("ab")
  // hands out the two bytes 'a' and 'b'. The cell must not be null.
  for (char16_t c : cell()->text) bytes.push_back(static_cast<char>(c));
  return std::make_unique<MemBlob>(std::move(bytes), S.aliveBlobs, S.failBlobReads);
}

inline std::optional<TVariant> Int(std::int32_t v) { return TVariant::FromInt32(v); }
inline std::optional<TVariant> Bytes(const std::string& bytes) {
  std::u16string text;
  // Reading through unsigned char turns bytes 0x80 to 0xFF into code units 128 to 255, not into
  // sign-extended negative values.
  for (unsigned char c : bytes) text.push_back(c);
  return TVariant::FromText(TVarKind::String, text);
}
inline std::optional<TVariant> Null() { return std::nullopt; }

}  // namespace testing_mem
}  // namespace vesk95
