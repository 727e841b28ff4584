// TRtcRawDataSet.
#include "values/raw_dataset.h"

#include "values/exceptions.h"

namespace vesk95 {

// Only another TRtcRawDataSet is accepted. Any other source raises ERtcInfo, and the message names
// both class names.
void TRtcRawDataSet::CopyFrom(const TRtcValueObject& Source) {
  const auto* src = dynamic_cast<const TRtcRawDataSet*>(&Source);
  if (!src) throw ERtcInfo(u"Can not copy " + std::u16string(Source.ClassName()) + u" to " + std::u16string(ClassName()) + u".");
  FCode = src->FCode;
}

// The total size is summed first so the code reserves memory only once, with head moved in as its
// start. rows is cleared afterwards, so the caller gets an empty vector back.
std::unique_ptr<TRtcRawDataSet> TRtcRawDataSet::Join(std::string head, std::vector<std::string>& rows) {
  std::size_t size = head.size();
  for (const std::string& r : rows) size += r.size();
  std::string code = std::move(head);
  code.reserve(size);
  for (const std::string& r : rows) code += r;
  rows.clear();
  return std::make_unique<TRtcRawDataSet>(std::move(code));
}

std::unique_ptr<TRtcValueObject> TRtcRawDataSet::copyOf() const { return std::make_unique<TRtcRawDataSet>(FCode); }

}  // namespace vesk95
