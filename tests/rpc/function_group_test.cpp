// Tests of the function group: registration and the name index, parent and
// helper group rules, dispatch order of nested calls, hooks and errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpc/function_group.h"

namespace vesk95 {
namespace {

// A fresh fixture is built for each test, so FCalls starts empty and FSeenA at 0; the fixture owns
// the functions it registers and the connection every run uses.
class FunctionGroupTest : public ::testing::Test {
protected:
  // Registers a function that logs its name and returns the integer n.
  TRtcFunction& Add(TRtcFunctionGroup& group, std::u16string name, int n) {
    auto f = std::make_unique<TRtcFunction>();
    f->setFunctionName(std::move(name));
    // The handler captures this and n: it appends n to FCalls so a test can check dispatch order,
    // stores parameter A when it is set, and returns n so the caller sees which function answered.
    f->OnExecute = [this, n](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
      FCalls.push_back(n);
      if (!p.isNull(u"A")) FSeenA = p.asInteger(u"A");
      r.setAsInteger(n);
    };
    f->setGroup(&group);
    // FFunctions keeps each function alive for the whole test; the returned reference stays valid
    // because growing the vector moves only the unique_ptrs, not the functions.
    FFunctions.push_back(std::move(f));
    return *FFunctions.back();
  }

  // Executes a value container holding call as the server module does.
  std::unique_ptr<TRtcValue> Run(TRtcFunctionGroup& group, std::unique_ptr<TRtcValueObject> call) {
    auto holder = std::make_unique<TRtcValue>();
    holder->SetObject(std::move(call));
    // An exception from ExecuteData leaves Run unhandled, so tests can wrap Run in EXPECT_THROW or
    // try/catch.
    EXPECT_EQ(group.ExecuteData(FConn, holder.get()), nullptr);
    return holder;
  }

  static std::unique_ptr<TRtcFunctionInfo> Call(std::u16string name) {
    auto f = std::make_unique<TRtcFunctionInfo>();
    f->setFunctionName(std::move(name));
    return f;
  }

