// The holder, record and array classes: assignment rules, typed properties,
// copies, renderings; ObjectFromType, ObjectFromVariant, ValueIsSimple.
#include "values/value.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace vesk95 {

namespace {

// Selects which of the three text getters ObjectText calls, and through it the record and array
// renderers.
enum TextKind { kTextString, kTextText, kTextWide };

// Formats an array index for the already-assigned error message in TRtcArray::SetObject.
std::u16string Num(std::int64_t v) { return RtcIntToText(v); }

// The text reader of one object (none gives the empty text).
std::u16string ObjectText(const TRtcValueObject* o, TextKind kind) {
  // Null gives the empty text, so empty places and null record fields or array elements render as
  // nothing rather than failing.
  if (!o) return {};
  if (const TRtcSimpleValue* s = o->simpleValue()) {
    switch (kind) {
      case kTextString: return s->GetString();
      case kTextText: return s->GetText();
      default: return s->GetWideString();
    }
  }
  // A holder is unwrapped by recursion. An empty holder passes null down and so yields the empty
  // text.
  if (const TRtcValue* h = o->holderValue()) return ObjectText(h->GetObject(), kind);
  // Records and arrays render their own contents with the same TextKind, so nested containers
  // render recursively.
  if (auto* r = dynamic_cast<const TRtcAbsRecord*>(o)) {
    switch (kind) {
      case kTextString: return r->GetAsString();
      case kTextText: return r->GetAsText();
      default: return r->GetAsWideString();
    }
  }
  if (auto* a = dynamic_cast<const TRtcAbsArray*>(o)) {
    switch (kind) {
      case kTextString: return a->GetAsString();
      case kTextText: return a->GetAsText();
      default: return a->GetAsWideString();
    }
  }
  // Any object that is neither simple, a holder, a record nor an array yields the empty text here.
  // ReadText rejects such objects before calling this.
  return {};
}

// ---- Places: one child slot of a holder, a record or an array --------------------

using HolderAccess = TRtcTypedAccess<TRtcAbsValue>;

// One child place of a holder, record or array: the object and the index that
// picks it. S is the container class, const for the readers that only look.
template <class S, class... Index>
struct Place {
  // A reference to the container. A Place is built and used inside one accessor call, so the
  // container always outlives it.
  S& self;
  // The index is empty for a holder, a name for a record and a position for an array. std::apply
  // expands it into the container's GetObject and SetObject calls.
  std::tuple<Index...> idx;
  // Holder places (no index) and indexed places use different wording. For example, asInteger on a
  // record field holding an array throws "Can not convert " + class name + " to Integer.", while
  // the same call on a holder starts with "Unable to convert ".
  static constexpr std::u16string_view kPrefix =
      sizeof...(Index) == 0 ? std::u16string_view(u"Unable to convert ") : std::u16string_view(u"Can not convert ");
  TRtcValueObject* get() const {
    return std::apply([this](Index... i) { return self.GetObject(i...); }, idx);
  }
  void attach(std::unique_ptr<TRtcValueObject> n) const {
    // Goes through the container's unique_ptr overload of SetObject, which takes ownership. A null
    // n makes the place null.
    std::apply([this, &n](Index... i) { self.SetObject(i..., std::move(n)); }, idx);
  }
  // A deep copy of v (none: the place becomes null); the held object given back
  // to its own place changes nothing.
  void attachCopy(const TRtcValueObject* v) const {
    // Skipping self-assignment avoids copying the container onto its own place. That copy would
    // hit the container's already-assigned check and throw.
    if (v && v == get()) return;
    attach(v ? v->copyOf() : nullptr);
  }
  // The container's AutoCreate flag. ReadContainer and ReadErrorData use it to decide whether a
  // missing child is created on read.
  bool autoCreate() const { return self.AutoCreate(); }
};

template <class S, class... Index>
Place<S, Index...> PlaceAt(S& self, Index... idx) {
  // S is deduced from self, so const readers get a Place over a const container. The index is
  // copied by value; a string_view name still refers to the caller's text for the duration of the
  // call.
  return Place<S, Index...>{self, std::tuple<Index...>(idx...)};
}

template <class P>
[[noreturn]] void ConvertError(const P&, const TRtcValueObject* o, std::u16string_view target) {
  // The message is prefix, class name, " to ", then target. Every target passed in ends with its
  // own full stop.
  std::u16string m(P::kPrefix);
  m.append(o->ClassName());
  m.append(u" to ");
  m.append(target);
  throw EConvertError(std::move(m));
}

// Resolution order: an empty place returns nullValue (0, false, empty text and so on); a scalar
// converts through its own getter; a holder answers the same property for its content. Records,
// arrays and any other object throw EConvertError.
template <class R, class P>
R ReadSimple(const P& p, R (TRtcSimpleValue::*getter)() const, R (HolderAccess::*holderGetter)() const,
             std::u16string_view target, R nullValue) {
  TRtcValueObject* o = p.get();
  if (!o) return nullValue;
  if (const TRtcSimpleValue* s = o->simpleValue()) return (s->*getter)();
  if (const TRtcValue* h = o->holderValue()) return (h->*holderGetter)();
  ConvertError(p, o, target);
}

template <class P>
std::u16string ReadText(const P& p, TextKind kind, std::u16string_view target) {
  TRtcValueObject* o = p.get();
  if (!o) return {};
  if (o->simpleValue() || o->holderValue()) return ObjectText(o, kind);
  if (dynamic_cast<const TRtcAbsRecord*>(o) || dynamic_cast<const TRtcAbsArray*>(o)) return ObjectText(o, kind);
  ConvertError(p, o, target);
}

// The scalar of class Cls at the place (a scalar of another class is replaced);
// a holder at the place takes the same property instead.
template <class Cls, class V, class P>
void WriteSimple(P& p, void (TRtcSimpleValue::*setter)(V), void (HolderAccess::*holderSetter)(V),
                 std::type_identity_t<V> v) {
  // A holder at the place takes the value itself. A scalar is reused only if its type equals
  // Cls::kType; otherwise a new Cls replaces it. For example, setAsString on a place holding an
  // integer swaps in a TRtcStringValue. A record or array at the place makes the container's
  // SetObject throw, and the new object is then freed by its unique_ptr.
  TRtcValueObject* o = p.get();
  TRtcSimpleValue* target = nullptr;
  if (o) {
    if (TRtcValue* h = o->holderValue()) {
      (h->*holderSetter)(v);
      return;
    }
    TRtcSimpleValue* s = o->simpleValue();
    if (s && s->GetType() == Cls::kType) target = s;
  }
  if (!target) {
    // The object is attached before the setter runs. target stays valid because the container now
    // owns the object it points to.
    auto n = std::make_unique<Cls>();
    target = n.get();
    p.attach(std::move(n));
  }
  (target->*setter)(v);
}

template <class Cls, class P>
Cls* NewContainer(P& p, std::u16string_view funcName = {}) {
  auto n = std::make_unique<Cls>();
  Cls* r = n.get();
  r->setAutoCreate(p.autoCreate());
  if constexpr (std::is_same_v<Cls, TRtcFunctionInfo>) r->setFunctionName(std::u16string(funcName));
  p.attach(std::move(n));
  return r;
}

// An empty place yields nullptr unless AutoCreate is set, in which case a new Cls is attached and
// returned. A holder defers to its own getter. A scalar, or a container of another class, throws.
template <class Cls, class P>
Cls* ReadContainer(const P& p, Cls* (HolderAccess::*holderGetter)(), std::u16string_view target) {
  TRtcValueObject* o = p.get();
  if (!o) {
    if (!p.autoCreate()) return nullptr;
    // The copy exists only so that NewContainer's non-const reference can bind. It addresses the
    // same container and index.
    P q = p;
    return NewContainer<Cls>(q);
  }
  if (TRtcValue* h = o->holderValue()) return (h->*holderGetter)();
  if (!o->simpleValue())
    if (Cls* c = dynamic_cast<Cls*>(o)) return c;
  ConvertError(p, o, target);
}

// With AutoCreate set, an empty place gets a new exception value and its data holder is returned.
// Scalars and holders answer through their own error-data accessors.
template <class P>
TRtcValue* ReadErrorData(const P& p) {
  TRtcValueObject* o = p.get();
  if (!o) {
    if (!p.autoCreate()) return nullptr;
    auto n = std::make_unique<TRtcExceptionValue>();
    TRtcExceptionValue* e = n.get();
    p.attach(std::move(n));
    return e->GetErrorData();
  }
  if (TRtcSimpleValue* s = o->simpleValue()) return s->GetErrorData();
  if (TRtcValue* h = o->holderValue()) return h->asErrorData();
  ConvertError(p, o, u"TRtcExceptionValue.Data.");
}

template <class P>
TMemoryStream* ReadByteStream(const P& p) {
  TRtcValueObject* o = p.get();
  if (!o) return nullptr;
  if (TRtcSimpleValue* s = o->simpleValue()) return s->GetByteStream();
  if (TRtcValue* h = o->holderValue()) return h->asByteStream();
  ConvertError(p, o, u"ByteStream.");
}

template <class P>
void* ReadLinkedObject(const P& p) {
  TRtcValueObject* o = p.get();
  if (!o) return nullptr;
  if (TRtcSimpleValue* s = o->simpleValue()) return s->GetLinkedObject();
  if (TRtcValue* h = o->holderValue()) return h->asLinkedObject();
  ConvertError(p, o, u"a Linked Object.");
}

// An empty place reads as a Null variant. The message here always uses "Can not convert", whatever
// the place's prefix.
template <class P>
TVariant ReadVariant(const P& p) {
  TRtcValueObject* o = p.get();
  if (!o) return TVariant::Null();
  if (TRtcSimpleValue* s = o->simpleValue()) return s->GetVariant();
  if (TRtcValue* h = o->holderValue()) return h->Value();
  throw EConvertError(u"Can not convert " + std::u16string(o->ClassName()) + u" to Variant.");
}

template <class P>
void WriteVariant(P& p, const TVariant& v) {
  TRtcValueObject* o = p.get();
  if (o) {
    if (TRtcValue* h = o->holderValue()) {
      h->setValue(v);
      return;
    }
    TRtcSimpleValue* s = o->simpleValue();
    if (!s) throw ERtcInfo("Value already assigned. Set to NULL before assigning another value.");
    if (s->SetVariant(v)) return;
  }
  p.attach(ObjectFromVariant(v));
}

template <class P>
TMemoryStream* NewStream(P& p) {
  TRtcValueObject* o = p.get();
  if (o) {
    if (TRtcValue* h = o->holderValue()) return h->NewByteStream();
    if (auto* bs = dynamic_cast<TRtcByteStream*>(o)) {
      bs->DropStream();
      return &bs->EnsureStream();
    }
  }
  auto n = std::make_unique<TRtcByteStream>();
  TRtcByteStream* bs = n.get();
  p.attach(std::move(n));
  return &bs->EnsureStream();
}

// With asCopy, Value stays the caller's and a deep copy is returned. Without it, the returned
// pointer takes ownership of Value.
std::unique_ptr<TRtcValueObject> TakeOrCopy(TRtcValueObject* Value, bool asCopy) {
  if (!Value) return nullptr;
  return asCopy ? Value->copyOf() : std::unique_ptr<TRtcValueObject>(Value);
}

// Gives up ownership of an object whose owner is handing it to the caller.
void Release(std::unique_ptr<TRtcValueObject>& slot) { static_cast<void>(slot.release()); }

}  // namespace

