// TRtcResultSink: where the result of one call goes, and the one place that
// decides what of it goes on the wire.
//
// The server module makes a framing sink for each value of a request body,
// with its compression level and the response body; the function group hands
// it to the call that is that value. Any other call (nested in another
// call's parameters, or in a record or array of the body) gets a nested sink
// on its own result value: there the result stays a value, a streamed dataset
// as a TRtcRawDataSet that the value writer copies as it is.
//
// The frame of a result's code: a code shorter than kCompressThreshold, or any
// code at cNone, is sent as it is; otherwise it is compressed at the level
// (ZlibLevel) and sent followed by one 0 byte when that makes it at least 2
// bytes shorter, else as it is. Each result is framed on its own.
//
// A dataset is streamed in two steps: RowSink gives the function that takes
// the rows' code chunk by chunk as it is encoded (when the sink compresses, each
// chunk goes into deflate blocks on the thread that hands it over, so a large
// result compresses beside the fetch and its whole code is never held), or
// none when the rows are to be kept in pieces; FinishDataSet then gives the head
// and the rows kept in pieces and writes the result.
//
// A sink lives on the stack of the one call it serves and is used by that
// call's thread; the rows' chunks may come from an encoding helper, handed
// over through the encoder's own lock. The sink references the response body
// or the result value it writes to; it owns the rows' deflate blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/compression.h"
#include "values/value.h"

namespace vesk95 {

// Codes shorter than this are never compressed.
inline constexpr std::size_t kCompressThreshold = 256;

class TRtcResultSink {
public:
  using TRowSink = std::function<void(std::string_view)>;

  // The sink of a value of the request body: its frame is appended to out.
  // The rows of a streamed dataset are compressed in chunks of chunkSize.
  TRtcResultSink(std::string& out, TRtcCompressLevel level, std::size_t chunkSize = kDeflateChunkSize);
  // The sink of a nested call: the result is put into result.
  explicit TRtcResultSink(TRtcValue& result);
  TRtcResultSink(const TRtcResultSink&) = delete;
  TRtcResultSink& operator=(const TRtcResultSink&) = delete;

  // True once a frame is written (the result is on the wire).
  bool Written() const { return FWritten; }

  // Frames a result's code (a framing sink only).
  void WriteCode(std::string_view code);

  // The function to hand the rows' code to as it is encoded, or none: the
  // rows then come in pieces to FinishDataSet. Asked once, before the rows.
  TRowSink RowSink();
  // Ends a streamed dataset: head, then the rows handed to the RowSink, then
  // rows. A framing sink writes its frame; a nested one puts the code into
  // its result as a TRtcRawDataSet. The pieces are spent.
  void FinishDataSet(std::string head, std::vector<std::string> rows);

private:
  // Appends the compressed stream of a code of codeSize bytes and a 0 byte
  // when that pays (packed is then spent); false when it does not.
  bool AppendIfShorter(std::string& packed, std::size_t codeSize);

  std::string* FOut = nullptr;      // the response body (framing sink)
  TRtcValue* FResult = nullptr;     // the call's result (nested sink)
  TRtcCompressLevel FLevel = cNone;
  std::size_t FChunkSize = kDeflateChunkSize;
  std::optional<TDeflateBlocks> FRows;  // the rows compressed as they come
  bool FWritten = false;
};

}  // namespace vesk95