  TRtcHttpServer FServer;
  TRtcConnection FConn{FServer, false};
  std::vector<std::unique_ptr<TRtcFunction>> FFunctions;
  std::vector<int> FCalls;
  int FSeenA = 0;
};

TEST_F(FunctionGroupTest, NamesMatchWithAsciiFoldingOnly) {
  TRtcFunctionGroup group;
  Add(group, u"select", 1);
  Add(group, u"getid", 2);
  // With two distinct names both are counted as indexed; the duplicate test below shows the count
  // drop when two names collide.
  EXPECT_EQ(group.StatusCheck(), "= 2/2 Func ");
  // Names that differ only in the case of ASCII letters reach the same function.
  for (const char16_t* name : {u"select", u"SELECT", u"Select"}) EXPECT_EQ(Run(group, Call(name))->asInteger(), 1);

  try {
    // A trailing space is not trimmed, and the error message quotes the name exactly as it was
    // sent.
    Run(group, Call(u"select "));
    FAIL() << "no exception";
  } catch (const ERtcBadFunctionName& e) {
    EXPECT_EQ(e.message(), u"Function 'select ' not found.");
  }
  // U+00C9 is not folded to 'E', so this name matches nothing.
  EXPECT_THROW(Run(group, Call(u"s\u00c9lect")), ERtcBadFunctionName);
}

TEST_F(FunctionGroupTest, DuplicateAndRenamedFunctions) {
  TRtcFunctionGroup group;
  Add(group, u"Echo", 1);
  // A second name that differs only in case does not replace the first in the index; the status
  // then shows one of two functions indexed, and calls go to the first.
  TRtcFunction& second = Add(group, u"ECHO", 2);
  EXPECT_EQ(group.StatusCheck(), "!! 1/2 Func ");
  EXPECT_EQ(Run(group, Call(u"echo"))->asInteger(), 1);

  // Renaming indexes the second function under its new name, so both functions are found again.
  second.setFunctionName(u"other");
  EXPECT_EQ(group.StatusCheck(), "= 2/2 Func ");
  EXPECT_EQ(Run(group, Call(u"OTHER"))->asInteger(), 2);
  EXPECT_EQ(group.Functions().Get(1), &second);
  EXPECT_EQ(group.Functions().Get(2), nullptr);
}

TEST_F(FunctionGroupTest, NestedCallsRunFirstLastParameterFirst) {
  TRtcFunctionGroup group;
  Add(group, u"outer", 1);
  Add(group, u"getid", 2);
  Add(group, u"GETMAXTS", 3);
  auto call = Call(u"outer");
  call->NewFunction(u"A", u"getid");
  call->NewFunction(u"B", u"GETMAXTS");
  auto result = Run(group, std::move(call));
  // Nested calls run before the outer one, the last parameter first: B returns 3, then A returns
  // 2, then outer returns 1.
  EXPECT_EQ(FCalls, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(FSeenA, 2);  // the outer function saw the nested result in place of the call
  EXPECT_EQ(result->asInteger(), 1);

  // A record of two calls: both run, the second field first, results in place.
  FCalls.clear();
  // A bare record, with no call around it, still has its nested calls run, and each call is
  // replaced by its result.
  auto rec = std::make_unique<TRtcRecord>();
  rec->NewFunction(u"x", u"getid");
  rec->NewFunction(u"y", u"GETMAXTS");
  auto holder = Run(group, std::move(rec));
  EXPECT_EQ(FCalls, (std::vector<int>{3, 2}));
  EXPECT_EQ(holder->asRecord()->asInteger(u"x"), 2);
  EXPECT_EQ(holder->asRecord()->asInteger(u"y"), 3);
}

TEST_F(FunctionGroupTest, NestedCallsUnderOneNameTwiceBothRun) {
  TRtcFunctionGroup group;
  Add(group, u"getid", 2);
  Add(group, u"GETMAXTS", 3);
  // The outer function reports what it received, field by field.
  std::vector<int> received;
  TRtcFunction outer;
  outer.setFunctionName(u"outer");
  // This handler reads fields by position rather than by name, so it can tell two results apart
  // even when their fields share a name.
  outer.OnExecute = [&received](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
    for (int i = 0; i < p.Count(); ++i) {
      TRtcValue* v = p.ObjectAt(i) ? p.ObjectAt(i)->holderValue() : nullptr;
      received.push_back(v && v->isType() == rtc_Integer ? v->asInteger() : -1);
    }
    r.setAsInteger(1);
  };
  outer.setGroup(&group);
  // "P" repeats the first field's name exactly and "p" differs only in case; in both cases both
  // fields are kept and both calls run.
  for (const char16_t* second : {u"P", u"p"}) {
    FCalls.clear();
    received.clear();
    auto call = Call(u"outer");
    call->AppendField(u"P", Call(u"getid"));
    call->AppendField(second, Call(u"GETMAXTS"));
    EXPECT_EQ(Run(group, std::move(call))->asInteger(), 1);
    EXPECT_EQ(FCalls, (std::vector<int>{3, 2})) << "second spelled " << (second[0] == u'P' ? "P" : "p");
    EXPECT_EQ(received, (std::vector<int>{2, 3}));
  }
}

TEST_F(FunctionGroupTest, FailingNestedCallStopsTheDispatch) {
  TRtcFunctionGroup group;
  Add(group, u"outer", 1);
  auto call = Call(u"outer");
  // The unknown nested name throws before the outer function runs, so no handler logs anything.
  call->NewFunction(u"A", u"missing");
  EXPECT_THROW(Run(group, std::move(call)), ERtcBadFunctionName);
  EXPECT_TRUE(FCalls.empty());
}

TEST_F(FunctionGroupTest, MissingHandlerFailsOnlyWhenCalled) {
  TRtcFunctionGroup group;
  // A function with no OnExecute can still be registered; only calling it throws, and the message
  // uses the registered spelling, not the called one.
  TRtcFunction f;
  f.setFunctionName(u"bare");
  f.setGroup(&group);
  try {
    Run(group, Call(u"BARE"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), u"OnExecute event missing for function \"bare\".");
  }
}

TEST_F(FunctionGroupTest, HooksAndErrorHandling) {
  TRtcFunctionGroup group;
  TRtcFunction& f = Add(group, u"f", 1);
  std::vector<std::string> order;
  group.BeforeExecute = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcValue&) { order.push_back("before"); };
  group.AfterExecute = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcValue&) { order.push_back("after"); };
  EXPECT_EQ(Run(group, Call(u"f"))->asInteger(), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));