// ---- Free functions ---------------------------------------------------------------

std::unique_ptr<TRtcValueObject> ObjectFromType(TRtcValueTypes typ) {
  // rtc_Null maps to no object at all and rtc_Variant to an empty holder. Any enum value without a
  // case throws ERtcInfo.
  switch (typ) {
    case rtc_Null: return nullptr;
    case rtc_Variable: return std::make_unique<TRtcVariableName>();
    case rtc_Function: return std::make_unique<TRtcFunctionInfo>();
    case rtc_Exception: return std::make_unique<TRtcExceptionValue>();
    case rtc_Array: return std::make_unique<TRtcArray>();
    case rtc_Record: return std::make_unique<TRtcRecord>();
    case rtc_DataSet: return std::make_unique<TRtcDataSet>();
    case rtc_Text: return std::make_unique<TRtcTextValue>();
    case rtc_String: return std::make_unique<TRtcStringValue>();
    case rtc_WideString: return std::make_unique<TRtcWideStringValue>();
    case rtc_Boolean: return std::make_unique<TRtcBooleanValue>();
    case rtc_Integer: return std::make_unique<TRtcIntegerValue>();
    case rtc_Cardinal: return std::make_unique<TRtcCardinalValue>();
    case rtc_LargeInt: return std::make_unique<TRtcLargeIntValue>();
    case rtc_Float: return std::make_unique<TRtcFloatValue>();
    case rtc_Currency: return std::make_unique<TRtcCurrencyValue>();
    case rtc_DateTime: return std::make_unique<TRtcDateTimeValue>();
    case rtc_ByteStream: return std::make_unique<TRtcByteStream>();
    case rtc_OID: return std::make_unique<TRtcOIDValue>();
    case rtc_ByteArray: return std::make_unique<TRtcByteArray>();
    case rtc_Variant: return std::make_unique<TRtcValue>();
  }
  throw ERtcInfo("Unsupported object type in function ObjectFromType.");
}

