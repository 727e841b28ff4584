// Tests of the change-list reader: shape checks, the walk over actions and rows,
// and the rows handed out for each action.
#include "datasets/changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datasets/change_list_fixture.h"
#include "base/text.h"

namespace vesk95 {
namespace {

using testing_changes::ChangeList;

// Builds a reader over changes only to run its constructor checks, then drops it. On an ERtcInfo
// it returns the message as UTF-8, and when nothing is thrown it returns "no error". Any other
// exception type leaves this function and fails the calling test.
std::string CreateError(TRtcValueObject* changes) {
  try {
    TRtcDataSetChanges reader(changes);
  } catch (const ERtcInfo& e) {
    return Utf16ToUtf8(e.message());
  }
  return "no error";
}

// The cases go from the coarsest check to the finest. Each list passes every check before the one
// it targets, so each message shows which check runs first: holder content, array type, element 0
// an array, element 1 a data set, a non-empty action list, then a non-empty row set.
TEST(DataSetChangesCreate, ShapeChecksInOrder) {
  struct Case {
    const char* what;
    // make builds a new value for each case, so each call to CreateError sees an object no earlier
    // case has touched.
    std::function<std::unique_ptr<TRtcValueObject>()> make;
    const char* message;
  };
  const Case cases[] = {
      {"null holder", [] { return std::make_unique<TRtcValue>(); }, "Can not create TRtcDataSetChanges from NULL"},
      {"record", [] { return std::make_unique<TRtcRecord>(); }, "\"Changes\" object is invalid (not Array)"},
      {"integer", [] { return std::make_unique<TRtcIntegerValue>(1); }, "\"Changes\" object is invalid (not Array)"},
      {"empty array", [] { return std::make_unique<TRtcArray>(); },
       "\"Changes\" object is invalid (1st parameter is not an Array)"},
      {"element 0 integer",
       [] {
         auto a = std::make_unique<TRtcArray>();
         // Element 1 is a real data set here, so the only fault left is that element 0 is an
         // integer and not an array.
         a->setAsInteger(0, 1);
         a->NewDataSet(1);
         return a;
       },
       "\"Changes\" object is invalid (1st parameter is not an Array)"},
      {"element 1 record, empty action list",
       [] {
         auto a = std::make_unique<TRtcArray>();
         // The empty action list would also fail a later check, so getting the data-set message
         // shows that element 1 is checked before the action list is tested for emptiness.
         a->NewArray(0);
         a->NewRecord(1);
         return a;
       },
       "\"Changes\" object is invalid (2nd parameter is not a DataSet)"},
      {"element 1 missing",
       [] {
         auto a = std::make_unique<TRtcArray>();
         // The action list is non-empty and nothing sits at index 1, and a missing element reads
         // the same as a wrong one.
         a->NewArray(0)->setAsInteger(0, 1);
         return a;
       },
       "\"Changes\" object is invalid (2nd parameter is not a DataSet)"},
      {"empty action list",
       [] {
         auto a = std::make_unique<TRtcArray>();
         a->NewArray(0);
         // Element 1 is a data set holding a value, so the only fault left is the action list with
         // no entries.
         a->NewDataSet(1)->setAsInteger(u"ID", 1);
         return a;
       },
       "\"Changes\" Array is empty"},
      {"no change rows",
       [] {
         auto a = std::make_unique<TRtcArray>();
         a->NewArray(0)->setAsInteger(0, 1);
         // SetField defines a column but appends no row, so the action list has one entry while
         // the row set is empty.
         a->NewDataSet(1)->SetField(u"ID", ft_Integer);
         return a;
       },
       "\"Changes\" DataSet is empty"},
  };
  // A null pointer gets its own message, which differs from the one for a holder whose value is
  // null.
  EXPECT_EQ(CreateError(nullptr), "Can not create TRtcDataSetChanges from NIL");
  for (const Case& c : cases) {
    auto value = c.make();
    // The text form is taken before and after each failure, so no check may change the list, not
    // even a check that runs late.
    const std::string before = Utf16ToUtf8(value->toCode());
    EXPECT_EQ(CreateError(value.get()), c.message) << c.what;
    EXPECT_EQ(Utf16ToUtf8(value->toCode()), before) << c.what << ": the change list must stay as it was";
  }
}

TEST(DataSetChangesCreate, AcceptsAHolderAndLeavesTheCursorAlone) {
  ChangeList c;
  c.Actions({3, 3});
  c.AddRow().setAsInteger(u"ID", 1);
  c.AddRow().setAsInteger(u"ID", 2);
  TRtcValue holder;
  // The holder keeps its own copy, so the reader walks that copy and not c.list.
  holder.setAsArray(&c.list);  // a deep copy inside the holder
  // rows is taken from the holder's copy, because that is the set whose cursor the reader moves.
  TRtcDataSet* rows = holder.asArray()->asDataSet(1);
  // The cursor is moved off row 0 first, so any move made by the constructor would show up.
  rows->setRow(1);

  TRtcDataSetChanges reader(&holder);
  EXPECT_EQ(rows->Row(), 1) << "creating the reader does not move the rows";
  EXPECT_EQ(reader.Position(), 0);
  // The first action is 3, a delete, so First sets the rows to 0 and the old row is row 0 with ID
  // 1.
  reader.First();
  EXPECT_EQ(rows->Row(), 0);
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 1);
}

// Insert, update, delete over four rows, as the server walks them.
TEST(DataSetChangesWalk, InsertUpdateDelete) {
  ChangeList c;
  // An insert uses one row as its new row (10). The update uses two rows, 11 as old and 12 as new.
  // The delete uses one row as its old row (13). That is four rows for three actions.
  c.Actions({1, 2, 3});
  for (int id : {10, 11, 12, 13}) c.AddRow().setAsInteger(u"ID", id);

  TRtcDataSetChanges reader(&c.list);
  reader.First();
  ASSERT_FALSE(reader.Eof());
  EXPECT_EQ(reader.Action(), rds_Insert);
  // An insert has no old row, only a new one.
  EXPECT_EQ(reader.OldRow(), nullptr);
  ASSERT_NE(reader.NewRow(), nullptr);
  EXPECT_EQ(reader.NewRow()->asInteger(u"ID"), 10);

  reader.Next();
  ASSERT_FALSE(reader.Eof());
  EXPECT_EQ(reader.Action(), rds_Update);
  TRtcDataRow* newRow = reader.NewRow();
  ASSERT_NE(newRow, nullptr);
  EXPECT_EQ(newRow, reader.NewRow()) << "the view is made once per position";
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 11);
  EXPECT_EQ(newRow->asInteger(u"ID"), 12);
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 11) << "NewRow leaves the cursor on the old row";

  reader.Next();
  ASSERT_FALSE(reader.Eof());
  EXPECT_EQ(reader.Action(), rds_Delete);
  // A delete has no new row, and its old row is the last row, ID 13.
  EXPECT_EQ(reader.NewRow(), nullptr);
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 13);

  reader.Next();
  // Once past the last action, Eof holds, Action reads rds_None and both row accessors return
  // null. A further Next stays at the end.
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(reader.Action(), rds_None);
  EXPECT_EQ(reader.OldRow(), nullptr);
  EXPECT_EQ(reader.NewRow(), nullptr);
  reader.Next();
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(c.rows->Row(), 3) << "the rows stay on the last row at the end";

  // First starts the walk over from the first action, so one reader can walk the list again.
  reader.First();
  EXPECT_EQ(reader.Action(), rds_Insert);
  EXPECT_EQ(reader.NewRow()->asInteger(u"ID"), 10);
}

