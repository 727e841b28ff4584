// TRtcEncodedDataSet.
#include "rpc/encoded_result.h"

#include "values/code.h"

namespace vesk95 {

// Sums the sizes of head and rows first, so the join can reserve once and the stream can be
// measured against the plain code. At cNone, or below kCompressThreshold, the plain code is kept.
// Otherwise the pieces go through a TDeflateWriter, and the stream is kept only when it pays.
std::unique_ptr<TRtcEncodedDataSet> TRtcEncodedDataSet::Compose(std::string head, std::vector<std::string> rows,
                                                                TRtcCompressLevel level) {
  auto ds = std::make_unique<TRtcEncodedDataSet>();
  std::size_t size = head.size();
  for (const std::string& r : rows) size += r.size();
  ds->FCodeSize = size;
  ds->FLevel = level;
  // The joined code starts as head's own buffer, and each row is freed as soon as it is appended.
  auto join = [&] {
    std::string code = std::move(head);
    code.reserve(size);
    for (std::string& r : rows) {
      code += r;
      std::string().swap(r);
    }
    return code;
  };
  if (level == cNone || size < kCompressThreshold) {
    ds->FCode = join();
    return ds;
  }
  // Each piece is freed once compressed, so the whole code and its stream are
  // never held side by side.
  TDeflateWriter writer(ZlibLevel(level));
  writer.Write(head);
  std::string().swap(head);
  for (std::string& r : rows) {
    writer.Write(r);
    std::string().swap(r);
  }
  std::string packed = writer.Finish();
  // A compressed frame is the stream plus the trailing 0 byte, so it pays only when that is
  // shorter than the code: with a code of 5000 bytes, a stream of 4999 bytes makes 5000 and is not
  // kept.
  if (packed.size() + 1 < size) {
    ds->FPacked = std::move(packed);
  } else {
    // The pieces are already freed, so the plain code is recovered by inflating the stream,
    // bounded by its known size.
    ds->FCode = ZDecompress(packed, size);
    ds->FNoGain = true;
  }
  return ds;
}

std::unique_ptr<TRtcEncodedDataSet> TRtcEncodedDataSet::ComposeCompressed(std::string head, TDeflateBlocks& rows,
                                                                          TRtcCompressLevel level) {
  // No blocks means no full chunk was compressed: all of rows' input is still pending, and Compose
  // makes the threshold and level choices.
  if (rows.Blocks().empty()) {
    std::vector<std::string> pieces;
    pieces.push_back(rows.TakePending());
    return Compose(std::move(head), std::move(pieces), level);
  }
  auto ds = std::make_unique<TRtcEncodedDataSet>();
  ds->FCodeSize = head.size() + rows.InputSize();
  ds->FLevel = level;
  // The head gets its own stretch, listed first in the join so the stream's input is head followed
  // by rows. This way the rows' blocks need not be recompressed.
  TDeflateBlocks headBlocks(ZlibLevel(level));
  headBlocks.Write(head);
  std::string().swap(head);
  std::string packed = JoinZlibStream(ZlibLevel(level), {&headBlocks, &rows});
  // Same choice as Compose, but here the stream already exists, so even cNone or a small code is
  // recovered by inflating it.
  if (level != cNone && ds->FCodeSize >= kCompressThreshold && packed.size() + 1 < ds->FCodeSize) {
    ds->FPacked = std::move(packed);
  } else {
    ds->FCode = ZDecompress(packed, ds->FCodeSize);
    ds->FNoGain = true;
  }
  return ds;
}

// A kept stream is inflated again on every call, each time into a new string of the whole code.
std::string TRtcEncodedDataSet::Code() const {
  if (!FPacked.empty()) return ZDecompress(FPacked, FCodeSize);
  return FCode;
}

// Returns false once unpacked: the decoded values are then the dataset, and the kept code is gone.
bool TRtcEncodedDataSet::AppendOwnCode(TRtcHugeString& out) const {
  if (FUnpacked) return false;
  if (!FPacked.empty())
    out.Add(Code());
  else
    out.Add(FCode);
  return true;
}

// A stream kept at the requested level, followed by the 0 marker, is the frame itself. A code
// Compose found not worth compressing at that level is sent as it is. Any other level is framed
// afresh by AppendResultFrame.
bool TRtcEncodedDataSet::AppendFrame(std::string& out, TRtcCompressLevel level) const {
  if (FUnpacked) return false;
  if (!FPacked.empty()) {
    if (level == FLevel) {
      out += FPacked;
      out.push_back('\0');
    } else {
      AppendResultFrame(out, Code(), level);
    }
    return true;
  }
  if (FNoGain && level == FLevel)
    out += FCode;
  else
    AppendResultFrame(out, FCode, level);
  return true;
}

bool TRtcEncodedDataSet::MoveFrameInto(std::string& out, TRtcCompressLevel level) {
  // Only a kept stream at the same level can be moved, and only into an empty out; every other
  // case copies through AppendFrame.
  if (FUnpacked || !out.empty() || FPacked.empty() || level != FLevel) return AppendFrame(out, level);
  out = std::move(FPacked);
  out.push_back('\0');
  // Clearing makes FPacked's emptiness certain after the move, so later checks see no stream.
  FPacked.clear();
  FUnpacked = true;  // nothing is left to read
  return true;
}

// Decodes before any member is touched, so a failing FromCode leaves the value as it was; the kept
// buffers are then freed and the decoded values copied in through the base class.
void TRtcEncodedDataSet::Unpack() {
  if (FUnpacked) {
    TRtcDataSet::Unpack();
    return;
  }
  // A decoded code holds plain values only.
  const std::unique_ptr<TRtcDataSet> decoded = TRtcDataSet::FromCode(Code());
  FUnpacked = true;
  std::string().swap(FCode);
  std::string().swap(FPacked);
  TRtcDataSet::CopyFrom(*decoded);
}

// Before unpacking, a copy is a freshly decoded ordinary dataset, never another encoded one.
std::unique_ptr<TRtcValueObject> TRtcEncodedDataSet::copyOf() const {
  if (FUnpacked) return TRtcDataSet::copyOf();
  return TRtcDataSet::FromCode(Code());
}

// Unpacks first so the kept code is dropped and cannot outlive the values copied over it.
void TRtcEncodedDataSet::CopyFrom(const TRtcValueObject& Source) {
  Unpack();
  TRtcDataSet::CopyFrom(Source);
}

// Follows each holder to the object it holds. Yields nullptr for a holder without an object or for
// any other kind of value.
TRtcEncodedDataSet* EncodedDataSetOf(TRtcValueObject* obj) {
  while (obj) {
    if (TRtcValue* h = obj->holderValue()) {
      obj = h->GetObject();
      continue;
    }
    return dynamic_cast<TRtcEncodedDataSet*>(obj);
  }
  return nullptr;
}

}  // namespace vesk95
