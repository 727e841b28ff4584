// EncodeDataSet: writes the native code of an open database result row by
// row, without building a dataset value first. The bytes are exactly those of
// FillRtcDataSet(Source, ds, true, true) followed by ds.to_Code: the same field
// definitions, values, conversions, nulls and errors. A failure part-way
// leaves in the output the code of the dataset as that failed fill leaves it
// (the rows before the failing one and the values of the failing row that were
// read before it), then raises the same error.
//
// An open TDbQuery is read straight from its message buffer where every field
// is of a type the reader knows and field names are unique; other queries and
// other sources go through the value model one row at a time. A forward-only
// query without blob fields whose result grows past Options.PipelineAfterRows
// rows goes on in two threads when a helper is idle: the calling thread fetches
// and copies each record, a helper of Options.Helpers encodes them; the two
// meet in a bounded queue of record batches.
//
// Threads: one call runs on the calling thread and at most one helper; the
// source and the output belong to the call until it returns. TEncodeHelpers
// is shared by any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/spare_threads.h"
#include "datasets/source.h"
#include "platform/db/query.h"

namespace vesk95 {

// The code of one dataset in pieces, in order: Head ("DS=" n ";", the field
// definitions, "ROWS=" m ";"), then the rows' code in chunks.
struct TDataSetCode {
  std::string Head;
  std::vector<std::string> Rows;

  std::size_t Size() const;
  // The whole code; the pieces are given up on the way.
  std::string Take();
};

// The helper threads that encode a large result beside its fetch.
class TEncodeHelpers : public TSpareThreads {
public:
  explicit TEncodeHelpers(int maxThreads) : TSpareThreads("Encode helper", maxThreads) {}
};

struct TEncodeOptions {
  // Helpers for a large result; none keeps the call on its own thread.
  TEncodeHelpers* Helpers = nullptr;
  // Rows encoded on the calling thread before a helper takes over the encoding.
  std::size_t PipelineAfterRows = 4096;
  // When set, the rows' code goes here chunk by chunk, in order, instead of
  // to Out.Rows, called on the thread that encodes the chunk (the calling
  // thread, or the helper while it encodes; one at a time, each hand-over
  // through a lock). What it raises ends the call like an encoding error.
  std::function<void(std::string_view)> RowSink;
};

// Encodes Source into Out (which is cleared first). Raises what the fill
// raises; Out then holds the code of what it would have left (its rows'
// code given to Options.RowSink when one is set).
void EncodeDataSet(IDataSetSource& Source, TDataSetCode& Out);
void EncodeDataSet(TDbQuery& Query, TDataSetCode& Out, const TEncodeOptions& Options = {});

}  // namespace vesk95
