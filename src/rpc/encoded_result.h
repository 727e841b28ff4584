// TRtcEncodedDataSet: a dataset result that carries its finished code instead
// of a value tree (a result set encoded straight from the database cursor).
//
// The code is kept once: as the zlib stream of the server module's level when
// the result frame is sent compressed, else as it is. Writing the value (any
// to_Code of it or of a container holding it) appends the code; the server
// module sends a top-level result with AppendFrame, which gives exactly the
// frame AppendResultFrame gives for that code. Anything that reads the value
// as a dataset calls Unpack first, on it or on any container holding it (the
// function group does so for the parameters of a call that nested calls'
// results were put into); the value then decodes its code into an ordinary
// dataset and is one from then on. A copy is the decoded dataset.
//
// Owned like any value object; used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "rpc/compression.h"
#include "values/dataset.h"

namespace vesk95 {

class TRtcEncodedDataSet final : public TRtcDataSet {
public:
  // The dataset whose code is the pieces in order, kept for frames at level:
  // compressed as the result frame would be, else as it is. The pieces are
  // given up as they are used.
  static std::unique_ptr<TRtcEncodedDataSet> Compose(std::string head, std::vector<std::string> rows,
                                                     TRtcCompressLevel level);
  // The dataset whose code is head followed by everything written to rows,
  // kept for frames at level, where rows compresses at level.
  // When rows has compressed nothing yet, the code is composed as above;
  // otherwise the head is compressed and joined to the rows' blocks, and the
  // code as it is comes back by inflating that stream when it does not pay.
  // rows is spent.
  static std::unique_ptr<TRtcEncodedDataSet> ComposeCompressed(std::string head, TDeflateBlocks& rows,
                                                               TRtcCompressLevel level);

  std::unique_ptr<TRtcValueObject> copyOf() const override;
  void CopyFrom(const TRtcValueObject& Source) override;
  bool AppendOwnCode(TRtcHugeString& out) const override;
  void Unpack() override;

  // Appends the result frame of the code at level; false once unpacked (the
  // caller frames the dataset's own code then).
  bool AppendFrame(std::string& out, TRtcCompressLevel level) const;
  // The same, for a result that is dropped next: a kept stream that is the
  // frame moves into an empty out instead of being copied, and the value is
  // empty afterwards.
  bool MoveFrameInto(std::string& out, TRtcCompressLevel level);
  // The size of the code; the size of what is kept of it.
  std::size_t CodeSize() const { return FCodeSize; }
  std::size_t KeptSize() const { return FCode.size() + FPacked.size(); }

private:
  std::string Code() const;

  std::string FCode;    // the code, when kept as it is
  std::string FPacked;  // the zlib stream of the code at FLevel, when kept compressed
  TRtcCompressLevel FLevel = cNone;
  bool FNoGain = false;  // FCode is sent as it is at FLevel: compressing does not pay
  std::size_t FCodeSize = 0;
  bool FUnpacked = false;
};

// The encoded dataset a result holds (through holders), or none.
TRtcEncodedDataSet* EncodedDataSetOf(TRtcValueObject* obj);

}  // namespace vesk95