// Empty and Null give no object. Every integer kind up to Word is narrowed to 32 bits. LongWord
// and Int64 both read v.i into a large int. UInt64 is cast to signed, so 2^63 becomes -2^63. Kinds
// without a case throw EConvertError.
std::unique_ptr<TRtcValueObject> ObjectFromVariant(const TVariant& v) {
  switch (v.kind) {
    case TVarKind::Empty:
    case TVarKind::Null:
      return nullptr;
    case TVarKind::Smallint:
    case TVarKind::Integer:
    case TVarKind::ShortInt:
    case TVarKind::Byte:
    case TVarKind::Word:
      return std::make_unique<TRtcIntegerValue>(static_cast<std::int32_t>(v.i));
    case TVarKind::Single:
    case TVarKind::Double:
      return std::make_unique<TRtcFloatValue>(v.d);
    case TVarKind::Currency:
      return std::make_unique<TRtcCurrencyValue>(v.asCurrencyRaw());
    case TVarKind::Date:
      return std::make_unique<TRtcDateTimeValue>(v.d);
    case TVarKind::OleStr:
      return std::make_unique<TRtcWideStringValue>(v.text);
    case TVarKind::Boolean:
      return std::make_unique<TRtcBooleanValue>(v.b);
    case TVarKind::LongWord:
    case TVarKind::Int64:
      return std::make_unique<TRtcLargeIntValue>(v.i);
    case TVarKind::UInt64:
      return std::make_unique<TRtcLargeIntValue>(static_cast<std::int64_t>(v.u));
    case TVarKind::String:
    case TVarKind::StrArg:
      return std::make_unique<TRtcStringValue>(v.text);
    case TVarKind::UString:
      return std::make_unique<TRtcTextValue>(v.text);
    default:
      break;
  }
  throw EConvertError("Unsupported Variant type.");
}

bool ValueIsSimple(const TRtcValueObject* obj) {
  // Null counts as simple. Because a holder reports its content's type, a holder around a record
  // counts as non-simple.
  if (!obj) return true;
  switch (obj->GetType()) {
    case rtc_Function:
    case rtc_Array:
    case rtc_Record:
    case rtc_DataSet:
      return false;
    default:
      return true;
  }
}

// ---- TRtcAbsValue -------------------------------------------------------------------

void TRtcAbsValue::SetObject(std::unique_ptr<TRtcValueObject> Value) {
  // A null Value goes through the copy path, so the current object is deleted rather than
  // detached. Otherwise the raw pointer is passed with asCopy false and then released, handing
  // ownership to the holder. If SetObject throws, release is never reached and Value still frees
  // the object.
  if (!Value) {
    SetObject(nullptr, true);
    return;
  }
  TRtcValueObject* raw = Value.get();
  // Re-passing the object already held skips the call, but the release below still runs because
  // the holder already owns that object.
  if (raw != GetObject()) SetObject(raw, false);
  static_cast<void>(Value.release());
}

std::unique_ptr<TRtcValueObject> TRtcAbsValue::ExtractObject() {
  TRtcValueObject* o = GetObject();
  if (!o) return nullptr;
  // asCopy false makes SetObject detach instead of delete, so the returned unique_ptr becomes the
  // only owner.
  SetObject(nullptr, false);
  return std::unique_ptr<TRtcValueObject>(o);
}

bool TRtcAbsValue::CheckType(TRtcValueTypes typ) const {
  const TRtcValueObject* o = GetObject();
  // An empty holder matches only rtc_Null.
  return o ? o->TypeCheck(typ) : typ == rtc_Null;
}

std::u16string TRtcAbsValue::NewException() {
  TRtcValueObject* o = GetObject();
  // An existing exception value is reset and kept. Otherwise a new one is attached, which throws
  // if the holder already holds a container. The returned text is always empty.
  if (auto* e = dynamic_cast<TRtcExceptionValue*>(o)) {
    e->SetNull(true);
    return {};
  }
  SetObject(std::make_unique<TRtcExceptionValue>());
  return {};
}


