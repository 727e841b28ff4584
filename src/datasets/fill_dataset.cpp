// FillRtcDataSet.
#include "datasets/fill_dataset.h"

#include <cstdint>
#include <vector>

namespace vesk95 {
namespace {

// The form in which a non-blob value is read from the source, picked by the target field's type
// rather than the source's.
enum class ReadAs { WideText, String, Currency, DateTime, Variant };

// For example, ft_BCD is read with asCurrency, while any type not listed here, such as an integer
// type, falls to Variant and is read with asVariant.
ReadAs ReadAsOf(TRtcFieldTypes type) {
  switch (type) {
    case ft_String: case ft_Memo: case ft_FmtMemo: case ft_FixedChar: case ft_WideString:
    case ft_FixedWideChar: case ft_WideMemo:
      return ReadAs::WideText;
    case ft_Bytes: case ft_VarBytes: case ft_Blob: case ft_Graphic: case ft_ParadoxOle:
    case ft_DBaseOle: case ft_TypedBinary: case ft_OraBlob: case ft_OraClob: case ft_Variant:
    case ft_Interface: case ft_IDispatch: case ft_Guid: case ft_OraInterval:
    case ft_TimeStampOffset: case ft_Object:
      return ReadAs::String;
    case ft_Currency: case ft_BCD: case ft_FMTBcd:
      return ReadAs::Currency;
    case ft_Date: case ft_Time: case ft_DateTime: case ft_TimeStamp: case ft_OraTimeStamp:
      return ReadAs::DateTime;
    default:
      return ReadAs::Variant;
  }
}

constexpr std::int64_t kGraphicHeaderSize = 8;

// True when the 8 bytes form a graphic header for a blob of totalSize bytes.
bool IsGraphicHeader(const std::uint8_t* h, std::int64_t totalSize) {
  // All fields are little-endian: count in bytes 0–1, type in 2–3 and length in 4–7. For a
  // 108-byte blob, 01 00 00 01 64 00 00 00 matches, because 0x64 = 100 = 108 − 8.
  const unsigned count = h[0] | (h[1] << 8);
  const unsigned type = h[2] | (h[3] << 8);
  const std::uint32_t length = static_cast<std::uint32_t>(h[4]) | (static_cast<std::uint32_t>(h[5]) << 8) |
                               (static_cast<std::uint32_t>(h[6]) << 16) | (static_cast<std::uint32_t>(h[7]) << 24);
  return count == 1 && type == 0x100 && static_cast<std::int64_t>(length) == totalSize - kGraphicHeaderSize;
}

void CopyBlob(ISourceField& field, TRtcDataSet& target, std::u16string_view name) {
  std::unique_ptr<ISourceBlobStream> blob = field.createBlobStream();
  const int type = field.dataType();
  // Only flagged graphic or typed-binary fields are probed, and blobs shorter than 8 bytes never
  // are. A mismatch rewinds with seek(0) so the 8 bytes stay in the value; a match leaves the
  // position at 8, which drops the header.
  if (field.graphicHeader() && (type == ftGraphic || type == ftTypedBinary)) {
    const std::int64_t total = blob->size();
    if (total >= kGraphicHeaderSize) {
      std::uint8_t header[kGraphicHeaderSize];
      const std::size_t got = blob->read(header, sizeof header);
      if (got != sizeof header || !IsGraphicHeader(header, total)) blob->seek(0);
    }
  }
  TMemoryStream* out = target.NewByteStream(name);
  // Copying starts at the current position: 108 − 8 = 100 bytes after a matched header, or the
  // full size otherwise.
  const std::int64_t remaining = blob->size() - blob->position();
  std::vector<std::uint8_t>& bytes = out->Bytes();
  std::size_t filled = 0;
  if (remaining > 0) {
    bytes.resize(static_cast<std::size_t>(remaining));
    while (filled < bytes.size()) {
      const std::size_t n = blob->read(bytes.data() + filled, bytes.size() - filled);
      // A stream that ends before its reported size stops the loop here; the resize below trims
      // the unfilled tail.
      if (n == 0) break;
      filled += n;
    }
  }
  // A stream that yields more than it reported: copy the rest too.
  std::uint8_t chunk[8192];
  for (std::size_t n; (n = blob->read(chunk, sizeof chunk)) != 0;) {
    // This drops any unfilled tail first, so the extra bytes land right after the last byte
    // actually read.
    bytes.resize(filled);
    bytes.insert(bytes.end(), chunk, chunk + n);
    filled += n;
  }
  bytes.resize(filled);
  out->setPosition(static_cast<std::int64_t>(filled));
}

}  // namespace

void DefineRtcDataSetFields(IDataSetSource& Source, TRtcDataSet& Target, bool DataFieldsOnly) {
  // Skipped entries (missing, or not fkData when DataFieldsOnly is set) make target indices differ
  // from source indices, which is why rows later match fields by name.
  Target.Clear();
  const int count = Source.fieldCount();
  for (int i = 0; i < count; ++i) {
    ISourceField* field = Source.field(i);
    if (!field) continue;
    if (DataFieldsOnly && field->fieldKind() != fkData) continue;
    const int type = field->dataType();
    // Fields defined before the bad one stay in Target when this throws.
    if (type < 0 || type > LastFieldTypeOrdinal) throw ERtcDB("Unknown or unsupported Field Type");
    Target.SetField(field->fieldName(), static_cast<TRtcFieldTypes>(type), field->size(), field->required());
  }
}

void FillRtcDataSetRow(IDataSetSource& Source, TRtcDataSet& Target, std::vector<ISourceField*>& sources,
                       bool DataFieldsOnly) {
  Target.Append();
  const int fieldCount = Target.Count();
  // The cache is built on the first call, when sources is empty, and rebuilt only when the field
  // count changes.
  if (sources.size() != static_cast<std::size_t>(fieldCount)) {
    sources.resize(static_cast<std::size_t>(fieldCount));
    for (int k = 0; k < fieldCount; ++k) sources[static_cast<std::size_t>(k)] = Source.findField(Target.FieldName(k));
  }
  for (int k = 0; k < fieldCount; ++k) {
    ISourceField* field = sources[static_cast<std::size_t>(k)];
    // A missing or null source field leaves that field of the appended row null.
    if (!field || field->isNull()) continue;
    if (DataFieldsOnly && field->fieldKind() != fkData) continue;
    const std::u16string& name = Target.FieldName(k);
    // This check comes before the type switch, so a blob always arrives as a byte stream whatever
    // the target type is.
    if (field->isBlob()) {
      CopyBlob(*field, Target, name);
      continue;
    }
    switch (ReadAsOf(Target.FieldTypeAt(k))) {
      case ReadAs::WideText:
        Target.setAsText(name, field->asWideString());
        break;
      case ReadAs::String:
        Target.setAsString(name, field->asString());
        break;
      case ReadAs::Currency:
        Target.setAsCurrency(name, field->asCurrency());
        break;
      case ReadAs::DateTime:
        Target.setAsDateTime(name, field->asDateTime());
        break;
      case ReadAs::Variant:
        Target.setValue(name, field->asVariant());
        break;
    }
  }
}

void FillRtcDataSet(IDataSetSource& Source, TRtcDataSet& Target, bool RedefineFields, bool DataFieldsOnly) {
  if (RedefineFields) DefineRtcDataSetFields(Source, Target, DataFieldsOnly);

  // The source field of each target field, found once: neither field list
  // changes while the rows are copied.
  std::vector<ISourceField*> sources;
  // If a row throws, it stays appended with the values copied so far, after all earlier rows.
  for (Source.first(); !Source.eof(); Source.next()) FillRtcDataSetRow(Source, Target, sources, DataFieldsOnly);
}

}  // namespace vesk95