TEST(DataSetChangesWalk, ActionsOutsideOneToThreeGiveNoRowsAndConsumeOneRow) {
  ChangeList c;
  // Action 0 takes row 10 and action 7 takes row 11, which leaves row 12 as the insert's new row.
  // If unknown actions took no row, the insert would read 10.
  c.Actions({0, 7, 1});
  for (int id : {10, 11, 12}) c.AddRow().setAsInteger(u"ID", id);

  TRtcDataSetChanges reader(&c.list);
  reader.First();
  EXPECT_EQ(reader.Action(), rds_None);
  EXPECT_EQ(reader.OldRow(), nullptr);
  EXPECT_EQ(reader.NewRow(), nullptr);
  reader.Next();
  // The raw value 7 is returned through Action as it is, cast to the enum and not mapped to
  // rds_None.
  EXPECT_EQ(static_cast<int>(reader.Action()), 7);
  EXPECT_EQ(reader.OldRow(), nullptr);
  EXPECT_EQ(reader.NewRow(), nullptr);
  reader.Next();
  EXPECT_EQ(reader.Action(), rds_Insert);
  EXPECT_EQ(reader.NewRow()->asInteger(u"ID"), 12);
}

TEST(DataSetChangesWalk, ActionsAreReadThroughTheIntegerConversion) {
  ChangeList c;
  // The text "2" converts to an update, which takes row 10 as old and row 11 as new.
  c.actions->setAsText(0, u"2");
  c.actions->setAsLargeInt(1, 256 + 3);  // must not wrap onto a delete
  c.actions->setAsInteger(2, 3);
  for (int id : {10, 11, 12, 13}) c.AddRow().setAsInteger(u"ID", id);

  TRtcDataSetChanges reader(&c.list);
  reader.First();
  EXPECT_EQ(reader.Action(), rds_Update);
  EXPECT_EQ(reader.NewRow()->asInteger(u"ID"), 11);
  reader.Next();
  // 259 lies outside 1 to 3, so it acts like the unknown actions above. It takes row 12 and leaves
  // row 13 for the delete.
  EXPECT_EQ(reader.Action(), rds_None);
  EXPECT_EQ(reader.OldRow(), nullptr);
  reader.Next();
  EXPECT_EQ(reader.Action(), rds_Delete);
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 13);
}

TEST(DataSetChangesWalk, MissingRowsReadAsNull) {
  // The update's new row is missing.
  ChangeList c;
  // There are two actions but only two rows. The insert takes 10, the update's old row is 11, and
  // its new row lies past the end.
  c.Actions({1, 2});
  c.AddRow().setAsInteger(u"ID", 10);
  c.AddRow().setAsInteger(u"ID", 11);
  TRtcDataSetChanges reader(&c.list);
  reader.First();
  reader.Next();
  ASSERT_EQ(reader.Action(), rds_Update);
  TRtcDataRow* newRow = reader.NewRow();
  ASSERT_NE(newRow, nullptr);
  // A missing row still gives a non-null view, and its fields read as null.
  EXPECT_TRUE(newRow->isNull(u"ID"));
  EXPECT_EQ(reader.OldRow()->asInteger(u"ID"), 11);

  // Both rows of the update are missing: its old row must not become the row of
  // the change before it once the new row has been looked at.
  ChangeList d;
  // With a single row, the insert takes it and both rows of the update lie past the end.
  d.Actions({1, 2});
  d.AddRow().setAsInteger(u"ID", 10);
  TRtcDataSetChanges second(&d.list);
  second.First();
  second.Next();
  ASSERT_EQ(second.Action(), rds_Update);
  EXPECT_TRUE(second.OldRow()->isNull(u"ID"));
  EXPECT_TRUE(second.NewRow()->isNull(u"ID"));
  EXPECT_TRUE(second.OldRow()->isNull(u"ID"));
}

}  // namespace
}  // namespace vesk95