// ---- TRtcValue ------------------------------------------------------------------------

TRtcValue::TRtcValue() = default;
TRtcValue::~TRtcValue() = default;

void TRtcValue::CopyFrom(const TRtcValueObject& Source) {
  // Merging is refused: the target must be empty. A source holder contributes a copy of its
  // content, and an empty source holder leaves this holder empty.
  if (FValue) throw ERtcInfo("Can not merge objects. This Value Object already has data.");
  if (const TRtcValue* h = Source.holderValue()) {
    if (h->FValue) FValue = h->FValue->copyOf();
  } else {
    FValue = Source.copyOf();
  }
}

// The holder reports its content's type, so callers see through it. An empty holder reports
// rtc_Null.
TRtcValueTypes TRtcValue::GetType() const { return FValue ? FValue->GetType() : rtc_Null; }

bool TRtcValue::TypeCheck(TRtcValueTypes typ) const { return FValue ? FValue->TypeCheck(typ) : typ == rtc_Null; }

std::unique_ptr<TRtcValueObject> TRtcValue::copyOf() const { return FValue ? FValue->copyOf() : nullptr; }

void TRtcValue::SetObject(TRtcValueObject* Value, bool asCopy) {
  // Setting the object already held is a no-op. Without this early return, the ownership-taking
  // path would delete the object it is about to keep.
  if (Value == FValue.get()) return;
  if (!FValue) {
    FValue = TakeOrCopy(Value, asCopy);
    return;
  }
  // Null with asCopy deletes the content; without asCopy it only detaches, for ExtractObject.
  if (!Value) {
    if (asCopy) FValue.reset();
    else Release(FValue);
    return;
  }
  // Only scalar contents may be overwritten. A held container must be set to null first, otherwise
  // the holder throws.
  if (!FValue->simpleValue())
    throw ERtcInfo(u"Value of type " + std::u16string(FValue->ClassName()) +
                   u" allready assigned.\r\nSet to NULL before assigning a different object.");
  FValue = TakeOrCopy(Value, asCopy);
}

TRtcValueResult::TRtcValueResult(const TRtcFunctionInfo* func) {
  // A null func leaves the request id and version at their defaults.
  if (func) {
    FReqID = func->reqID();
    FReqVer = func->reqVer();
  }
}

// ---- TRtcAbsRecord -----------------------------------------------------------------------

void TRtcAbsRecord::SetObject(std::u16string_view name, std::unique_ptr<TRtcValueObject> Value) {
  // Same ownership hand-off as the holder form: null deletes the field's object, anything else is
  // taken over, and a throw leaves the object with Value.
  if (!Value) {
    SetObject(name, nullptr, true);
    return;
  }
  TRtcValueObject* raw = Value.get();
  if (raw != GetObject(name)) SetObject(name, raw, false);
  static_cast<void>(Value.release());
}

std::unique_ptr<TRtcValueObject> TRtcAbsRecord::ExtractObject(std::u16string_view name) {
  TRtcValueObject* o = GetObject(name);
  if (!o) return nullptr;
  // Detaches without deleting. The field keeps its name with a null object.
  SetObject(name, nullptr, false);
  return std::unique_ptr<TRtcValueObject>(o);
}

void TRtcAbsRecord::setIsNull(std::u16string_view name, bool v) {
  // Only true has an effect; false never restores anything.
  if (v) SetObject(name, nullptr, true);
}

TRtcValueTypes TRtcAbsRecord::isType(std::u16string_view name) const {
  // A missing field and a null field both report rtc_Null.
  const TRtcValueObject* o = GetObject(name);
  return o ? o->GetType() : rtc_Null;
}

bool TRtcAbsRecord::CheckType(std::u16string_view name, TRtcValueTypes typ) const {
  const TRtcValueObject* o = GetObject(name);
  return o ? o->TypeCheck(typ) : typ == rtc_Null;
}

namespace {

template <class R>
std::u16string RenderFields(const R& r, TextKind kind) {
  // Output has the form "(a=<text of a>; c=<text of c>)". Fields with a null object are left out
  // entirely, and an empty record gives "()".
  std::u16string out = u"(";
  bool first = true;
  const int n = r.Count();
  for (int i = 0; i < n; ++i) {
    const TRtcValueObject* o = r.ObjectAtPos(i);
    if (!o) continue;
    if (!first) out += u"; ";
    first = false;
    out += r.FieldName(i);
    out += u'=';
    out += ObjectText(o, kind);
  }
  out += u')';
  return out;
}

// Positional view of any record for RenderFields.
struct AbsRecordFields {
  const TRtcAbsRecord& r;
  int Count() const { return r.Count(); }
  const std::u16string& FieldName(int i) const { return r.FieldName(i); }
  const TRtcValueObject* ObjectAtPos(int i) const {
    // TRtcRecord is read by position directly. Other records are looked up by the name at that
    // position.
    if (auto* rec = dynamic_cast<const TRtcRecord*>(&r)) return rec->ObjectAt(i);
    return r.GetObject(r.FieldName(i));
  }
};

}  // namespace

std::u16string TRtcAbsRecord::GetAsString() const { return RenderFields(AbsRecordFields{*this}, kTextString); }
std::u16string TRtcAbsRecord::GetAsText() const { return RenderFields(AbsRecordFields{*this}, kTextText); }
std::u16string TRtcAbsRecord::GetAsWideString() const { return RenderFields(AbsRecordFields{*this}, kTextWide); }


// ---- TRtcRecord -----------------------------------------------------------------------------

TRtcRecord::TRtcRecord() = default;
TRtcRecord::~TRtcRecord() = default;

