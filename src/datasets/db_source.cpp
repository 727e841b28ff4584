// TDbQuerySource.
#include "datasets/db_source.h"

#include "values/convert.h"

namespace vesk95 {
namespace {

// Owns the database layer's blob stream and forwards each call to it unchanged, so destroying this
// wrapper also destroys the underlying stream.
class BlobStream final : public ISourceBlobStream {
public:
  explicit BlobStream(std::unique_ptr<TDbBlobStream> stream) : FStream(std::move(stream)) {}
  std::int64_t size() override { return FStream->size(); }
  std::int64_t position() override { return FStream->position(); }
  std::size_t read(void* buffer, std::size_t count) override { return FStream->read(buffer, count); }
  void seek(std::int64_t position) override { FStream->seek(position); }

private:
  std::unique_ptr<TDbBlobStream> FStream;
};

}  // namespace

class TDbQuerySource::Field final : public ISourceField {
public:
  // Holds a reference to the query's field, not a copy, so each value call reads whatever record
  // the query is on at that moment.
  explicit Field(TDbField& field) : F(field) {}

  std::u16string fieldName() const override { return F.fieldName(); }
  int dataType() const override { return F.dataType(); }
  TFieldKind fieldKind() const override { return F.fieldKind(); }
  int size() const override { return F.size(); }
  bool required() const override { return F.required(); }
  bool isBlob() const override { return F.isBlob(); }
  bool graphicHeader() const override { return F.graphicHeader(); }

  bool isNull() override { return F.isNull(); }
  std::u16string asWideString() override { return F.asWideString(); }
  std::u16string asString() override {
    // The database yields the value as bytes in a std::string; RtcBytesToString turns them into
    // the 8-bit u16string form that ISourceField::asString declares.
    const std::string bytes = F.asString();
    return RtcBytesToString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  Currency asCurrency() override { return F.asCurrency(); }
  TDateTime asDateTime() override { return F.asDateTime(); }
  TVariant asVariant() override { return F.asVariant(); }
  std::unique_ptr<ISourceBlobStream> createBlobStream() override {
    return std::make_unique<BlobStream>(F.createBlobStream());
  }

  TDbField& F;
};

// One wrapper is built per query field, in index order, so field(i) wraps query.field(i); the list
// is fixed here, which is why the query's field list must not change afterwards.
TDbQuerySource::TDbQuerySource(TDbQuery& query) : FQuery(query) {
  const int count = query.fieldCount();
  FFields.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) FFields.push_back(std::make_unique<Field>(query.field(i)));
}

TDbQuerySource::~TDbQuerySource() = default;

int TDbQuerySource::fieldCount() const { return static_cast<int>(FFields.size()); }

ISourceField* TDbQuerySource::field(int index) {
  // An out-of-range index yields nullptr, which DefineRtcDataSetFields skips.
  if (index < 0 || index >= fieldCount()) return nullptr;
  return FFields[static_cast<std::size_t>(index)].get();
}

ISourceField* TDbQuerySource::findField(std::u16string_view name) {
  // The query resolves the name; its index then maps back to the wrapper built for it, so repeated
  // lookups return the same wrapper.
  TDbField* found = FQuery.findField(name);
  return found ? field(found->index()) : nullptr;
}

void TDbQuerySource::first() { FQuery.first(); }
void TDbQuerySource::next() { FQuery.next(); }
bool TDbQuerySource::eof() { return FQuery.eof(); }

void FillRtcDataSet(TDbQuery& Source, TRtcDataSet& Target, bool RedefineFields, bool DataFieldsOnly) {
  // The wrapper lives only for this call and refers to Source throughout.
  TDbQuerySource source(Source);
  FillRtcDataSet(source, Target, RedefineFields, DataFieldsOnly);
}

}  // namespace vesk95
