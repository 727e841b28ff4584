// TDbQuery: a statement that returns rows, with its fields and typed reads, and
// TDbBlobStream, the read-only stream over a blob value of the current record.
//
// A buffering query (the default) fetches every row when it opens and can go back
// to its first record; a forward-only query (setUniDirectional(true)) fetches one
// row per next() into its single message buffer and cannot go back. Field reads
// decode the current record's buffer; nothing is allocated per row beyond the
// values read.
//
// Field types come from MapFirebirdType (field_types.h): VARCHAR ftWideString, CHAR
// ftFixedWideChar, SMALLINT ftSmallint, INTEGER ftInteger, BIGINT ftLargeint,
// DOUBLE/FLOAT ftFloat, NUMERIC/DECIMAL ftBCD (up to 4 decimals) or ftFMTBcd,
// DATE ftDate, TIME ftTime, TIMESTAMP ftDateTime, BOOLEAN ftBoolean, text BLOB
// ftWideMemo, other BLOB ftBlob, OCTETS text ftBytes/ftVarBytes.
//
// Fields exist from the first open until the statement is unprepared (new SQL
// text, disconnect); a closed query keeps them, and reading them raises.
// Typed reads convert where it makes sense and raise EDatabaseError where not.
// Reads on a closed query raise EDatabaseError with kClosedDataSetMessage. Text
// values of CHAR columns come without trailing blanks (the engine pads them; the
// catalogue's names, for one, arrive as plain names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/command.h"
#include "platform/db/fb_message.h"
#include "platform/db/field_types.h"
#include "values/variant.h"

namespace vesk95 {

class TDbQuery;

// A blob's bytes, read when the stream is created.
class TDbBlobStream {
public:
  explicit TDbBlobStream(std::string bytes) : FBytes(std::move(bytes)) {}
  std::int64_t size() const { return static_cast<std::int64_t>(FBytes.size()); }
  std::int64_t position() const { return FPosition; }
  // Reads up to count bytes from the current position; returns how many were read.
  std::size_t read(void* buffer, std::size_t count);
  // Moves to an absolute position, clamped to 0..size(); returns the new position.
  std::int64_t seek(std::int64_t position);
  const std::string& bytes() const { return FBytes; }

private:
  std::string FBytes;
  std::int64_t FPosition = 0;
};

class TDbField {
public:
  const std::u16string& fieldName() const { return FName; }
  int index() const { return FIndex; }
  TFieldType dataType() const { return FDataType; }
  TFieldKind fieldKind() const { return fkData; }
  int size() const { return FSize; }
  bool required() const { return FRequired; }
  // True for fields read through a blob stream (binary and text blobs).
  bool isBlob() const { return IsBlobFieldType(FDataType); }
  bool graphicHeader() const { return false; }

  bool isNull() const;
  std::u16string asWideString() const;
  // Text as UTF-8, binary values as their bytes, numbers and dates as text.
  std::string asString() const;
  std::int32_t asInteger() const;
  std::int64_t asLargeInt() const;
  double asFloat() const;
  bool asBoolean() const;
  Currency asCurrency() const;
  TDateTime asDateTime() const;
  // Null: TVarKind::Null. SMALLINT Smallint, INTEGER Integer, BIGINT Int64, DOUBLE
  // Double, FLOAT Single, NUMERIC Currency, dates Date, BOOLEAN Boolean, text and
  // text blobs UString, binary values String (one code unit per byte).
  TVariant asVariant() const;
  // Read-only stream over the value's bytes (text as UTF-8); any field type.
  std::unique_ptr<TDbBlobStream> createBlobStream() const;

  // The column within the message buffer and its readers (fb_message.h).
  using Layout = fbi::TFbColumn;
  TDbField(TDbQuery& query, int index, std::u16string name, const Layout& layout, bool required);
  const Layout& layout() const { return FLayout; }

private:
  const unsigned char* data() const;  // current record's value bytes; raises when closed
  std::string_view textBytes() const;
  std::string blobBytes() const;

  TDbQuery& FQuery;
  int FIndex;
  std::u16string FName;
  Layout FLayout;
  TFieldType FDataType;
  int FSize;
  bool FRequired;
};

class TDbQuery : public TDbCommand {
public:
  explicit TDbQuery(TDbConnection* connection = nullptr);
  ~TDbQuery() override;

  bool uniDirectional() const { return FUniDirectional; }
  void setUniDirectional(bool value);
  // "QueryRecCount": recordCount() of a forward-only query asks the database for
  // the count instead of counting fetched rows.
  bool queryRecCount() const { return FQueryRecCount; }
  void setQueryRecCount(bool value) { FQueryRecCount = value; }
  // Options by name: "QueryRecCount" ("True"/"False"), "UniDirectional".
  void setOption(std::u16string_view name, std::u16string_view value);

  // Prepares when needed, binds the parameters and opens the cursor; positions on
  // the first record. A statement without result columns raises EDatabaseError.
  void open();
  // Closes the cursor; commits the statement's own transaction if it had one.
  void close();
  bool active() const { return FActive; }
  // Opens a statement with result columns; otherwise executes it (rowsAffected).
  void execute();

  int fieldCount() const { return static_cast<int>(FFields.size()); }
  TDbField& field(int index) { return *FFields.at(static_cast<std::size_t>(index)); }
  TDbField* findField(std::u16string_view name);
  TDbField& fieldByName(std::u16string_view name);  // raises "Field '<name>' not found"

  void first();  // a forward-only query can only stay on its first record
  void next();
  bool eof() const { return FEof; }
  // Moves to the first record (a forward-only query: the next one from the current
  // record on) whose field reads as value in wide text, exactly or with ASCII
  // case folding. Returns false and stays where it was when there is none (a
  // forward-only query is then at its end).
  bool locate(std::u16string_view fieldName, std::u16string_view value, bool caseInsensitive = false);
  bool isEmpty() const { return FEof && FRecNo == 0; }
  // Records of the result: a buffering query counts its rows; a forward-only query
  // with QueryRecCount asks the database (select count(*) over the statement),
  // without it counts the rows fetched so far.
  std::int64_t recordCount();

  // The current record's message buffer; nullptr when there is none.
  const unsigned char* currentRecord() const { return FCurrent; }

protected:
  void closeCursor() override;
  void statementFreed() override { FFields.clear(); }

private:
  void fetchNext();
  void requireActive() const;

  bool FUniDirectional = false;
  bool FQueryRecCount = false;
  bool FActive = false;
  bool FEof = true;
  std::int64_t FRecNo = 0;  // 1-based number of the current record
  std::vector<std::unique_ptr<TDbField>> FFields;
  unsigned char* rowAt(std::size_t row) const {
    return FChunks[row / FRowsPerChunk].get() + (row % FRowsPerChunk) * FMessageLength;
  }

  unsigned FMessageLength = 0;
  std::size_t FRowsPerChunk = 1;
  std::vector<unsigned char> FBuffer;  // forward-only: the one message buffer
  // Buffering: the rows, FRowsPerChunk messages per chunk (no copying on growth;
  // the first chunk is small so that short results stay small).
  std::vector<std::unique_ptr<unsigned char[]>> FChunks;
  std::size_t FRowCount = 0;
  const unsigned char* FCurrent = nullptr;

  friend class TDbField;
  friend struct TDbQueryAccess;
};

}  // namespace vesk95