int TRtcRecord::IndexOf(std::u16string_view name) const {
  // FIndex reads names through the callback. A negative result means not found, which callers
  // check.
  return FIndex.Find(name, Count(), [this](int i) -> std::u16string_view { return FFields[i].name; });
}

TRtcValueObject* TRtcRecord::GetObject(std::u16string_view name) const {
  const int pos = IndexOf(name);
  return pos < 0 ? nullptr : FFields[pos].object.get();
}

TRtcValueObject* TRtcRecord::ObjectAt(int pos) const {
  // Out-of-range positions read as null.
  return pos >= 0 && pos < Count() ? FFields[pos].object.get() : nullptr;
}

std::unique_ptr<TRtcValueObject> TRtcRecord::ExchangeAt(int pos, std::unique_ptr<TRtcValueObject> Value) {
  // An out-of-range position swaps nothing and returns Value, so the caller keeps ownership.
  if (pos < 0 || pos >= Count()) return Value;
  FFields[pos].object.swap(Value);
  return Value;
}

const std::u16string& TRtcRecord::FieldName(int pos) const {
  // Out-of-range positions get a reference to one shared empty string, which lives for the whole
  // program.
  static const std::u16string empty;
  return pos >= 0 && pos < Count() ? FFields[pos].name : empty;
}

void TRtcRecord::AppendField(std::u16string name, std::unique_ptr<TRtcValueObject> Value) {
  if (name.empty()) throw ERtcInfo("TRtcRecord.SetObject: Fields without a name not allowed.");
  // Appends without looking the name up first. The index is then told the new count so it can take
  // in the last entry.
  FFields.push_back(Entry{std::move(name), std::move(Value)});
  FIndex.Added(Count(), [this](int i) -> std::u16string_view { return FFields[i].name; });
}

void TRtcRecord::SetObject(std::u16string_view name, TRtcValueObject* Value, bool asCopy) {
  // Empty names are rejected for every call, including nulling.
  if (name.empty()) throw ERtcInfo("TRtcRecord.SetObject: Fields without a name not allowed.");
  const int pos = IndexOf(name);
  // A missing name is always appended, even with a null Value, so nulling an absent field adds a
  // field holding no object. Capacity grows 4, 8, 16 and so on.
  if (pos < 0) {
    // Room first, so that taking Value over cannot be followed by a failure.
    if (FFields.size() == FFields.capacity()) FFields.reserve(FFields.empty() ? 4 : FFields.size() * 2);
    std::u16string key(name);
    FFields.push_back(Entry{std::move(key), TakeOrCopy(Value, asCopy)});
    // The index learns the new count only after the entry exists, because its callback reads
    // FFields.
    FIndex.Added(Count(), [this](int i) -> std::u16string_view { return FFields[i].name; });
    return;
  }
  std::unique_ptr<TRtcValueObject>& slot = FFields[pos].object;
  // Re-setting the object already stored is a no-op, which also stops the owning path from
  // deleting it.
  if (slot.get() == Value) return;
  if (!Value) {
    // The field stays in the record with a null object; only arrays shrink on nulling.
    if (asCopy) slot.reset();
    else Release(slot);
    return;
  }
  // Empty and scalar fields are overwritten, and the old scalar is deleted.
  if (!slot || slot->simpleValue()) {
    slot = TakeOrCopy(Value, asCopy);
    return;
  }
  // A holder field keeps itself and applies the holder's own rules to the new object.
  if (TRtcValue* h = slot->holderValue()) {
    h->SetObject(Value, asCopy);
    return;
  }
  std::u16string n(name);
  throw ERtcInfo(u"Value of type " + std::u16string(slot->ClassName()) + u" allready assigned to \"" + n +
                 u"\".\r\nSet [" + n + u"] to NULL before assigning a different object.");
}

void TRtcRecord::Clear() {
  // Frees the field storage as well as the entries, and empties the index so it matches.
  FFields.clear();
  FFields.shrink_to_fit();
  FIndex.Clear();
}

void TRtcRecord::CopyFrom(const TRtcValueObject& Source) {
  // Only an empty record accepts a copy, and only from a TRtcRecord. Fields are copied into a
  // local vector first, so a throwing copyOf leaves this record unchanged. Null fields stay null,
  // and the index is rebuilt afterwards.
  if (!FFields.empty()) throw ERtcInfo("Can not merge objects. This Record already has data.");
  const auto* src = dynamic_cast<const TRtcRecord*>(&Source);
  if (!src) throw ERtcInfo(u"Can not copy " + std::u16string(Source.ClassName()) + u" to " + std::u16string(ClassName()) + u".");
  std::vector<Entry> fields;
  fields.reserve(src->FFields.size());
  for (const Entry& e : src->FFields) fields.push_back(Entry{e.name, e.object ? e.object->copyOf() : nullptr});
  FFields = std::move(fields);
  FIndex.Rebuild(Count(), [this](int i) -> std::u16string_view { return FFields[i].name; });
}

// Matches only the record's own type; no other type converts.
bool TRtcRecord::TypeCheck(TRtcValueTypes typ) const { return typ == GetType(); }

std::unique_ptr<TRtcValueObject> TRtcRecord::copyOf() const {
  // A deep copy, built by CopyFrom on a fresh record.
  auto r = std::make_unique<TRtcRecord>();
  r->CopyFrom(*this);
  return r;
}

// ---- TRtcAbsArray ----------------------------------------------------------------------------

void TRtcAbsArray::SetObject(int pos, std::unique_ptr<TRtcValueObject> Value) {
  // Same ownership hand-off as the holder and record forms, keyed by position.
  if (!Value) {
    SetObject(pos, nullptr, true);
    return;
  }
  TRtcValueObject* raw = Value.get();
  if (raw != GetObject(pos)) SetObject(pos, raw, false);
  static_cast<void>(Value.release());
}

