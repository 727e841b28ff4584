// EncodeDataSet.
#include "datasets/encode_dataset.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/log.h"
#include "datasets/db_source.h"
#include "datasets/fill_dataset.h"
#include "platform/db/fb_message.h"
#include "values/code.h"
#include "values/dataset_writer.h"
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

// The head once the rows are written: the definitions of fields and the count.
void FinishHead(TDataSetCode& out, const TRtcDataSet& fields, std::size_t rows) {
  TRtcHugeString head;
  code::TDataSetWriter(head).Head(fields, rows);
  out.Head = head.Bytes();
}

// Defines the fields of Source in fields; a failure leaves the definitions
// made before it in Out, with no rows.
void DefineFields(IDataSetSource& Source, TRtcDataSet& fields, TDataSetCode& Out) {
  try {
    DefineRtcDataSetFields(Source, fields, true);
  } catch (...) {
    FinishHead(Out, fields, 0);
    throw;
  }
}

// ---- Any source: one row at a time through the value model ----

void EncodeThroughValues(IDataSetSource& Source, TDataSetCode& Out, const TRowsOut& rowsOut) {
  TRtcDataSet scratch;
  DefineFields(Source, scratch, Out);
  std::vector<ISourceField*> sources;
  TRtcHugeString buffer;
  code::TDataSetWriter writer(buffer);
  // A field of unknown type takes the type of its first value, so the
  // definitions are written last.
  auto finish = [&] {
    FlushChunk(buffer, rowsOut);
    FinishHead(Out, scratch, writer.Rows());
  };
  try {
    for (Source.first(); !Source.eof(); Source.next()) {
      try {
        FillRtcDataSetRow(Source, scratch, sources, true);
      } catch (...) {
        if (scratch.RowCount() > 0) {
          writer.Row(scratch.RowAt(0));
          scratch.Delete();
        }
        throw;
      }
      writer.Row(scratch.RowAt(0));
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

enum class ColKind : std::uint8_t {
  Text, Octets, Int16, Int32, Int64, Double, Single, Currency, DateTime, Boolean, Blob
};

struct Col {
  ColKind kind;
  TFbColumn column;
  TDbField* field;  // for blob reads (on the query's own thread only)
};

// The reader of a field, or false when the field needs the general path.
bool ColOf(TDbField& f, Col& col) {
  const TFbColumn& l = f.layout();
  col = Col{ColKind::Text, l, &f};
  const unsigned t = l.sqlType;
  switch (f.dataType()) {
    case ftWideString:
    case ftFixedWideChar:
      col.kind = ColKind::Text;
      return (t == kVarying || t == kText) && !l.octets();
    case ftBytes:
    case ftVarBytes:
      col.kind = ColKind::Octets;
      return (t == kVarying || t == kText) && l.octets();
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
      return l.integer();
    case ftDate:
      col.kind = ColKind::DateTime;
      return t == kDate;
    case ftTime:
      col.kind = ColKind::DateTime;
      return t == kTime;
    case ftDateTime:
      col.kind = ColKind::DateTime;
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
      FRecordSpan = std::max(FRecordSpan, c.column.end());
    }
  }

  bool HasBlobs() const { return FBlobs; }
  // The bytes of a record the encoder reads.
  unsigned RecordSpan() const { return FRecordSpan; }

  // Writes one row. A row as the fill leaves it ends with its last value that
  // is not null (no such value: a null row). On failure the row as far as it
  // was read is written, then the error is raised.
  void Encode(const unsigned char* rec, code::TDataSetWriter& out) {
    FRow.Clear();
    int last = -1;
    std::size_t lastEnd = 0;
    const int n = static_cast<int>(FCols.size());
    try {
      for (int k = 0; k < n; ++k) {
        const Col& c = FCols[static_cast<std::size_t>(k)];
        if (c.column.isNull(rec)) {
          FValues.Null();
          continue;
        }
        PutValue(c, rec);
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
  void PutRow(code::TDataSetWriter& out, int last, std::size_t lastEnd) {
    if (last < 0) {
      out.NullRow();
      return;
    }
    out.StartRow(static_cast<std::size_t>(last) + 1);
    out.RawValue(FRow.Bytes().substr(0, lastEnd));
  }

  void PutValue(const Col& c, const unsigned char* rec) {
    const unsigned char* p = rec + c.column.offset;
    switch (c.kind) {
      case ColKind::Text:
        FValues.TextUtf8(c.column.text(rec));
        return;
      case ColKind::Octets:
        FValues.StringBytes(c.column.text(rec));
        return;
      case ColKind::Int16:
        FValues.Integer(Load<std::int16_t>(p));
        return;
      case ColKind::Int32:
        FValues.Integer(Load<std::int32_t>(p));
        return;
      case ColKind::Int64:
        FValues.LargeInt(Load<std::int64_t>(p));
        return;
      case ColKind::Double:
        FValues.Float(Load<double>(p));
        return;
      case ColKind::Single:
        FValues.Float(Load<float>(p));
        return;
      case ColKind::Currency:
        FValues.CurrencyValue(c.column.currency(rec));
        return;
      case ColKind::DateTime:
        FValues.DateTime(c.column.dateTime(rec));
        return;
      case ColKind::Boolean:
        FValues.Boolean(c.column.boolean(rec));
        return;
      case ColKind::Blob: {
        const std::unique_ptr<TDbBlobStream> blob = c.field->createBlobStream();
        FValues.ByteStream(blob->bytes());
        return;
      }
    }
  }

  std::vector<Col> FCols;
  // The values of the row being read, before its count is known.
  TRtcHugeString FRow;
  code::TDataSetWriter FValues{FRow};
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
  code::TDataSetWriter writer(buffer);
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
      for (std::size_t at = 0; at < batch.size(); at += span) encoder.Encode(rec + at, writer);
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
    pipe.encodedRows = writer.Rows();  // a failing row too, as far as it was read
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

  TRowEncoder encoder(std::move(cols));
  TRtcHugeString buffer;
  code::TDataSetWriter writer(buffer);
  std::size_t helperRows = 0;  // the rows the helper wrote
  try {
    const bool canPipe = Options.Helpers && Query.uniDirectional() && !encoder.HasBlobs();
    Query.first();
    auto encodeCurrent = [&] {
      encoder.Encode(Query.currentRecord(), writer);
      if (buffer.Size() >= kChunkBytes) FlushChunk(buffer, rowsOut);
    };
    for (; !Query.eof(); Query.next()) {
      if (canPipe && writer.Rows() >= Options.PipelineAfterRows) break;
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
          helperRows = FetchIntoPipe(Query, *pipe, span);
        } catch (...) {
          {
            std::lock_guard<std::mutex> lock(pipe->lock);
            helperRows = pipe->encodedRows;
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
    FinishHead(Out, fields, writer.Rows() + helperRows);
    throw;
  }
  FlushChunk(buffer, rowsOut);
  FinishHead(Out, fields, writer.Rows() + helperRows);
}

}  // namespace vesk95
