// Helpers shared by the value model's tests (and the tests of what carries
// values): UTF-16 text from UTF-8 literals, the "<class>: <message>" of
// whatever a statement raises, and a value as its reader sees it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/text.h"
#include "values/dataset.h"

namespace vesk95 {

inline std::u16string U(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// The class name and message of the exception f raises, or "no error".
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + Utf16ToUtf8(e.message());
  }
  return "no error";
}

// A new tree of plain objects holding what a reader of v finds through the
// ordinary accessors (counts, names, field definitions, rows, elements), so
// that its code shows what a function reading v would see; holders are looked
// through. Scalars are copied.
inline std::unique_ptr<TRtcValueObject> PlainView(const TRtcValueObject* v) {
  if (!v) return nullptr;
  if (v->simpleValue()) return v->copyOf();
  if (const TRtcValue* h = v->holderValue()) return PlainView(h->GetObject());
  auto plainArray = [](const TRtcAbsArray& a) {
    auto out = std::make_unique<TRtcArray>();
    for (int i = 0; i < a.Count(); ++i) out->AppendObject(PlainView(a.GetObject(i)));
    return out;
  };
  if (auto* ds = dynamic_cast<const TRtcDataSet*>(v)) {
    auto out = std::make_unique<TRtcDataSet>();
    for (int i = 0; i < ds->Count(); ++i)
      out->SetField(ds->FieldName(i), ds->FieldTypeAt(i), ds->FieldSizeAt(i), ds->FieldRequiredAt(i));
    for (int r = 0; r < ds->RowCount(); ++r) out->AppendRow(ds->RowAt(r) ? plainArray(*ds->RowAt(r)) : nullptr);
    return out;
  }
  if (auto* rec = dynamic_cast<const TRtcRecord*>(v)) {
    auto out = std::make_unique<TRtcRecord>();
    for (int i = 0; i < rec->Count(); ++i) out->AppendField(rec->FieldName(i), PlainView(rec->ObjectAt(i)));
    return out;
  }
  if (auto* a = dynamic_cast<const TRtcAbsArray*>(v)) return plainArray(*a);
  return v->copyOf();
}

}  // namespace vesk95