std::unique_ptr<TRtcValueObject> TRtcAbsArray::ExtractObject(int pos) {
  TRtcValueObject* o = GetObject(pos);
  if (!o) return nullptr;
  // Detaching the last element shortens the array; any other position becomes a null gap.
  SetObject(pos, nullptr, false);
  return std::unique_ptr<TRtcValueObject>(o);
}

void TRtcAbsArray::setIsNull(int pos, bool v) {
  // Only true has an effect.
  if (v) SetObject(pos, nullptr, true);
}

TRtcValueTypes TRtcAbsArray::isType(int pos) const {
  // Positions past the end read as rtc_Null.
  const TRtcValueObject* o = GetObject(pos);
  return o ? o->GetType() : rtc_Null;
}

bool TRtcAbsArray::CheckType(int pos, TRtcValueTypes typ) const {
  const TRtcValueObject* o = GetObject(pos);
  return o ? o->TypeCheck(typ) : typ == rtc_Null;
}

namespace {

std::u16string RenderElements(const TRtcAbsArray& a, TextKind kind) {
  // Elements are concatenated with no separator, and null elements add nothing. For example, "a",
  // null, "b" gives "ab".
  std::u16string out;
  const int n = a.Count();
  for (int i = 0; i < n; ++i) out += ObjectText(a.GetObject(i), kind);
  return out;
}

}  // namespace

std::u16string TRtcAbsArray::GetAsString() const { return RenderElements(*this, kTextString); }
std::u16string TRtcAbsArray::GetAsText() const { return RenderElements(*this, kTextText); }
std::u16string TRtcAbsArray::GetAsWideString() const { return RenderElements(*this, kTextWide); }


// ---- TRtcArray ----------------------------------------------------------------------------------

TRtcArray::TRtcArray() = default;
TRtcArray::~TRtcArray() = default;

TRtcValueObject* TRtcArray::GetObject(int pos) const {
  // Positions outside the array read as null.
  return pos >= 0 && pos < Count() ? FValues[pos].get() : nullptr;
}

void TRtcArray::SetObject(int pos, TRtcValueObject* Value, bool asCopy) {
  // Negative positions always throw, including for nulling.
  if (pos < 0) throw ERtcInfo("TRtcArray.SetObject: index lower than 0 (zero) not allowed.");
  if (pos >= Count()) {
    // Nulling past the end leaves the array as it is. Any other value grows the array, and the gap
    // is filled with nulls. For example, a count of 2 and pos 5 gives size 6 with positions 2 to 4
    // null. Capacity is reserved before TakeOrCopy takes ownership.
    if (!Value) return;
    const std::size_t need = static_cast<std::size_t>(pos) + 1;
    if (need > FValues.capacity()) FValues.reserve(std::max(need, FValues.capacity() * 2));
    auto n = TakeOrCopy(Value, asCopy);
    FValues.resize(static_cast<std::size_t>(pos) + 1);
    FValues[pos] = std::move(n);
    return;
  }
  std::unique_ptr<TRtcValueObject>& slot = FValues[pos];
  // Re-setting the object already stored is a no-op.
  if (slot.get() == Value) return;
  if (!Value) {
    if (asCopy) slot.reset();
    else Release(slot);
    // Only one trailing slot is removed. Nulling position 2 of [a, null, c] leaves [a, null], not
    // [a].
    if (pos == Count() - 1) FValues.pop_back();
    return;
  }
  // Empty and scalar elements are overwritten; holders apply their own rules; any other container
  // throws.
  if (!slot || slot->simpleValue()) {
    slot = TakeOrCopy(Value, asCopy);
    return;
  }
  if (TRtcValue* h = slot->holderValue()) {
    h->SetObject(Value, asCopy);
    return;
  }
  const std::u16string p = Num(pos);
  throw ERtcInfo(u"Value of type " + std::u16string(slot->ClassName()) + u" allready assigned at index " + p +
                 u".\r\nSet [" + p + u"] to NULL before assigning a different object.");
}

void TRtcArray::CopyFrom(const TRtcValueObject& Source) {
  // Only an empty array accepts a copy, and only from a TRtcArray. Elements are copied into a
  // local vector first, so a failure leaves this array empty.
  if (!FValues.empty()) throw ERtcInfo("Can not merge Arrays. Data already assigned to this Array.");
  const auto* src = dynamic_cast<const TRtcArray*>(&Source);
  if (!src) throw ERtcInfo(u"Can not copy " + std::u16string(Source.ClassName()) + u" to " + std::u16string(ClassName()) + u".");
  decltype(FValues) values;
  values.reserve(src->FValues.size());
  for (const auto& e : src->FValues) values.push_back(e ? e->copyOf() : nullptr);
  FValues = std::move(values);
}

// Matches only rtc_Array.
bool TRtcArray::TypeCheck(TRtcValueTypes typ) const { return typ == rtc_Array; }

std::unique_ptr<TRtcValueObject> TRtcArray::copyOf() const {
  // A deep copy, built by CopyFrom on a fresh array.
  auto r = std::make_unique<TRtcArray>();
  r->CopyFrom(*this);
  return r;
}

// ---- Typed properties: one definition for the three index forms -----------------------

template <class Self, class... Index>
bool TRtcTypedAccess<Self, Index...>::asBoolean(Index... idx) const { return ReadSimple<bool>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetBoolean, &HolderAccess::asBoolean, u"Boolean.", false); }
// Each property builds a Place for its index form and passes it to one of the shared readers or
// writers above. The same code therefore serves holders, named record fields and array positions,
// and so does the same handling of empty places and holders.
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsBoolean(Index... idx, bool v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcBooleanValue, bool>(p, &TRtcSimpleValue::SetBoolean, &HolderAccess::setAsBoolean, v); }

