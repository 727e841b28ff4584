// The function group and dispatch: TRtcFunctionGroup (registry of remote
// functions), TRtcFunction (one named function with its OnExecute handler),
// the function lists and the command info of one dispatch. A group looks a
// call up by name and runs it; its child groups, helper group and hooks,
// which this system never sets, are kept apart in inherited_surface.cpp.
//
// Function names are matched with ASCII case folding. Groups and functions
// hold references to each other only; the owner (the data module) owns them.
// Registration is done before the server listens; while serving, groups and
// functions are only read, so ExecuteData runs on many threads at once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_server.h"
#include "rpc/result_sink.h"
#include "values/exceptions.h"
#include "values/value.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ERtcBadFunctionName, Exception);
// A request holds more calls than its budget allows.
VESK95_DECLARE_EXCEPTION(ERtcTooManyCalls, Exception);

class TRtcFunctionGroup;
class TRtcAbsCommand;

using TRtcFunctionCallEvent = std::function<void(TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result)>;
// A function that writes its result into the call's sink (a dataset streamed
// as it is encoded) instead of a result value.
using TRtcFunctionSinkEvent = std::function<void(TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcResultSink& Result)>;
using TRtcFunctionErrorEvent = std::function<void(TRtcConnection& Sender, TRtcFunctionInfo& Param, TRtcValue& Result,
                                                  const Exception& E, bool& Handled)>;

// The calls one request may still run: every call executed, at the top of
// the request or inside another value, takes one; the call past the limit
// raises ERtcTooManyCalls before it runs. Local to one request's processing.
struct TRtcCallBudget {
  std::uint64_t limit = 0;  // 0: no limit
  std::uint64_t used = 0;
  void Take();
};

// Built for one dispatch.
struct TRtcCommandInfo {
  TRtcConnection* Sender = nullptr;
  TRtcAbsCommand* Command = nullptr;
  TRtcFunctionGroup* Group = nullptr;
  // Calls executed so far in this dispatch, nested ones included.
  int Executed = 0;
  TRtcCallBudget* Budget = nullptr;  // none: no limit
  // The framing sink of the request's value and the call it belongs to (the
  // value itself, or the one its holder holds); every other call's result
  // stays a value.
  TRtcResultSink* Sink = nullptr;
  const TRtcFunctionInfo* SinkCall = nullptr;
};

class TRtcAbsCommand {
public:
  virtual ~TRtcAbsCommand() = default;
  virtual bool Call_Execute(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) = 0;
  virtual bool Function_Exists(std::u16string_view Function_Name) const = 0;
};

class TRtcAbsFunction : public TRtcAbsCommand {
public:
  ~TRtcAbsFunction() override;
  TRtcFunctionGroup* ParentGroup() const { return FGroup; }
  // Raises Exception "Can not use same Group as ParentGroup and HelperGroup."
  // or "Circular FunctionGroup reference!"; the object then has no parent group.
  void setParentGroup(TRtcFunctionGroup* group);

protected:
  friend class TRtcFunctionGroup;
  // Parent and helper groups: inherited_surface.cpp.
  // Checks that group can be a parent or helper of this object.
  void CheckChain(TRtcFunctionGroup* group) const;
  virtual void LeaveGroup();
  virtual void JoinGroup();

  TRtcFunctionGroup* FGroup = nullptr;
  TRtcFunctionGroup* FHelperGroup = nullptr;
};

class TRtcFunction : public TRtcAbsFunction {
public:
  TRtcFunction() = default;
  ~TRtcFunction() override;

  TRtcFunctionGroup* Group() const { return FGroup; }
  void setGroup(TRtcFunctionGroup* group) { setParentGroup(group); }
  const std::u16string& FunctionName() const { return FFuncName; }
  // Renaming a registered function registers it again (at the end).
  void setFunctionName(std::u16string name);
  TRtcFunctionCallEvent OnExecute;
  // Used instead of OnExecute when set.
  TRtcFunctionSinkEvent OnExecuteInto;

  bool Call_Execute(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) override;
  bool Function_Exists(std::u16string_view Function_Name) const override;

private:
  void LeaveGroup() override;
  void JoinGroup() override;

  std::u16string FFuncName;
};

class TRtcFunctionList {
public:
  void Add(TRtcFunction* Value);
  void Remove(TRtcFunction* Value);
  TRtcFunction* Find(std::u16string_view byName) const;
  int Count() const { return static_cast<int>(FList.size()); }
  int NamedCount() const { return static_cast<int>(FSorted.size()); }
  TRtcFunction* Get(int index) const;

private:
  std::vector<TRtcFunction*> FList;
  std::map<std::u16string, TRtcFunction*> FSorted;
};

class TRtcAbsFunctionList {
public:
  void Add(TRtcAbsFunction* Value);
  void Remove(TRtcAbsFunction* Value);
  int Count() const { return static_cast<int>(FList.size()); }
  TRtcAbsFunction* Get(int index) const;

private:
  std::vector<TRtcAbsFunction*> FList;
};

class TRtcFunctionGroup : public TRtcAbsFunction {
public:
  TRtcFunctionGroup() = default;
  ~TRtcFunctionGroup() override;

  // Helper group, hooks and the status text: inherited_surface.cpp.
  TRtcFunctionGroup* HelperGroup() const { return FHelperGroup; }
  void setHelperGroup(TRtcFunctionGroup* group);
  std::string StatusCheck() const;

  TRtcFunctionCallEvent BeforeExecute, AfterExecute, OnWrongCall;
  TRtcFunctionErrorEvent ExecuteError;

  // The value that takes the place of Data: empty when Data itself stays
  // (executed in place, or simple), else the new object, owned by the caller.
  // With a sink, a call that is Data (or that Data holds) may write its frame
  // there instead (sink->Written()); its result value then stays empty.
  std::unique_ptr<TRtcValueObject> ExecuteData(TRtcConnection& Sender, TRtcValueObject* Data, bool recursive = false,
                                               TRtcCallBudget* budget = nullptr, TRtcResultSink* sink = nullptr);
  std::unique_ptr<TRtcValueObject> ExecuteData(TRtcCommandInfo& CmdInfo, TRtcValueObject* Data, bool recursive = false);
  bool CallFunction(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Call, TRtcValue& Res, bool recursive);

  bool Call_Execute(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res) override;
  bool Function_Exists(std::u16string_view Function_Name) const override;

  const TRtcFunctionList& Functions() const { return FFunctions; }
  const TRtcAbsFunctionList& FuncGroups() const { return FFuncGroups; }
  const TRtcAbsFunctionList& GlobalUse() const { return FGlobalUse; }

private:
  friend class TRtcAbsFunction;
  friend class TRtcFunction;
  // True when a hook, a child or helper group or a function without a name
  // is set: calls then go through CallInherited and ExistsInherited.
  bool UsesInheritedDispatch() const;
  bool CallInherited(TRtcCommandInfo& CmdInfo, TRtcFunctionInfo& Param, TRtcValue& Res);
  bool ExistsInherited(std::u16string_view Function_Name) const;
  bool TryCandidate(TRtcCommandInfo& CmdInfo, TRtcAbsCommand& C, bool searched, TRtcFunctionInfo& Param,
                    TRtcValue& Res);
  void ReplaceChildren(TRtcCommandInfo& CmdInfo, TRtcAbsRecord& rec, bool recursive);

  TRtcFunctionList FFunctions;
  TRtcAbsFunctionList FFuncGroups;
  TRtcAbsFunctionList FGlobalUse;
};

}  // namespace vesk95
