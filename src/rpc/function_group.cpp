// Function group registration, lookup and dispatch.
#include "rpc/function_group.h"

#include <algorithm>

#include "base/text.h"
#include "values/raw_dataset.h"

namespace vesk95 {

// ---- lists ------------------------------------------------------------------

void TRtcFunctionList::Add(TRtcFunction* Value) {
  // Removing the pointer first moves a re-added function to the end of the list. The map key is
  // the ASCII upper-cased name, and emplace keeps an existing key, so of two functions sharing a
  // name, Find returns the one registered first. A function without a name is listed but never
  // found by name.
  FList.erase(std::remove(FList.begin(), FList.end(), Value), FList.end());
  FList.push_back(Value);
  if (!Value->FunctionName().empty()) FSorted.emplace(AsciiUpperCase(Value->FunctionName()), Value);
}

void TRtcFunctionList::Remove(TRtcFunction* Value) {
  FList.erase(std::remove(FList.begin(), FList.end(), Value), FList.end());
  // Drops the name entry only when it points at this function, so another function's entry under
  // the same name stays.
  auto it = FSorted.find(AsciiUpperCase(Value->FunctionName()));
  if (it != FSorted.end() && it->second == Value) FSorted.erase(it);
}

TRtcFunction* TRtcFunctionList::Find(std::u16string_view byName) const {
  auto it = FSorted.find(AsciiUpperCase(byName));
  return it == FSorted.end() ? nullptr : it->second;
}

TRtcFunction* TRtcFunctionList::Get(int index) const {
  // Any index outside 0..Count()-1, negative included, gives nullptr.
  return index >= 0 && index < Count() ? FList[static_cast<std::size_t>(index)] : nullptr;
}

void TRtcAbsFunctionList::Add(TRtcAbsFunction* Value) {
  // A value already listed keeps its position; duplicates are ignored.
  if (std::find(FList.begin(), FList.end(), Value) == FList.end()) FList.push_back(Value);
}

void TRtcAbsFunctionList::Remove(TRtcAbsFunction* Value) {
  FList.erase(std::remove(FList.begin(), FList.end(), Value), FList.end());
}

TRtcAbsFunction* TRtcAbsFunctionList::Get(int index) const {
  return index >= 0 && index < Count() ? FList[static_cast<std::size_t>(index)] : nullptr;
}

// ---- registration -------------------------------------------------------------

TRtcAbsFunction::~TRtcAbsFunction() = default;

// The object leaves its current group and drops the pointer before the checks. A throw from the
// helper check or CheckChain therefore leaves it with no parent group. Setting the same group
// again does nothing.
void TRtcAbsFunction::setParentGroup(TRtcFunctionGroup* group) {
  if (group == FGroup) return;
  LeaveGroup();
  FGroup = nullptr;
  if (!group) return;
  if (group == FHelperGroup)
    throw Exception(std::string_view("Can not use same Group as ParentGroup and HelperGroup."));
  CheckChain(group);
  FGroup = group;
  JoinGroup();
}

// Each registered function, child group and helper user is taken off its list and has its pointer
// cleared directly. Going through setParentGroup would have them remove themselves from the lists
// being drained here.
TRtcFunctionGroup::~TRtcFunctionGroup() {
  while (FFunctions.Count() > 0) {
    TRtcFunction* f = FFunctions.Get(0);
    FFunctions.Remove(f);
    f->FGroup = nullptr;
  }
  while (FFuncGroups.Count() > 0) {
    TRtcAbsFunction* g = FFuncGroups.Get(0);
    FFuncGroups.Remove(g);
    g->FGroup = nullptr;
  }
  while (FGlobalUse.Count() > 0) {
    auto* g = FGlobalUse.Get(0);
    FGlobalUse.Remove(g);
    g->FHelperGroup = nullptr;
  }
  // Only after the lists are empty does the group leave its own helper and parent.
  setHelperGroup(nullptr);
  setParentGroup(nullptr);
}

// ---- functions --------------------------------------------------------------

TRtcFunction::~TRtcFunction() { setParentGroup(nullptr); }

void TRtcFunction::LeaveGroup() {
  if (FGroup) FGroup->FFunctions.Remove(this);
}

void TRtcFunction::JoinGroup() {
  if (FGroup) FGroup->FFunctions.Add(this);
}

// Leaving before the rename and joining after moves the group's name entry to the new name, and
// puts the function at the end of the list.
void TRtcFunction::setFunctionName(std::u16string name) {
  if (name == FFuncName) return;
  LeaveGroup();
  FFuncName = std::move(name);
  JoinGroup();
}

// A name that does not match gives false, so the caller can report the call as not found.
// OnExecuteInto writes into the request's sink only for the call that sink belongs to. Any other
// call, nested ones included, writes into a sink over Res, so its result stays a value.
bool TRtcFunction::Call_Execute(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) {
  if (!SameTextAscii(Param.FunctionName(), FFuncName)) return false;
  if (OnExecuteInto) {
    if (CmdInfo.Sink && &Param == CmdInfo.SinkCall) {
      OnExecuteInto(*CmdInfo.Sender, Param, *CmdInfo.Sink);
    } else {
      TRtcResultSink nested(Res);
      OnExecuteInto(*CmdInfo.Sender, Param, nested);
    }
    return true;
  }
  if (!OnExecute) {
    std::u16string msg = u"OnExecute event missing for function \"" + FFuncName + u"\".";
    throw Exception(std::move(msg));
  }
  OnExecute(*CmdInfo.Sender, Param, Res);
  return true;
}

bool TRtcFunction::Function_Exists(std::u16string_view Function_Name) const {
  return SameTextAscii(Function_Name, FFuncName);
}

// ---- dispatch -----------------------------------------------------------------

namespace {

// Decodes every raw dataset code in v, at any depth, in place; returns the
// decoded dataset when v itself is one (the caller puts it in v's place). A
// decoded code holds plain values only, so it is not walked.
std::unique_ptr<TRtcValueObject> DecodeRawDataSets(TRtcValueObject* v);

// Puts value in place of the field at pos of rec (record: rec as a
// TRtcRecord, whose fields are replaced by position; otherwise by name).
void ReplaceField(TRtcAbsRecord& rec, TRtcRecord* record, int pos, std::unique_ptr<TRtcValueObject> value) {
  // A TRtcRecord is replaced by position; any other record is replaced by clearing and setting the
  // field of that position's name.
  if (record) {
    record->ExchangeAt(pos, std::move(value));
  } else {
    const std::u16string name = rec.FieldName(pos);
    rec.ClearObject(name);
    rec.SetObject(name, std::move(value));
  }
}

// The same field-access choice as ReplaceField, made once per record.
void DecodeFields(TRtcAbsRecord& rec) {
  auto* record = dynamic_cast<TRtcRecord*>(&rec);
  for (int pos = 0; pos < rec.Count(); ++pos) {
    TRtcValueObject* v = record ? record->ObjectAt(pos) : rec.GetObject(rec.FieldName(pos));
    if (auto decoded = DecodeRawDataSets(v)) ReplaceField(rec, record, pos, std::move(decoded));
  }
}

// Raw dataset codes are handed back to the caller for replacement. Holders, dataset rows, record
// fields and array elements are walked, and any raw code found below them is replaced in place.
std::unique_ptr<TRtcValueObject> DecodeRawDataSets(TRtcValueObject* v) {
  if (ValueIsSimple(v)) return nullptr;
  if (TRtcValue* holder = v->holderValue()) {
    if (auto decoded = DecodeRawDataSets(holder->GetObject())) {
      holder->ClearObject();
      holder->SetObject(std::move(decoded));
    }
    return nullptr;
  }
  if (auto* raw = dynamic_cast<TRtcRawDataSet*>(v)) return raw->Decode();
  if (auto* ds = dynamic_cast<TRtcDataSet*>(v)) {
    // setRow moves the dataset's current row, so the row it stood on is put back after walking all
    // rows.
    const int row = ds->Row();
    for (int r = 0; r < ds->RowCount(); ++r) {
      ds->setRow(r);
      DecodeFields(*ds);
    }
    ds->setRow(row);
  } else if (auto* rec = dynamic_cast<TRtcAbsRecord*>(v)) {
    DecodeFields(*rec);
  } else if (auto* arr = dynamic_cast<TRtcAbsArray*>(v)) {
    for (int i = 0; i < arr->Count(); ++i) {
      if (auto decoded = DecodeRawDataSets(arr->GetObject(i))) {
        arr->ClearObject(i);
        arr->SetObject(i, std::move(decoded));
      }
    }
  }
  return nullptr;
}

}  // namespace

bool TRtcFunctionGroup::Call_Execute(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) {
  if (UsesInheritedDispatch()) return CallInherited(CmdInfo, Param, Res);
  TRtcFunction* f = FFunctions.Find(Param.FunctionName());
  return f && f->Call_Execute(CmdInfo, Param, Res);
}

bool TRtcFunctionGroup::Function_Exists(std::u16string_view Function_Name) const {
  if (UsesInheritedDispatch()) return ExistsInherited(Function_Name);
  return FFunctions.Find(Function_Name) != nullptr;
}

// Parameters are decoded only when the count of executed calls grew, i.e. when a nested call ran
// while replacing the call's children.
bool TRtcFunctionGroup::CallFunction(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Call, TRtcValue& Res, bool recursive) {
  const int executedBefore = CmdInfo.Executed;
  ReplaceChildren(CmdInfo, Call, recursive);
  // The function reads its parameters as values: a nested call's result,
  // wherever it now sits among them (a parameter, an element of an array or
  // record, a record held by a record ...), and whatever it holds, reads as
  // the same call's answer decodes. Only a call's result can hold raw
  // dataset codes, so a call without nested calls has nothing to decode.
  if (CmdInfo.Executed != executedBefore) DecodeRawDataSets(&Call);
  const bool executed = Call_Execute(CmdInfo, Call, Res);
  if (!executed && OnWrongCall) OnWrongCall(*CmdInfo.Sender, Call, Res);
  return executed;
}

// Walks positions from the last field to the first.
void TRtcFunctionGroup::ReplaceChildren(TRtcCommandInfo& CmdInfo, TRtcAbsRecord& rec, bool recursive) {
  // A record may hold a name twice (or in two spellings): its fields are read
  // and replaced by position. A dataset row's field names are unique.
  auto* record = dynamic_cast<TRtcRecord*>(&rec);
  for (int pos = rec.Count() - 1; pos >= 0; --pos) {
    TRtcValueObject* v = record ? record->ObjectAt(pos) : rec.GetObject(rec.FieldName(pos));
    if (ValueIsSimple(v)) continue;
    // Nested values are dispatched through the request's group, CmdInfo.Group, which may differ
    // from this one.
    if (auto replaced = CmdInfo.Group->ExecuteData(CmdInfo, v, recursive))
      ReplaceField(rec, record, pos, std::move(replaced));
  }
}

// Checked before counting: with limit 3, calls one to three run and the fourth throws with used at
// 3. A limit of 0 never throws.
void TRtcCallBudget::Take() {
  if (limit != 0 && used >= limit)
    throw ERtcTooManyCalls("Too many calls in one request: at most " + std::to_string(limit) +
                           " run; this call and the rest were not run.");
  ++used;
}

// The sink is tied to the call that is Data, or that Data's holder holds. When that object is not
// a call, SinkCall is nullptr and no call writes into the sink.
std::unique_ptr<TRtcValueObject> TRtcFunctionGroup::ExecuteData(TRtcConnection& Sender, TRtcValueObject* Data,
                                                                bool recursive, TRtcCallBudget* budget,
                                                                TRtcResultSink* sink) {
  TRtcCommandInfo info;
  info.Sender = &Sender;
  info.Group = this;
  info.Budget = budget;
  if (sink && Data) {
    const TRtcValue* holder = Data->holderValue();
    info.Sink = sink;
    info.SinkCall = dynamic_cast<const TRtcFunctionInfo*>(holder ? holder->GetObject() : Data);
  }
  return ExecuteData(info, Data, recursive);
}

std::unique_ptr<TRtcValueObject> TRtcFunctionGroup::ExecuteData(TRtcCommandInfo& CmdInfo, TRtcValueObject* Data,
                                                                bool recursive) {
  // No value yields nothing to replace.
  if (!Data) return nullptr;
  switch (Data->GetType()) {
    case rtc_Function: {
      if (auto* call = dynamic_cast<TRtcFunctionInfo*>(Data)) {
        // The budget is taken before the result is made or anything runs, so the call past the
        // limit never executes.
        if (CmdInfo.Budget) CmdInfo.Budget->Take();
        auto R = std::make_unique<TRtcValueResult>(call);
        // Counted before the call runs, so an enclosing CallFunction also sees its nested calls in
        // the count.
        ++CmdInfo.Executed;
        // A command that knows the name runs the call. Otherwise the group's functions are tried,
        // and the error names both when neither knows it.
        if (CmdInfo.Command) {
          if (CmdInfo.Command->Function_Exists(call->FunctionName())) {
            CmdInfo.Command->Call_Execute(CmdInfo, *call, *R);
          } else if (!CallFunction(CmdInfo, *call, *R, recursive)) {
            throw ERtcBadFunctionName(u"Function or Command '" + call->FunctionName() + u"' not found.");
          }
        } else if (!CallFunction(CmdInfo, *call, *R, recursive)) {
          throw ERtcBadFunctionName(u"Function '" + call->FunctionName() + u"' not found.");
        }
        // In recursive mode the result may itself hold calls. They run in place, and a replacement
        // of the whole result is returned instead of it.
        if (recursive && !ValueIsSimple(R.get())) {
          if (auto R2 = CmdInfo.Group->ExecuteData(CmdInfo, R.get(), recursive)) return R2;
        }
        return R;
      }
      break;
    }
    // Only a TRtcRecord is walked here; other record objects fall through to the holder and
    // simplicity checks below.
    case rtc_Record:
      if (auto* rec = dynamic_cast<TRtcRecord*>(Data)) {
        ReplaceChildren(CmdInfo, *rec, recursive);
        return nullptr;
      }
      break;
    case rtc_Array:
      if (auto* arr = dynamic_cast<TRtcAbsArray*>(Data)) {
        for (int i = 0; i < arr->Count(); ++i) {
          TRtcValueObject* v = arr->GetObject(i);
          if (ValueIsSimple(v)) continue;
          if (auto replaced = CmdInfo.Group->ExecuteData(CmdInfo, v, recursive)) {
            arr->ClearObject(i);
            arr->SetObject(i, std::move(replaced));
          }
        }
        return nullptr;
      }
      break;
    case rtc_DataSet:
      if (auto* ds = dynamic_cast<TRtcDataSet*>(Data)) {
        for (int r = 0; r < ds->RowCount(); ++r) {
          ds->setRow(r);
          ReplaceChildren(CmdInfo, *ds, recursive);
        }
        return nullptr;
      }
      // A raw dataset code is a result already: it holds no calls.
      if (dynamic_cast<TRtcRawDataSet*>(Data)) return nullptr;
      break;
    default:
      break;
  }
  // A holder's object is executed, and a replacement takes its place inside the holder.
  if (TRtcValue* holder = Data->holderValue()) {
    TRtcValueObject* inner = holder->GetObject();
    if (auto replaced = ExecuteData(CmdInfo, inner, recursive)) {
      holder->ClearObject();
      holder->SetObject(std::move(replaced));
    }
    return nullptr;
  }
  // Anything not simple that no case above handled is rejected.
  if (!ValueIsSimple(Data)) throw Exception(std::string_view("Unsupported Data Type."));
  return nullptr;
}

}  // namespace vesk95