// An empty place reads as 0. Whether another scalar converts is decided by that scalar's
// GetInteger.
template <class Self, class... Index>
std::int32_t TRtcTypedAccess<Self, Index...>::asInteger(Index... idx) const { return ReadSimple<std::int32_t>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetInteger, &HolderAccess::asInteger, u"Integer.", 0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsInteger(Index... idx, std::int32_t v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcIntegerValue, std::int32_t>(p, &TRtcSimpleValue::SetInteger, &HolderAccess::setAsInteger, v); }

template <class Self, class... Index>
std::uint32_t TRtcTypedAccess<Self, Index...>::asCardinal(Index... idx) const { return ReadSimple<std::uint32_t>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetCardinal, &HolderAccess::asCardinal, u"Cardinal.", 0u); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsCardinal(Index... idx, std::uint32_t v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcCardinalValue, std::uint32_t>(p, &TRtcSimpleValue::SetCardinal, &HolderAccess::setAsCardinal, v); }

template <class Self, class... Index>
std::int64_t TRtcTypedAccess<Self, Index...>::asLargeInt(Index... idx) const { return ReadSimple<std::int64_t>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetLargeInt, &HolderAccess::asLargeInt, u"LargeInt.", 0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsLargeInt(Index... idx, std::int64_t v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcLargeIntValue, std::int64_t>(p, &TRtcSimpleValue::SetLargeInt, &HolderAccess::setAsLargeInt, v); }

// Stored as its own scalar class, so setAsOID replaces an integer or large int already at the
// place.
template <class Self, class... Index>
std::int64_t TRtcTypedAccess<Self, Index...>::asOID(Index... idx) const { return ReadSimple<std::int64_t>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetOID, &HolderAccess::asOID, u"a TRtcObjectID.", 0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsOID(Index... idx, std::int64_t v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcOIDValue, std::int64_t>(p, &TRtcSimpleValue::SetOID, &HolderAccess::setAsOID, v); }

template <class Self, class... Index>
double TRtcTypedAccess<Self, Index...>::asFloat(Index... idx) const { return ReadSimple<double>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetFloat, &HolderAccess::asFloat, u"Float.", 0.0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsFloat(Index... idx, double v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcFloatValue, double>(p, &TRtcSimpleValue::SetFloat, &HolderAccess::setAsFloat, v); }

template <class Self, class... Index>
Currency TRtcTypedAccess<Self, Index...>::asCurrency(Index... idx) const { return ReadSimple<Currency>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetCurrency, &HolderAccess::asCurrency, u"Currency.", Currency{}); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsCurrency(Index... idx, Currency v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcCurrencyValue, Currency>(p, &TRtcSimpleValue::SetCurrency, &HolderAccess::setAsCurrency, v); }

template <class Self, class... Index>
TDateTime TRtcTypedAccess<Self, Index...>::asDateTime(Index... idx) const { return ReadSimple<TDateTime>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetDateTime, &HolderAccess::asDateTime, u"TDateTime.", 0.0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsDateTime(Index... idx, TDateTime v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcDateTimeValue, TDateTime>(p, &TRtcSimpleValue::SetDateTime, &HolderAccess::setAsDateTime, v); }

// Unlike the numeric readers, the text readers also render records and arrays instead of throwing.
template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asString(Index... idx) const { return ReadText(PlaceAt(self(), idx...), kTextString, u"String."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsString(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcStringValue, std::u16string_view>(p, &TRtcSimpleValue::SetString, &HolderAccess::setAsString, v); }

template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asWideString(Index... idx) const { return ReadText(PlaceAt(self(), idx...), kTextWide, u"WideString."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsWideString(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcWideStringValue, std::u16string_view>(p, &TRtcSimpleValue::SetWideString, &HolderAccess::setAsWideString, v); }

template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asText(Index... idx) const { return ReadText(PlaceAt(self(), idx...), kTextText, u"Text."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsText(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcTextValue, std::u16string_view>(p, &TRtcSimpleValue::SetText, &HolderAccess::setAsText, v); }

template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asVarName(Index... idx) const { return ReadSimple<std::u16string>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetVarName, &HolderAccess::asVarName, u"TRtcVariableName.", std::u16string()); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsVarName(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcVariableName, std::u16string_view>(p, &TRtcSimpleValue::SetVarName, &HolderAccess::setAsVarName, v); }

// The exception, code and message setters all create TRtcExceptionValue. A later call finds the
// object of the matching type and updates it instead of replacing it.
template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asException(Index... idx) const { return ReadSimple<std::u16string>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetException, &HolderAccess::asException, u"TRtcExceptionValue.", std::u16string()); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsException(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcExceptionValue, std::u16string_view>(p, &TRtcSimpleValue::SetException, &HolderAccess::setAsException, v); }

template <class Self, class... Index>
std::int64_t TRtcTypedAccess<Self, Index...>::asErrorCode(Index... idx) const { return ReadSimple<std::int64_t>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetErrorCode, &HolderAccess::asErrorCode, u"TRtcExceptionValue.Code.", 0); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsErrorCode(Index... idx, std::int64_t v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcExceptionValue, std::int64_t>(p, &TRtcSimpleValue::SetErrorCode, &HolderAccess::setAsErrorCode, v); }

template <class Self, class... Index>
std::u16string TRtcTypedAccess<Self, Index...>::asErrorMessage(Index... idx) const { return ReadSimple<std::u16string>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetErrorMessage, &HolderAccess::asErrorMessage, u"TRtcExceptionValue.Message.", std::u16string()); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsErrorMessage(Index... idx, std::u16string_view v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcExceptionValue, std::u16string_view>(p, &TRtcSimpleValue::SetErrorMessage, &HolderAccess::setAsErrorMessage, v); }

// May create an exception value on an empty place when AutoCreate is set.
template <class Self, class... Index>
TRtcValue* TRtcTypedAccess<Self, Index...>::asErrorData(Index... idx) { return ReadErrorData(PlaceAt(self(), idx...)); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsErrorData(Index... idx, const TRtcValueObject* v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcExceptionValue, const TRtcValueObject*>(p, &TRtcSimpleValue::SetErrorData, &HolderAccess::setAsErrorData, v); }

template <class Self, class... Index>
RtcByteArray TRtcTypedAccess<Self, Index...>::asByteArray(Index... idx) const { return ReadSimple<RtcByteArray>(PlaceAt(self(), idx...), &TRtcSimpleValue::GetByteArray, &HolderAccess::asByteArray, u"RtcByteArray.", RtcByteArray()); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsByteArray(Index... idx, const RtcByteArray& v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcByteArray, const RtcByteArray&>(p, &TRtcSimpleValue::SetByteArray, &HolderAccess::setAsByteArray, v); }

// Never creates a stream; NewByteStream does.
template <class Self, class... Index>
TMemoryStream* TRtcTypedAccess<Self, Index...>::asByteStream(Index... idx) { return ReadByteStream(PlaceAt(self(), idx...)); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsByteStream(Index... idx, const TMemoryStream* v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcByteStream, const TMemoryStream*>(p, &TRtcSimpleValue::SetByteStream, &HolderAccess::setAsByteStream, v); }

template <class Self, class... Index>
void* TRtcTypedAccess<Self, Index...>::asLinkedObject(Index... idx) const { return ReadLinkedObject(PlaceAt(self(), idx...)); }
// The linked object is written into a TRtcOIDValue, so it shares the scalar class used by
// setAsOID.
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsLinkedObject(Index... idx, void* v) { auto p = PlaceAt(self(), idx...); WriteSimple<TRtcOIDValue, void*>(p, &TRtcSimpleValue::SetLinkedObject, &HolderAccess::setAsLinkedObject, v); }

// An empty place gives a Null variant.
template <class Self, class... Index>
TVariant TRtcTypedAccess<Self, Index...>::Value(Index... idx) const { return ReadVariant(PlaceAt(self(), idx...)); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setValue(Index... idx, const TVariant& v) { auto p = PlaceAt(self(), idx...); WriteVariant(p, v); }

// With AutoCreate set, reading an empty place attaches and returns a new array.
template <class Self, class... Index>
TRtcArray* TRtcTypedAccess<Self, Index...>::asArray(Index... idx) { return ReadContainer<TRtcArray>(PlaceAt(self(), idx...), &HolderAccess::asArray, u"TRtcArray."); }
// Stores a deep copy, and a null v nulls the place. Passing the array already at the place does
// nothing. Over any other container, the container's SetObject throws until the place is set to
// null.
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsArray(Index... idx, const TRtcArray* v) { auto p = PlaceAt(self(), idx...); p.attachCopy(v); }
template <class Self, class... Index>
TRtcRecord* TRtcTypedAccess<Self, Index...>::asRecord(Index... idx) { return ReadContainer<TRtcRecord>(PlaceAt(self(), idx...), &HolderAccess::asRecord, u"TRtcRecord."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsRecord(Index... idx, const TRtcRecord* v) { auto p = PlaceAt(self(), idx...); p.attachCopy(v); }
template <class Self, class... Index>
TRtcDataSet* TRtcTypedAccess<Self, Index...>::asDataSet(Index... idx) { return ReadContainer<TRtcDataSet>(PlaceAt(self(), idx...), &HolderAccess::asDataSet, u"TRtcDataSet."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsDataSet(Index... idx, const TRtcDataSet* v) { auto p = PlaceAt(self(), idx...); p.attachCopy(v); }
template <class Self, class... Index>
TRtcFunctionInfo* TRtcTypedAccess<Self, Index...>::asFunction(Index... idx) { return ReadContainer<TRtcFunctionInfo>(PlaceAt(self(), idx...), &HolderAccess::asFunction, u"TRtcFunctionInfo."); }
template <class Self, class... Index>
void TRtcTypedAccess<Self, Index...>::setAsFunction(Index... idx, const TRtcFunctionInfo* v) { auto p = PlaceAt(self(), idx...); p.attachCopy(v); }

// Attaches a fresh empty container. An empty or scalar place is replaced; a place holding a
// container throws.
template <class Self, class... Index>
TRtcArray* TRtcTypedAccess<Self, Index...>::NewArray(Index... idx) { auto p = PlaceAt(self(), idx...); return NewContainer<TRtcArray>(p); }
template <class Self, class... Index>
TRtcRecord* TRtcTypedAccess<Self, Index...>::NewRecord(Index... idx) { auto p = PlaceAt(self(), idx...); return NewContainer<TRtcRecord>(p); }
template <class Self, class... Index>
TRtcDataSet* TRtcTypedAccess<Self, Index...>::NewDataSet(Index... idx) { auto p = PlaceAt(self(), idx...); return NewContainer<TRtcDataSet>(p); }
// The new function container is given func_name as its name before it is attached.
template <class Self, class... Index>
TRtcFunctionInfo* TRtcTypedAccess<Self, Index...>::NewFunction(Index... idx, std::u16string_view func_name) {
  auto p = PlaceAt(self(), idx...);
  return NewContainer<TRtcFunctionInfo>(p, func_name);
}
// Hands back a new, empty stream. An existing byte stream at the place is kept and emptied.
template <class Self, class... Index>
TMemoryStream* TRtcTypedAccess<Self, Index...>::NewByteStream(Index... idx) { auto p = PlaceAt(self(), idx...); return NewStream(p); }

// The member templates are defined only in this file, so these three forms (holder with no index,
// record by name, array by position) are the ones compiled and available to other files.
template class TRtcTypedAccess<TRtcAbsValue>;
template class TRtcTypedAccess<TRtcAbsRecord, std::u16string_view>;
template class TRtcTypedAccess<TRtcAbsArray, int>;

}  // namespace vesk95