  // This handler writes a result before throwing, so a handled error can be seen to keep that
  // result.
  f.OnExecute = [](TRtcConnection&, TRtcFunctionInfo&, TRtcValue& r) {
    r.setAsInteger(7);
    throw Exception(std::string_view("boom"));
  };
  EXPECT_THROW(Run(group, Call(u"f")), Exception);
  // Setting handled to true swallows the exception, and the 7 written before the throw becomes the
  // answer.
  group.ExecuteError = [](TRtcConnection&, TRtcFunctionInfo&, TRtcValue&, const Exception& e, bool& handled) {
    handled = e.message() == u"boom";
  };
  EXPECT_EQ(Run(group, Call(u"f"))->asInteger(), 7);

  bool wrong = false;
  // OnWrongCall runs for an unknown name, yet the call still throws.
  group.OnWrongCall = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcValue&) { wrong = true; };
  EXPECT_THROW(Run(group, Call(u"nothing")), ERtcBadFunctionName);
  EXPECT_TRUE(wrong);
}

TEST_F(FunctionGroupTest, ChildAndHelperGroups) {
  TRtcFunctionGroup top, child, helper;
  Add(child, u"inChild", 1);
  Add(helper, u"inHelper", 2);
  child.setParentGroup(&top);
  top.setHelperGroup(&helper);
  EXPECT_EQ(top.StatusCheck(), "+1 Par ");
  EXPECT_EQ(helper.StatusCheck(), "= 1/1 Func +1 Hlp ");
  // Lookups from top also search its child and helper groups, with the same case folding.
  EXPECT_TRUE(top.Function_Exists(u"INCHILD"));
  EXPECT_TRUE(top.Function_Exists(u"inhelper"));
  EXPECT_FALSE(top.Function_Exists(u"none"));
  EXPECT_EQ(Run(top, Call(u"inChild"))->asInteger(), 1);
  EXPECT_EQ(Run(top, Call(u"inHelper"))->asInteger(), 2);

  // A group below top cannot become its parent; the helper cannot be the parent too.
  try {
    // child already sits below top, so this would make a cycle; the setter throws and leaves
    // ParentGroup as it was.
    top.setParentGroup(&child);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), u"Circular FunctionGroup reference!");
  }
  EXPECT_EQ(top.ParentGroup(), nullptr);
  try {
    top.setParentGroup(&helper);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), u"Can not use same Group as ParentGroup and HelperGroup.");
  }
  EXPECT_EQ(top.ParentGroup(), nullptr);
}

TEST_F(FunctionGroupTest, DestroyedGroupsLeaveNoDanglingReferences) {
  TRtcFunctionGroup top;
  auto f = std::make_unique<TRtcFunction>();
  f->setFunctionName(u"f");
  {
    // child and helper are destroyed at the end of this block, and the checks after it expect f's
    // group and top's helper pointer to be cleared.
    TRtcFunctionGroup child, helper;
    child.setParentGroup(&top);
    top.setHelperGroup(&helper);
    f->setGroup(&child);
  }
  EXPECT_EQ(f->Group(), nullptr);
  EXPECT_EQ(top.HelperGroup(), nullptr);
  EXPECT_EQ(top.StatusCheck(), "");
  f->setGroup(&top);
  // Destroying a function removes it from its group's list.
  f.reset();
  EXPECT_EQ(top.Functions().Count(), 0);
}

TEST_F(FunctionGroupTest, SimpleValuesPassThrough) {
  TRtcFunctionGroup group;
  TRtcValue v;
  v.setAsInteger(42);
  // A plain value that holds no call is left as it is.
  EXPECT_EQ(group.ExecuteData(FConn, &v), nullptr);
  EXPECT_EQ(v.asInteger(), 42);
}

}  // namespace
}  // namespace vesk95
