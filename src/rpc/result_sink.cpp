// TRtcResultSink.
#include "rpc/result_sink.h"

#include <memory>

#include "values/raw_dataset.h"

namespace vesk95 {

TRtcResultSink::TRtcResultSink(std::string& out, TRtcCompressLevel level, std::size_t chunkSize)
    : FOut(&out), FLevel(level), FChunkSize(chunkSize) {}

// FOut stays null, so WriteCode throws and RowSink returns none.
TRtcResultSink::TRtcResultSink(TRtcValue& result) : FResult(&result) {}

bool TRtcResultSink::AppendIfShorter(std::string& packed, std::size_t codeSize) {
  // Compression pays only when packed plus its 0 byte is shorter than the code. For a 300-byte
  // code, packed at 298 bytes is used; packed at 299 bytes is not.
  if (codeSize < kCompressThreshold || packed.size() + 1 >= codeSize) return false;
  // A result alone in its response gives its stream over instead of a copy.
  if (FOut->empty())
    *FOut = std::move(packed);
  else
    FOut->append(packed);
  FOut->push_back('\0');
  return true;
}

void TRtcResultSink::WriteCode(std::string_view code) {
  if (!FOut) throw Exception(std::string_view("A nested call's result has no frame."));
  FWritten = true;
  if (FLevel != cNone && code.size() >= kCompressThreshold) {
    std::string packed = ZCompress(code, ZlibLevel(FLevel));
    if (AppendIfShorter(packed, code.size())) return;
  }
  FOut->append(code);
}

TRtcResultSink::TRowSink TRtcResultSink::RowSink() {
  // With no function returned, a nested sink or a cNone level gets its rows in pieces.
  if (!FOut || FLevel == cNone) return {};
  FRows.emplace(ZlibLevel(FLevel), FChunkSize);
  return [this](std::string_view chunk) { FRows->Write(chunk); };
}

void TRtcResultSink::FinishDataSet(std::string head, std::vector<std::string> rows) {
  if (FRows) {
    for (std::string& r : rows) {
      FRows->Write(r);
      // Each row's memory is freed as soon as it has been compressed.
      std::string().swap(r);
    }
  }
  if (!FOut) {
    FResult->SetObject(TRtcRawDataSet::Join(std::move(head), rows));
    return;
  }
  if (FLevel == cNone) {
    FWritten = true;
    FOut->append(head);
    for (const std::string& r : rows) FOut->append(r);
    return;
  }
  // With no block finished yet, the pending input joins head and rows, and WriteCode applies the
  // threshold and the check for whether compression pays.
  if (!FRows || FRows->Blocks().empty()) {
    // Nothing compressed yet: the code is small enough to frame whole.
    std::string code = std::move(head);
    if (FRows) code += FRows->TakePending();
    for (const std::string& r : rows) code += r;
    FRows.reset();
    WriteCode(code);
    return;
  }
  FWritten = true;
  // The size counts the head plus every row the blocks took. It serves the check for whether
  // compression pays and the decompressed size.
  const std::size_t codeSize = head.size() + FRows->InputSize();
  const int level = ZlibLevel(FLevel);
  TDeflateBlocks headBlocks(level);
  headBlocks.Write(head);
  std::string().swap(head);
  // The head is compressed on its own and placed ahead of the rows in one zlib stream.
  std::string packed = JoinZlibStream(level, {&headBlocks, &*FRows});
  FRows.reset();
  // When compressing does not pay, the code as it is comes back from the stream.
  if (!AppendIfShorter(packed, codeSize)) FOut->append(ZDecompress(packed, codeSize));
}

}  // namespace vesk95
