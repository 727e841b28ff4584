// The read-only view of a database result that FillRtcDataSet copies from.
//
// A source is a list of fields and a cursor over records. Each field reports
// its definition (name, database field type as an ordinal of the 52 field
// types, kind, size, required flag, whether it is a blob and, for blobs, the
// graphic header flag) and, for the current record, its null state and its
// value read in one of the forms the conversion needs. The Firebird query is
// one source (db_source.h); tests use small in-memory sources.
//
// Field pointers stay valid as long as the source lives. Sources are used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/field_types.h"
#include "values/variant.h"

namespace vesk95 {

// The highest ordinal of the database field types (TFieldType).
inline constexpr int LastFieldTypeOrdinal = 51;

// A read-only byte stream over one blob value of the current record.
class ISourceBlobStream {
public:
  virtual ~ISourceBlobStream() = default;
  virtual std::int64_t size() = 0;
  virtual std::int64_t position() = 0;
  // Reads up to count bytes at the position and moves past them; returns the
  // number read (0 at the end).
  virtual std::size_t read(void* buffer, std::size_t count) = 0;
  virtual void seek(std::int64_t position) = 0;
};

class ISourceField {
public:
  virtual ~ISourceField() = default;

  virtual std::u16string fieldName() const = 0;
  // Ordinal of the database field type (TFieldType; 0 .. 51 for the known types).
  virtual int dataType() const = 0;
  virtual TFieldKind fieldKind() const = 0;
  virtual int size() const = 0;
  virtual bool required() const = 0;
  virtual bool isBlob() const = 0;
  virtual bool graphicHeader() const = 0;

  // Value of the current record.
  virtual bool isNull() = 0;
  virtual std::u16string asWideString() = 0;
  // An 8-bit string: every code unit is one byte (0 .. 255).
  virtual std::u16string asString() = 0;
  virtual Currency asCurrency() = 0;
  virtual TDateTime asDateTime() = 0;
  virtual TVariant asVariant() = 0;
  virtual std::unique_ptr<ISourceBlobStream> createBlobStream() = 0;
};

class IDataSetSource {
public:
  virtual ~IDataSetSource() = default;

  virtual int fieldCount() const = 0;
  // The field at a position; may be none for a missing entry.
  virtual ISourceField* field(int index) = 0;
  // The field of that name, or none.
  virtual ISourceField* findField(std::u16string_view name) = 0;

  virtual void first() = 0;
  virtual void next() = 0;
  virtual bool eof() = 0;
};

}  // namespace vesk95
