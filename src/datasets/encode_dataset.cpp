// EncodeDataSet.
#include "datasets/encode_dataset.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/log.h"
#include "base/text.h"
#include "datasets/db_source.h"
#include "datasets/fill_dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/fb_convert.h"
#include "platform/db/fb_message.h"
#include "values/code.h"
#include "values/value.h"

namespace vesk95 {

// ---- TDataSetCode ----

std::size_t TDataSetCode::Size() const {
  std::size_t n = Head.size();
  for (const std::string& r : Rows) n += r.size();
  return n;
}

std::string TDataSetCode::Take() {
  std::string out = std::move(Head);
  out.reserve(Size() + out.size());
  for (std::string& r : Rows) {
    out += r;
    std::string().swap(r);
  }
  Rows.clear();
  Head.clear();
  return out;
}

namespace {

// A row chunk is handed to the output once it holds this many bytes.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

// Where the rows' code goes: the sink when there is one, else the output's rows.
struct TRowsOut {
  TDataSetCode& code;
  const std::function<void(std::string_view)>& sink;
};

// Moves the code collected in buffer to the rows' output as one chunk.
void FlushChunk(TRtcHugeString& buffer, const TRowsOut& out) {
  if (buffer.Empty()) return;
  if (out.sink)
    out.sink(buffer.Bytes());
  else
    out.code.Rows.emplace_back(buffer.Bytes());
  buffer.Clear();
}

// The field definitions as WriteDataSet writes them: "DS=" n ";" and the
// definitions, without the row count.
std::string FieldDefinitionsCode(const TRtcDataSet& fields) {
  TRtcHugeString code;
  code::WriteObject(code, &fields);
  std::string_view s = code.Bytes();
  constexpr std::string_view kNoRows = "ROWS=0;";
  s.remove_suffix(kNoRows.size());
  return std::string(s);
}

void FinishHead(TDataSetCode& out, std::string definitions, std::size_t rows) {
  TRtcHugeString count;
  code::PutCount(count, "ROWS", rows);
  out.Head = std::move(definitions);
  out.Head += count.Bytes();
}

// Defines the fields of Source in fields; a failure leaves the definitions
// made before it in Out, with no rows.
void DefineFields(IDataSetSource& Source, TRtcDataSet& fields, TDataSetCode& Out) {
  try {
    DefineRtcDataSetFields(Source, fields, true);
  } catch (...) {
    FinishHead(Out, FieldDefinitionsCode(fields), 0);
    throw;
  }
}

// ---- Any source: one row at a time through the value model ----

void EncodeThroughValues(IDataSetSource& Source, TDataSetCode& Out, const TRowsOut& rowsOut) {
  TRtcDataSet scratch;
  DefineFields(Source, scratch, Out);
  std::vector<ISourceField*> sources;
  TRtcHugeString buffer;
  std::size_t rows = 0;
  // A field of unknown type takes the type of its first value, so the
  // definitions are written last.
  auto finish = [&] {
    FlushChunk(buffer, rowsOut);
    FinishHead(Out, FieldDefinitionsCode(scratch), rows);
  };
  try {
    for (Source.first(); !Source.eof(); Source.next()) {
      try {
        FillRtcDataSetRow(Source, scratch, sources, true);
      } catch (...) {
        if (scratch.RowCount() > 0) {
          code::WriteObject(buffer, scratch.RowAt(0));
          ++rows;
          scratch.Delete();
        }
        throw;
      }
      code::WriteObject(buffer, scratch.RowAt(0));
      ++rows;
      scratch.Delete();
      if (buffer.Size() >= kChunkBytes) FlushChunk(buffer, rowsOut);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---- A Firebird query read from its message buffer ----

using namespace fbi;

// True for UTF-8 that the text conversion reads without a replacement and
// writes back unchanged: no broken, overlong or surrogate sequences.
bool IsCleanUtf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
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
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return false;
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned t = s[i + static_cast<std::size_t>(k)];
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

enum class ColKind : std::uint8_t {
  Text, Octets, Int16, Int32, Int64, Double, Single, Currency, Date, Time, Timestamp, Boolean, Blob
};

struct Col {
  ColKind kind;
  unsigned sqlType;
  int scale;
  unsigned length;
  unsigned offset;
  unsigned nullOffset;
  TDbField* field;  // for blob reads (on the query's own thread only)
};

// The reader of a field, or false when the field needs the general path.
bool ColOf(TDbField& f, Col& col) {
  const TDbField::Layout& l = f.layout();
  col = Col{ColKind::Text, l.sqlType, l.scale, l.length, l.offset, l.nullOffset, &f};
  const unsigned t = l.sqlType;
  switch (f.dataType()) {
    case ftWideString:
    case ftFixedWideChar:
      col.kind = ColKind::Text;
      return (t == kVarying || t == kText) && l.charSet != kCharSetOctets;
    case ftBytes:
    case ftVarBytes:
      col.kind = ColKind::Octets;
      return (t == kVarying || t == kText) && l.charSet == kCharSetOctets;
    case ftSmallint:
      col.kind = ColKind::Int16;
      return t == kShort;
    case ftInteger:
      col.kind = ColKind::Int32;
      return t == kLong;
    case ftLargeint:
      col.kind = ColKind::Int64;
      return t == kInt64;
    case ftFloat:
      col.kind = t == kFloat ? ColKind::Single : ColKind::Double;
      return t == kFloat || t == kDouble;
    case ftBCD:
    case ftFMTBcd:
      col.kind = ColKind::Currency;
      return t == kShort || t == kLong || t == kInt64;
    case ftDate:
      col.kind = ColKind::Date;
      return t == kDate;
    case ftTime:
      col.kind = ColKind::Time;
      return t == kTime;
    case ftDateTime:
      col.kind = ColKind::Timestamp;
      return t == kTimestamp;
    case ftBoolean:
      col.kind = ColKind::Boolean;
      return t == kBoolean;
    case ftBlob:
    case ftWideMemo:
      col.kind = ColKind::Blob;
      return t == kBlob && f.isBlob();
    default:
      return false;
  }
}

// Writes the rows of one query's records, the value of each field as the
// fill's conversion stores it.
class TRowEncoder {
public:
  explicit TRowEncoder(std::vector<Col> cols) : FCols(std::move(cols)) {
    for (const Col& c : FCols) {
      FBlobs = FBlobs || c.kind == ColKind::Blob;
      const unsigned end = c.offset + c.length + (c.sqlType == kVarying ? 2 : 0);
      FRecordSpan = std::max({FRecordSpan, end, c.nullOffset + 2u});
    }
  }

  bool HasBlobs() const { return FBlobs; }
  // The bytes of a record the encoder reads.
  unsigned RecordSpan() const { return FRecordSpan; }

  // Appends the code of one row. On failure the row as far as it was read is
  // appended, then the error is raised.
  void Encode(const unsigned char* rec, TRtcHugeString& out) {
    FRow.Clear();
    int last = -1;
    std::size_t lastEnd = 0;
    const int n = static_cast<int>(FCols.size());
    try {
      for (int k = 0; k < n; ++k) {
        const Col& c = FCols[static_cast<std::size_t>(k)];
        if (Load<std::int16_t>(rec + c.nullOffset) != 0) {
          code::PutNull(FRow);
          continue;
        }
        PutValue(c, rec + c.offset);
        last = k;
        lastEnd = FRow.Size();
      }
    } catch (...) {
      PutRow(out, last, lastEnd);
      throw;
    }
    PutRow(out, last, lastEnd);
  }

private:
  void PutRow(TRtcHugeString& out, int last, std::size_t lastEnd) {
    if (last < 0) {
      code::PutNull(out);
      return;
    }
    code::PutCount(out, "AR", static_cast<std::size_t>(last) + 1);
    out.Add(FRow.Bytes().substr(0, lastEnd));
  }

  static std::string_view TextBytes(const Col& c, const unsigned char* p) {
    if (c.sqlType == kVarying) return {reinterpret_cast<const char*>(p + 2), Load<std::uint16_t>(p)};
    std::string_view s(reinterpret_cast<const char*>(p), c.length);
    if (c.kind == ColKind::Text)
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }

  void PutValue(const Col& c, const unsigned char* p) {
    switch (c.kind) {
      case ColKind::Text: {
        const std::string_view s = TextBytes(c, p);
        if (IsCleanUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size()))
          code::PutCountedBytes(FRow, "T", s.data(), s.size());
        else
          code::PutCountedUtf8(FRow, "T", Utf8ToUtf16(s));
        return;
      }
      case ColKind::Octets: {
        const std::string_view s = TextBytes(c, p);
        code::PutCountedBytes(FRow, "S", s.data(), s.size());
        return;
      }
      case ColKind::Int16:
        code::PutInt(FRow, "I", Load<std::int16_t>(p));
        return;
      case ColKind::Int32:
        code::PutInt(FRow, "I", Load<std::int32_t>(p));
        return;
      case ColKind::Int64:
        code::PutInt(FRow, "L", Load<std::int64_t>(p));
        return;
      case ColKind::Double:
        code::PutFloat(FRow, Load<double>(p));
        return;
      case ColKind::Single:
        code::PutFloat(FRow, Load<float>(p));
        return;
      case ColKind::Currency: {
        std::int64_t v;
        const int shift = c.scale + 4;
        if (c.sqlType == kShort) {
          v = Rescale(Load<std::int16_t>(p), shift);
        } else if (c.sqlType == kLong) {
          v = Rescale(Load<std::int32_t>(p), shift);
        } else {
          v = Load<std::int64_t>(p);
          if (shift > 0 && (v > std::numeric_limits<std::int64_t>::max() / Pow10(shift) ||
                            v < std::numeric_limits<std::int64_t>::min() / Pow10(shift)))
            throw EDatabaseError("Currency value out of range");
          v = Rescale(v, shift);
        }
        code::PutCurrency(FRow, Currency::FromRaw(v));
        return;
      }
      case ColKind::Date:
        code::PutDateTime(FRow, fbi::FromIscDate(Load<std::int32_t>(p)));
        return;
      case ColKind::Time:
        code::PutDateTime(FRow, fbi::FromIscTime(Load<std::uint32_t>(p)));
        return;
      case ColKind::Timestamp:
        code::PutDateTime(FRow, fbi::FromIscTimestamp(Load<std::int32_t>(p), Load<std::uint32_t>(p + 4)));
        return;
      case ColKind::Boolean:
        code::PutBoolean(FRow, *p != 0);
        return;
      case ColKind::Blob: {
        const std::unique_ptr<TDbBlobStream> blob = c.field->createBlobStream();
        code::PutCountedBytes(FRow, "BS", blob->bytes().data(), blob->bytes().size());
        return;
      }
    }
  }

  std::vector<Col> FCols;
  TRtcHugeString FRow;
  bool FBlobs = false;
  unsigned FRecordSpan = 0;
};

// The records of a forward-only query on their way from the fetching thread to
// the encoding helper.
struct TPipe {
  static constexpr std::size_t kBatchRows = 512;
  static constexpr std::size_t kMaxBatches = 8;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> batches;
  bool fetchEnded = false;    // no more batches come
  bool encoderEnded = false;  // the helper is done with the output
  bool encoderFailed = false;
  std::exception_ptr encoderError;
  std::size_t encodedRows = 0;
};

// The helper's part: encodes batches until the fetch ends or a row fails.
void EncodeBatches(TPipe& pipe, TRowEncoder& encoder, unsigned span, const TRowsOut& out) {
  TRtcHugeString buffer;
  std::size_t rows = 0;
  std::exception_ptr error;
  try {
    for (;;) {
      std::string batch;
      {
        std::unique_lock<std::mutex> lock(pipe.lock);
        pipe.changed.wait(lock, [&] { return !pipe.batches.empty() || pipe.fetchEnded; });
        if (pipe.batches.empty()) break;
        batch = std::move(pipe.batches.front());
        pipe.batches.pop_front();
      }
      pipe.changed.notify_all();
      const auto* rec = reinterpret_cast<const unsigned char*>(batch.data());
      for (std::size_t at = 0; at < batch.size(); at += span) {
        ++rows;  // a failing row stays too, as far as it was read
        encoder.Encode(rec + at, buffer);
      }
      if (buffer.Size() >= kChunkBytes) FlushChunk(buffer, out);
    }
  } catch (...) {
    error = std::current_exception();
  }
  try {
    FlushChunk(buffer, out);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(pipe.lock);
    pipe.encodedRows = rows;
    pipe.encoderFailed = error != nullptr;
    // Handed over whole: the fetching thread ends up holding the only
    // reference, so the error is read and freed on that thread alone.
    pipe.encoderError = std::move(error);
    pipe.encoderEnded = true;
  }
  pipe.changed.notify_all();
}

// Fetches the rest of the query into the pipe while a helper encodes;
// returns the rows the helper encoded. Raises the first failure of either side.
std::size_t FetchIntoPipe(TDbQuery& query, TPipe& pipe, unsigned span) {
  std::exception_ptr fetchError;
  std::string batch;
  // Hands the batch over, waiting while the queue is full; false once the
  // helper has failed.
  auto push = [&]() -> bool {
    std::unique_lock<std::mutex> lock(pipe.lock);
    pipe.changed.wait(lock, [&] { return pipe.batches.size() < TPipe::kMaxBatches || pipe.encoderFailed; });
    if (pipe.encoderFailed) return false;
    pipe.batches.push_back(std::move(batch));
    lock.unlock();
    pipe.changed.notify_all();
    batch = std::string();
    return true;
  };
  bool go = true;
  try {
    for (; go && !query.eof(); query.next()) {
      if (batch.empty()) batch.reserve(TPipe::kBatchRows * span);
      batch.append(reinterpret_cast<const char*>(query.currentRecord()), span);
      if (batch.size() >= TPipe::kBatchRows * span) go = push();
    }
  } catch (...) {
    fetchError = std::current_exception();
  }
  // The records fetched before a failure are encoded too.
  try {
    if (go && !batch.empty()) push();
  } catch (...) {
    if (!fetchError) fetchError = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(pipe.lock);
  pipe.fetchEnded = true;
  pipe.changed.notify_all();
  pipe.changed.wait(lock, [&] { return pipe.encoderEnded; });
  if (pipe.encoderError) {
    std::exception_ptr encoderError = std::move(pipe.encoderError);
    pipe.encoderError = nullptr;
    lock.unlock();
    std::rethrow_exception(encoderError);
  }
  if (fetchError) std::rethrow_exception(fetchError);
  return pipe.encodedRows;
}

}  // namespace

void EncodeDataSet(IDataSetSource& Source, TDataSetCode& Out) {
  Out = TDataSetCode();
  const std::function<void(std::string_view)> noSink;
  EncodeThroughValues(Source, Out, TRowsOut{Out, noSink});
}

void EncodeDataSet(TDbQuery& Query, TDataSetCode& Out, const TEncodeOptions& Options) {
  Out = TDataSetCode();
  TDbQuerySource source(Query);
  TRtcDataSet fields;
  DefineFields(source, fields, Out);

  // The direct reader needs one source field per definition, in order, of the
  // type the definition names.
  std::vector<Col> cols;
  bool direct = fields.Count() == Query.fieldCount();
  for (int k = 0; direct && k < fields.Count(); ++k) {
    TDbField& f = Query.field(k);
    Col col;
    direct = Query.findField(fields.FieldName(k)) == &f && static_cast<int>(fields.FieldTypeAt(k)) == f.dataType() &&
             ColOf(f, col);
    if (direct) cols.push_back(col);
  }
  const TRowsOut rowsOut{Out, Options.RowSink};
  if (!direct) {
    EncodeThroughValues(source, Out, rowsOut);
    return;
  }

  const std::string definitions = FieldDefinitionsCode(fields);
  TRowEncoder encoder(std::move(cols));
  TRtcHugeString buffer;
  std::size_t rows = 0;
  try {
    const bool canPipe = Options.Helpers && Query.uniDirectional() && !encoder.HasBlobs();
    Query.first();
    // A failing row counts too: it stays as far as it was read.
    auto encodeCurrent = [&] {
      ++rows;
      encoder.Encode(Query.currentRecord(), buffer);
      if (buffer.Size() >= kChunkBytes) FlushChunk(buffer, rowsOut);
    };
    for (; !Query.eof(); Query.next()) {
      if (canPipe && rows >= Options.PipelineAfterRows) break;
      encodeCurrent();
    }
    FlushChunk(buffer, rowsOut);
    if (!Query.eof()) {
      // The rest goes on in two threads.
      auto pipe = std::make_shared<TPipe>();
      const unsigned span = encoder.RecordSpan();
      TDataSetCode helperOut;
      const TRowsOut helperRowsOut{helperOut, Options.RowSink};
      const bool started = Options.Helpers->TryStart(
          [pipe, &encoder, span, &helperRowsOut] { EncodeBatches(*pipe, encoder, span, helperRowsOut); });
      if (started) {
        auto joinRows = [&] {
          for (std::string& r : helperOut.Rows) Out.Rows.push_back(std::move(r));
        };
        try {
          rows += FetchIntoPipe(Query, *pipe, span);
        } catch (...) {
          {
            std::lock_guard<std::mutex> lock(pipe->lock);
            rows += pipe->encodedRows;
          }
          joinRows();
          throw;
        }
        joinRows();
      } else {
        // Every helper is busy: the rest on this thread.
        for (; !Query.eof(); Query.next()) encodeCurrent();
      }
    }
  } catch (...) {
    FlushChunk(buffer, rowsOut);
    FinishHead(Out, definitions, rows);
    throw;
  }
  FlushChunk(buffer, rowsOut);
  FinishHead(Out, definitions, rows);
}

}  // namespace vesk95
