// The inherited surface of the remote call server (see inherited_surface.h):
// the server module's session and encryption settings and its events, and
// the function group's child groups, helper group and hooks with the
// dispatch that honours them.
#include "rpc/inherited_surface.h"

#include "base/exception.h"
#include "base/text.h"
#include "rpc/function_group.h"
#include "values/value.h"

namespace vesk95 {

// ---- server module: settings --------------------------------------------------

void TRtcBaseServerModule::setAutoSessions(bool on) {
  // Refusing to switch sessions off while a key is set keeps encryption from existing without
  // sessions. For example, with key 16, setAutoSessions(false) throws before anything is stored,
  // so all three settings stay as they were.
  if (!on && FEncryptionKey > 0)
    throw Exception(std::string_view("Set EncryptionKey to 0 before setting AutoSessions to False."));
  FAutoSessions = on;
  // This branch is only reached with the key already at 0. Switching sessions off also clears
  // ForceEncryption, which cannot stay on without sessions.
  if (!on) {
    FEncryptionKey = 0;
    FForceEncryption = false;
  }
}

void TRtcBaseServerModule::setEncryptionKey(int key) {
  if (key < 0) throw Exception(std::string_view("Negative values not allowed for EncryptionKey."));
  FEncryptionKey = key;
  // A positive key needs sessions to hold each client's state, so sessions are switched on. A key
  // of 0 switches ForceEncryption off, since EncryptionRequired needs both a forced flag and a
  // positive key.
  if (key > 0)
    FAutoSessions = true;
  else
    FForceEncryption = false;
}

void TRtcBaseServerModule::setForceEncryption(bool on) {
  FForceEncryption = on;
  if (on) {
    FAutoSessions = true;
    // Forcing with no key picks 16, so EncryptionRequired becomes true at once. An existing key
    // such as 32 is kept. Switching force off leaves the key and sessions unchanged.
    if (FEncryptionKey == 0) FEncryptionKey = 16;
  }
}

void TRtcBaseServerModule::ForgetEncryption(TRtcServerSession& session, const std::string& slot) {
  // The UTF-8 slot name is converted to the session's UTF-16 names, and the slot is set to nil.
  session.SetNil(Utf8ToUtf16(slot));
}

bool TRtcBaseServerModule::ResetEncryption(TRtcServerSession& session, const std::string& slot) {
  // The cast is null both for an empty slot and for an object of another type. Either case means
  // there is nothing to reset, so the result is true.
  auto* state = dynamic_cast<TRtcCryptServer*>(session.asObj(Utf8ToUtf16(slot)));
  if (!state) return true;
  // Only a complete handshake, with both hello and start seen, can be reset. The caller answers
  // false with 417.
  if (!(state->HaveHello && state->HaveStart)) return false;
  state->ControlCounter = 0;
  return true;
}

// ---- server module: events -----------------------------------------------------

std::string TRtcBaseServerModule::ErrorValueCode(const std::exception& e, long long code) {
  TRtcValueResult err;
  err.setAsException(ExceptionMessage(e));
  // The given code applies only when it is nonzero and the message carries none. A message with
  // its own code keeps that code.
  if (code != 0 && err.asErrorCode() == 0) err.setAsErrorCode(code);
  std::string out;
  err.to_Code(out);
  return out;
}

void TRtcBaseServerModule::Notify(const TRtcNotifyEvent& event, TRtcConnection& Sender) {
  try {
    // An empty event does nothing. A handler that throws does not reach the transport; its message
    // goes into the response body as an encoded error value.
    if (event) event(Sender);
  } catch (const std::exception& e) {
    Sender.WriteEx(ErrorValueCode(e));
  }
}

void TRtcBaseServerModule::Call_RequestAccepted(TRtcConnection& Sender) { Notify(OnRequestAccepted, Sender); }
void TRtcBaseServerModule::Call_ResponseDone(TRtcConnection& Sender) { Notify(OnResponseDone, Sender); }
void TRtcBaseServerModule::Call_Disconnect(TRtcConnection& Sender) { Notify(OnDisconnect, Sender); }

// Unlike the three events above, the listen and session events call their handlers directly, so a
// handler's exception reaches the caller.
void TRtcBaseServerModule::Call_ListenStart(TRtcConnection& Sender) {
  if (OnListenStart) OnListenStart(Sender);
}

void TRtcBaseServerModule::Call_ListenStop(TRtcConnection& Sender) {
  if (OnListenStop) OnListenStop(Sender);
}

void TRtcBaseServerModule::Call_SessionOpen(TRtcConnection& Sender) {
  if (OnSessionOpen) OnSessionOpen(Sender);
}

void TRtcBaseServerModule::Call_SessionClose(TRtcConnection& Sender) {
  if (OnSessionClose) OnSessionClose(Sender);
}

// ---- function group: parent and helper groups ------------------------------------

void TRtcAbsFunction::CheckChain(TRtcFunctionGroup* group) const {
  // This walks up the parent chain from group. For example, if A's helper is B, then setting B's
  // helper to A checks x = A, finds A->FHelperGroup == B, and throws.
  for (TRtcFunctionGroup* x = group; x; x = x->FGroup) {
    if (x == this || x->FGroup == this || x->FHelperGroup == this)
      throw Exception(std::string_view("Circular FunctionGroup reference!"));
  }
}

void TRtcAbsFunction::LeaveGroup() {
  // Nothing happens without a parent. JoinGroup below adds this to the same list.
  if (FGroup) FGroup->FFuncGroups.Remove(this);
}

void TRtcAbsFunction::JoinGroup() {
  if (FGroup) FGroup->FFuncGroups.Add(this);
}

void TRtcFunctionGroup::setHelperGroup(TRtcFunctionGroup* group) {
  if (group == FHelperGroup) return;
  // The old helper's user list is updated and the helper cleared before any check. A failing check
  // below therefore leaves the group with no helper.
  if (FHelperGroup) FHelperGroup->FGlobalUse.Remove(this);
  FHelperGroup = nullptr;
  if (!group) return;
  if (group == FGroup) throw Exception(std::string_view("Can not use same Group as ParentGroup and HelperGroup."));
  CheckChain(group);
  FHelperGroup = group;
  group->FGlobalUse.Add(this);
}

// ---- function group: dispatch with hooks, child and helper groups ----------------

bool TRtcFunctionGroup::UsesInheritedDispatch() const {
  // Count differing from NamedCount means some functions have no name. Each of them must be asked
  // whether it serves a name, so a plain lookup by name is not enough.
  return BeforeExecute || AfterExecute || ExecuteError || FFuncGroups.Count() > 0 || FHelperGroup ||
         FFunctions.Count() != FFunctions.NamedCount();
}

bool TRtcFunctionGroup::TryCandidate(TRtcCommandInfo& CmdInfo, TRtcAbsCommand& C, bool searched,
                                     TRtcFunctionInfo& Param, TRtcValue& Res) {
  const std::u16string& N = Param.FunctionName();
  try {
    // With BeforeExecute set, a searched candidate is asked first, so the hook runs only for the
    // one that serves N. Once the hook has run, a false from Call_Execute is an error, not a miss.
    if (BeforeExecute) {
      if (searched && !C.Function_Exists(N)) return false;
      BeforeExecute(*CmdInfo.Sender, Param, Res);
      if (!C.Call_Execute(CmdInfo, Param, Res))
        throw ERtcInfo(u"Call_Execute failed on function \"" + N + u"\".");
      if (AfterExecute) AfterExecute(*CmdInfo.Sender, Param, Res);
      return true;
    }
    // Without the hook, false means this candidate did not serve N and the search goes on.
    if (!C.Call_Execute(CmdInfo, Param, Res)) return false;
    if (AfterExecute) AfterExecute(*CmdInfo.Sender, Param, Res);
    return true;
  } catch (const Exception& e) {
    bool handled = false;
    if (ExecuteError) ExecuteError(*CmdInfo.Sender, Param, Res, e, handled);
    if (handled) return true;
    throw;
  }
}

bool TRtcFunctionGroup::CallInherited(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) {
  const std::u16string& N = Param.FunctionName();
  // If the named match returns false, the search skips the unnamed functions and moves on to the
  // child groups.
  if (TRtcFunction* f = FFunctions.Find(N)) {
    if (TryCandidate(CmdInfo, *f, false, Param, Res)) return true;
  } else if (FFunctions.Count() != FFunctions.NamedCount()) {
    for (int i = 0; i < FFunctions.Count(); ++i)
      if (TryCandidate(CmdInfo, *FFunctions.Get(i), true, Param, Res)) return true;
  }
  for (int i = 0; i < FFuncGroups.Count(); ++i)
    if (TryCandidate(CmdInfo, *FFuncGroups.Get(i), true, Param, Res)) return true;
  // The helper is tried last. Its result is returned without this group's hooks around it.
  if (FHelperGroup) return FHelperGroup->Call_Execute(CmdInfo, Param, Res);
  return false;
}

bool TRtcFunctionGroup::ExistsInherited(std::u16string_view Function_Name) const {
  // The lookup order is the same as in CallInherited: named, unnamed, child groups, helper.
  if (FFunctions.Find(Function_Name)) return true;
  if (FFunctions.Count() != FFunctions.NamedCount()) {
    for (int i = 0; i < FFunctions.Count(); ++i)
      if (FFunctions.Get(i)->Function_Exists(Function_Name)) return true;
  }
  for (int i = 0; i < FFuncGroups.Count(); ++i)
    if (FFuncGroups.Get(i)->Function_Exists(Function_Name)) return true;
  return FHelperGroup && FHelperGroup->Function_Exists(Function_Name);
}

std::string TRtcFunctionGroup::StatusCheck() const {
  std::string s;
  if (FFunctions.Count() > 0) {
    // For example, 3 functions of which 2 are named, plus 2 child groups and 1 group using this
    // one as helper, give "!! 2/3 Func +2 Par +1 Hlp ". An empty group gives "".
    s += FFunctions.NamedCount() == FFunctions.Count() ? "= " : "!! ";
    s += std::to_string(FFunctions.NamedCount()) + "/" + std::to_string(FFunctions.Count()) + " Func ";
  }
  if (FFuncGroups.Count() > 0) s.append("+").append(std::to_string(FFuncGroups.Count())).append(" Par ");
  if (FGlobalUse.Count() > 0) s.append("+").append(std::to_string(FGlobalUse.Count())).append(" Hlp ");
  return s;
}

}  // namespace vesk95
