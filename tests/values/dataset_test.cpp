// Tests of datasets, row views and function call records: field definitions and
// type inference, writes into the current row, the cursor, Insert / Append /
// Delete, copies, renderings, the row view's refusals, and Par.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exception.h"
#include "base/text.h"
#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

// Three rows with ID 1..3.
void FillThree(TRtcDataSet& ds) {
  // Declaring ID as ft_Integer up front fixes its type, so the later integer writes are not what
  // sets it. Each Append adds a row at the end and makes it current, so setAsInteger fills that
  // new row and the cursor ends on row 2.
  ds.SetField(u"ID", ft_Integer);
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.setAsInteger(u"ID", i);
  }
}

// With no rows, Row 0 equals RowCount 0, so the cursor counts as both Bof and Eof. Reading an
// unknown field gives 0 and null instead of throwing, and an out-of-range FieldName gives an empty
// name.
TEST(DataSet, NewDataSet) {
  TRtcDataSet ds;
  EXPECT_EQ(ds.RowCount(), 0);
  EXPECT_EQ(ds.Row(), 0);
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.asInteger(u"f"), 0);
  EXPECT_TRUE(ds.isNull(u"f"));
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.FieldName(0), u"");
  EXPECT_EQ(ds.GetType(), rtc_DataSet);
  EXPECT_EQ(ds.RowData(), nullptr);
  EXPECT_FALSE(ds.HasData());
}

TEST(DataSet, WriteWithoutDefinitionsCreatesFieldRowAndType) {
  TRtcDataSet ds;
  // With no fields and no rows, this write creates field ID, infers ft_Integer from the value with
  // size 0 and not required, and creates row 0. Later lookups ignore case, so "id" finds it.
  ds.setAsInteger(u"ID", 1);
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.FieldType(u"ID"), ft_Integer);
  EXPECT_EQ(ds.FieldSize(u"ID"), 0);
  EXPECT_FALSE(ds.FieldRequired(u"id"));
  EXPECT_EQ(ds.RowCount(), 1);
  EXPECT_EQ(ds.asInteger(u"id"), 1);
  ds.setAsString(u"ID", u"x");  // the type is only inferred once
  EXPECT_EQ(ds.FieldType(u"ID"), ft_Integer);

  // Writes past the last row append empty rows up to the current one.
  ds.setRow(3);
  // The dataset has one row and the cursor is on row 3, so the write appends rows 1 to 3 and
  // RowCount becomes 4. Rows 1 and 2 stay null arrays, as RowAt(1) shows.
  ds.setAsText(u"name", U("Tên"));
  EXPECT_EQ(ds.RowCount(), 4);
  EXPECT_EQ(ds.RowAt(1), nullptr);
  EXPECT_EQ(ds.FieldType(u"name"), ft_String);
  EXPECT_EQ(ds.asText(u"NAME"), U("Tên"));
  EXPECT_TRUE(ds.isNull(u"ID"));
  // A null write where the row does not exist changes nothing.
  ds.setRow(9);
  // Row 9 lies past the end, so a null write neither appends rows nor creates the unknown field
  // "missing".
  ds.setIsNull(u"ID", true);
  EXPECT_EQ(ds.RowCount(), 4);
  ds.setIsNull(u"missing", true);
  EXPECT_EQ(ds.FieldCount(), 2);
}

TEST(DataSet, FieldTypeInferenceTable) {
  // Each value type maps to the field type inferred on first write. Variable and Function map to
  // ft_Unknown, Cardinal and OID widen to ft_Largeint, both byte kinds map to ft_Blob, and
  // Exception and Text map to ft_String.
  struct Case { TRtcValueTypes value; TRtcFieldTypes field; } cases[] = {
      {rtc_Variable, ft_Unknown}, {rtc_Function, ft_Unknown}, {rtc_Exception, ft_String}, {rtc_Text, ft_String},
      {rtc_String, ft_String}, {rtc_Array, ft_Array}, {rtc_Record, ft_ADT}, {rtc_DataSet, ft_DataSet},
      {rtc_WideString, ft_WideString}, {rtc_Boolean, ft_Boolean}, {rtc_Integer, ft_Integer}, {rtc_Cardinal, ft_Largeint},
      {rtc_LargeInt, ft_Largeint}, {rtc_OID, ft_Largeint}, {rtc_Float, ft_Float}, {rtc_Currency, ft_Currency},
      {rtc_DateTime, ft_DateTime}, {rtc_ByteStream, ft_Blob}, {rtc_ByteArray, ft_Blob}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    TRtcDataSet ds;
    // Each case uses a fresh dataset, because a field's type is only inferred on its first write.
    ds.SetObject(u"f", ObjectFromType(c.value));
    EXPECT_EQ(ds.FieldType(u"f"), c.field);
  }
  TRtcDataSet ds;
  // An explicit definition wins: the integer write into string field s leaves its type, its size
  // of 20 and its required flag unchanged.
  ds.SetField(u"s", ft_String, 20, true);
  ds.Append();
  ds.setAsInteger(u"s", 1);
  EXPECT_EQ(ds.FieldType(u"s"), ft_String);
  EXPECT_EQ(ds.FieldSize(u"s"), 20);
  EXPECT_TRUE(ds.FieldRequired(u"S"));
  // A holder is judged by what it holds.
  TRtcDataSet dh;
  auto h = std::make_unique<TRtcValue>();
  h->setAsFloat(1);
  dh.SetObject(u"h", std::move(h));
  EXPECT_EQ(dh.FieldType(u"h"), ft_Float);
}

TEST(DataSet, FieldDefinitions) {
  TRtcDataSet ds;
  // setFieldSize on an unknown name appends the field with type ft_Unknown and required false.
  // setFieldType with "B" then matches "b" regardless of case, so the count stays 2 and the stored
  // name keeps its first spelling.
  ds.setFieldSize(u"b", 7);  // appends b with default type and flag
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.FieldType(u"b"), ft_Unknown);
  EXPECT_FALSE(ds.FieldRequired(u"b"));
  ds.setFieldRequired(u"c", true);
  ds.setFieldType(u"B", ft_Memo);
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldName(0), u"b");
  EXPECT_EQ(ds.FieldType(u"b"), ft_Memo);
  EXPECT_EQ(ds.FieldSize(u"c"), 0);
  // Both an index past the field list and an unknown name give ft_Unknown rather than an error.
  EXPECT_EQ(ds.FieldTypeAt(5), ft_Unknown);
  EXPECT_EQ(ds.FieldType(u"nope"), ft_Unknown);
  // Every definition setter rejects an empty name with ERtcInfo before adding anything, so the
  // count is still 2 afterwards.
  EXPECT_EQ(ErrorOf([&] { ds.setFieldType(u"", ft_String); }), "ERtcInfo: Can not set field type without field name.");
  EXPECT_EQ(ErrorOf([&] { ds.setFieldSize(u"", 1); }), "ERtcInfo: Can not set field size without field name.");
  EXPECT_EQ(ErrorOf([&] { ds.setFieldRequired(u"", true); }),
            "ERtcInfo: Can not set required property for field without a field name.");
  EXPECT_EQ(ErrorOf([&] { ds.SetField(u"", ft_String); }), "ERtcInfo: Can not set field type without field name.");
  EXPECT_EQ(ds.FieldCount(), 2);
}

TEST(DataSet, WriteErrors) {
  TRtcDataSet ds;
  // Row -1 is an allowed Bof position but cannot be written to. Row -2 is rejected by setRow
  // itself.
  ds.setRow(-1);
  EXPECT_EQ(ErrorOf([&] { ds.setAsInteger(u"a", 1); }), "ERtcInfo: TRtcDataSet.SetObject: Row index beyond Bof.");
  ds.setRow(0);
  EXPECT_EQ(ErrorOf([&] { ds.setAsInteger(u"", 1); }),
            "ERtcInfo: TRtcDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.");
  EXPECT_EQ(ErrorOf([&] { ds.setRow(-2); }), "ERtcInfo: Can not move to a Row beyond Bof, index out of bounds.");
  // NewRecord puts a record into field r of row 0. Writing an integer over that object throws
  // until the field is set to null, and reading it as an integer throws EConvertError.
  ds.NewRecord(u"r");
  EXPECT_EQ(ErrorOf([&] { ds.setAsInteger(u"r", 1); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned at index 0.\r\nSet [0] to NULL before assigning a different object.");
  EXPECT_EQ(ds.isType(u"r"), rtc_Record);
  EXPECT_EQ(ErrorOf([&] { ds.asInteger(u"r"); }), "EConvertError: Can not convert TRtcRecord to Integer.");
}

TEST(DataSet, Cursor) {
  TRtcDataSet ds;
  FillThree(ds);
  EXPECT_EQ(ds.Row(), 2);
  ds.First();
  EXPECT_EQ(ds.asInteger(u"ID"), 1);
  EXPECT_FALSE(ds.Bof());
  ds.Next();
  ds.Next();
  EXPECT_EQ(ds.asInteger(u"ID"), 3);
  // Next from the last row (2) reaches 3, which equals RowCount. That is Eof, so reads give 0, and
  // a further Next stays on 3.
  ds.Next();
  EXPECT_EQ(ds.Row(), 3);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.asInteger(u"ID"), 0);
  ds.Next();
  EXPECT_EQ(ds.Row(), 3);
  ds.First();
  // Prior from row 0 moves to -1, which is Bof, and it stops there. By contrast, setRow accepts
  // any index from -1 up, even one past the end.
  ds.Prior();
  EXPECT_EQ(ds.Row(), -1);
  EXPECT_TRUE(ds.Bof());
  ds.Prior();
  EXPECT_EQ(ds.Row(), -1);
  ds.setRow(10);
  EXPECT_EQ(ds.Row(), 10);
  EXPECT_TRUE(ds.Eof());
}

TEST(DataSet, InsertAppendDelete) {
  TRtcDataSet ds;
  FillThree(ds);
  ds.setRow(1);
  // Insert puts a null row at index 1 and shifts the rows with ID 2 and 3 to indexes 2 and 3,
  // while the cursor stays on 1.
  ds.Insert();
  EXPECT_EQ(ds.RowCount(), 4);
  EXPECT_EQ(ds.Row(), 1);
  EXPECT_EQ(ds.RowData(), nullptr);
  ds.setRow(2);
  EXPECT_EQ(ds.asInteger(u"ID"), 2);
  ds.setRow(3);
  EXPECT_EQ(ds.asInteger(u"ID"), 3);

  TRtcDataSet two;
  two.Append();
  two.Append();
  two.setRow(5);
  // Append with the cursor on row 5 of 2 rows adds a single row at index 2 and moves the cursor
  // there, with no padding up to 5.
  two.Append();
  EXPECT_EQ(two.RowCount(), 3);
  EXPECT_EQ(two.Row(), 2);
  two.setRow(-1);
  // Inserting from Bof (-1) inserts at index 0 and moves the cursor to 0.
  two.Insert();
  EXPECT_EQ(two.Row(), 0);
  EXPECT_EQ(two.RowCount(), 4);
  two.setRow(6);
  two.Insert();  // past the end: empty rows up to row 6
  EXPECT_EQ(two.RowCount(), 7);

  TRtcDataSet d;
  FillThree(d);
  d.setRow(2);
  // Deleting the last row (2) moves the cursor back to the new last row, 1. Deleting row 0 keeps
  // the cursor on 0, which now holds ID 2.
  d.Delete();
  EXPECT_EQ(d.RowCount(), 2);
  EXPECT_EQ(d.Row(), 1);
  d.setRow(0);
  d.Delete();
  EXPECT_EQ(d.Row(), 0);
  EXPECT_EQ(d.asInteger(u"ID"), 2);
  d.Delete();
  EXPECT_EQ(d.Row(), 0);
  EXPECT_EQ(d.RowCount(), 0);
  // Once the only row is gone, Row 0 equals RowCount 0 (Eof), so Delete throws. From Bof it throws
  // a different message.
  EXPECT_EQ(ErrorOf([&] { d.Delete(); }), "ERtcInfo: Can not delete a row after last row.");
  d.setRow(-1);
  EXPECT_EQ(ErrorOf([&] { d.Delete(); }), "ERtcInfo: Can not delete a row before first row.");
}

TEST(DataSet, ClearKeepsRowAndCopiesNeedAnEmptyTarget) {
  TRtcDataSet ds;
  FillThree(ds);
  ds.SetField(u"name", ft_WideString, 40, true);
  ds.setRow(1);
  ds.setAsWideString(u"name", U("Nguyễn"));
  ds.setRow(0);
  ds.setIsNull(u"ID", true);

  // copyOf keeps the cursor row, every field definition and the null values. It allocates new row
  // arrays, so RowData differs from the source's row.
  auto copy = ds.copyOf();
  auto* c = dynamic_cast<TRtcDataSet*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Row(), 0);
  EXPECT_EQ(c->FieldCount(), 2);
  EXPECT_EQ(c->FieldType(u"name"), ft_WideString);
  EXPECT_EQ(c->FieldSize(u"name"), 40);
  EXPECT_TRUE(c->FieldRequired(u"name"));
  EXPECT_EQ(c->RowCount(), 3);
  EXPECT_TRUE(c->isNull(u"ID"));
  c->setRow(1);
  EXPECT_EQ(c->asWideString(u"NAME"), U("Nguyễn"));
  EXPECT_NE(c->RowData(), ds.RowAt(1));
  // CopyFrom only fills an empty target; the copy already holds rows, so it throws. Copying an
  // empty dataset into an empty one succeeds.
  EXPECT_EQ(ErrorOf([&] { c->CopyFrom(ds); }), "ERtcInfo: Can not merge DataSets. This DataSet already has data assigned.");

  ds.setRow(2);
  // Clear drops all fields and rows but leaves the cursor on row 2.
  ds.Clear();
  EXPECT_EQ(ds.Row(), 2);
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.RowCount(), 0);
  EXPECT_EQ(ds.FieldType(u"name"), ft_Unknown);
  EXPECT_EQ(c->RowCount(), 3);  // the copy is independent

  TRtcDataSet empty;
  TRtcDataSet copy2;
  copy2.CopyFrom(empty);
  EXPECT_EQ(copy2.RowCount(), 0);
}

TEST(DataSet, RenderingsKeepTheCurrentRow) {
  TRtcDataSet ds;
  FillThree(ds);
  ds.SetField(u"n", ft_String);
  ds.setRow(1);
  ds.setAsString(u"n", u"b");
  ds.Append();  // an empty row
  ds.setRow(1);
  // Each row renders as (name=value; ...) with null fields left out, and an empty row renders as
  // (). Rows are joined by CRLF, and rendering leaves the cursor on row 1.
  EXPECT_EQ(ds.GetAsString(), u"(ID=1)\r\n(ID=2; n=b)\r\n(ID=3)\r\n()");
  EXPECT_EQ(ds.Row(), 1);
  TRtcRecord r;
  r.setAsDataSet(u"d", &ds);
  // Inside a record, the dataset's text is wrapped as d=... within the record's own parentheses.
  EXPECT_EQ(r.GetAsString(), u"(d=(ID=1)\r\n(ID=2; n=b)\r\n(ID=3)\r\n())");
  auto view = TRtcDataRow::CreateFromRtcDataSet(&ds);
  // A row view renders only the dataset's current row.
  EXPECT_EQ(view->GetAsString(), u"(ID=2; n=b)");
}

TEST(DataSet, RowDataIsAnArray) {
  TRtcDataSet ds;
  ds.SetField(u"a", ft_Integer);
  ds.SetField(u"b", ft_String);
  ds.Append();
  auto row = std::make_unique<TRtcArray>();
  row->setAsInteger(0, 4);
  row->setAsString(1, u"s");
  TRtcArray* raw = row.get();
  // The supplied array replaces the current row and is stored as the same object. Its positions
  // follow the field order, so index 0 is field a and index 1 is field b.
  ds.setRowData(std::move(row));
  EXPECT_EQ(ds.RowData(), raw);
  EXPECT_EQ(ds.asInteger(u"a"), 4);
  EXPECT_EQ(ds.asString(u"B"), u"s");
  // AppendRow adds a null row at the end but, unlike Append, leaves the cursor on row 0.
  ds.AppendRow(nullptr);
  EXPECT_EQ(ds.RowCount(), 2);
  EXPECT_EQ(ds.Row(), 0);
}

TEST(DataRow, ViewSeesTheDataSetAndOwnsNothing) {
  EXPECT_EQ(ErrorOf([] { TRtcDataRow::CreateFromRtcDataSet(nullptr); }), "ERtcInfo: Can not create TRtcDataRow from NIL.");
  TRtcDataSet ds;
  EXPECT_FALSE(ds.HasData());
  ds.setAutoCreate(true);
  {
    // With AutoCreate set, creating the view makes the dataset allocate its lists (HasData turns
    // true), and the view reports the same AutoCreate flag.
    auto view = TRtcDataRow::CreateFromRtcDataSet(&ds);
    EXPECT_TRUE(ds.HasData());  // the lists were created for the view
    EXPECT_TRUE(view->AutoCreate());
    FillThree(ds);  // later changes through the dataset are seen
    EXPECT_EQ(view->Row(), 0);
    EXPECT_EQ(view->RowCount(), 3);
    EXPECT_EQ(view->asInteger(u"id"), 1);
    // The view's setRow moves the dataset's own cursor, so ds.Row() follows it to 2.
    view->setRow(2);
    EXPECT_EQ(view->asInteger(u"ID"), 3);
    EXPECT_EQ(ds.Row(), 2);
    view->setRow(1);
    // Writes through the view land in the dataset's current row and can create fields, inferring
    // their type just as dataset writes do.
    view->setAsInteger(u"ID", 20);  // writes go to the dataset's row
    view->setAsText(u"new", u"x");
    EXPECT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.FieldType(u"new"), ft_String);
    ds.setRow(1);
    EXPECT_EQ(ds.asInteger(u"ID"), 20);

    // Every whole-object operation on the view throws ERtcInfo instead of acting on the dataset.
    EXPECT_EQ(ErrorOf([&] { view->Clear(); }), "ERtcInfo: Clear method not available for TRtcDataRow");
    EXPECT_EQ(ErrorOf([&] { view->CopyFrom(ds); }), "ERtcInfo: CopyFrom method not available for TRtcDataRow");
    EXPECT_EQ(ErrorOf([&] { view->copyOf(); }), "ERtcInfo: copyOf method not available for TRtcDataRow");
    EXPECT_EQ(ErrorOf([&] { view->GetType(); }), "ERtcInfo: GetType method not available for TRtcDataRow");
    EXPECT_EQ(ErrorOf([&] { view->TypeCheck(rtc_DataSet); }), "ERtcInfo: TypeCheck method not available for TRtcDataRow");
    std::string out;
    EXPECT_EQ(ErrorOf([&] { view->to_Code(out); }), "ERtcInfo: to_Code method not available for TRtcDataRow");
    int at = 0;
    EXPECT_EQ(ErrorOf([&] { view->from_Code("DS=0;ROWS=0;", at, 10); }),
              "ERtcInfo: from_Code method not available for TRtcDataRow");
  }
  // The view owned nothing, so the rows and the value written through it outlive it.
  EXPECT_EQ(ds.RowCount(), 3);  // freeing the view freed nothing
  EXPECT_EQ(ds.asInteger(u"ID"), 20);
}

// ---- Function call records -----------------------------------------------------------------

TEST(FunctionInfo, CreateClearCopy) {
  // A fresh call record has an empty name and request ID, reqVer 1 and no fields.
  TRtcFunctionInfo f;
  EXPECT_EQ(f.FunctionName(), u"");
  EXPECT_EQ(f.reqID(), u"");
  EXPECT_EQ(f.reqVer(), 1);
  EXPECT_EQ(f.Count(), 0);
  EXPECT_EQ(f.GetType(), rtc_Function);
  EXPECT_TRUE(f.TypeCheck(rtc_Function));
  EXPECT_FALSE(f.TypeCheck(rtc_Record));

  f.setFunctionName(U("Logon2"));
  f.setReqID(u"7");
  f.setReqVer(3);
  f.setAsText(u"UName", U("người dùng"));
  f.setAsInteger(u"MA_DV2", 12);
  // Local is a separate record that is not counted among the call's fields.
  f.Local()->setAsInteger(u"scratch", 1);
  EXPECT_EQ(f.asInteger(u"ma_dv2"), 12);
  EXPECT_TRUE(f.CheckType(u"UName", rtc_Text));

  // The copy takes the name, request ID, version and fields, but starts with an empty Local.
  auto copy = f.copyOf();
  auto* c = dynamic_cast<TRtcFunctionInfo*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FunctionName(), u"Logon2");
  EXPECT_EQ(c->reqID(), u"7");
  EXPECT_EQ(c->reqVer(), 3);
  EXPECT_EQ(c->asText(u"uname"), U("người dùng"));
  EXPECT_TRUE(c->Local()->isNull(u"scratch"));  // Local is not copied
  EXPECT_EQ(ErrorOf([&] { c->CopyFrom(f); }), "ERtcInfo: Can not merge objects. This Record already has data.");

  // Clear empties the fields, name, request ID and Local, but keeps reqVer at 3.
  f.Clear();
  EXPECT_EQ(f.Count(), 0);
  EXPECT_EQ(f.FunctionName(), u"");
  EXPECT_EQ(f.reqID(), u"");
  EXPECT_EQ(f.reqVer(), 3);
  EXPECT_TRUE(f.Local()->isNull(u"scratch"));
}

TEST(FunctionInfo, Par) {
  TRtcFunctionInfo f;
  // On first use, Par creates an array field "params" and returns it, and later calls return the
  // same pointer.
  TRtcArray* p = f.Par();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.isType(u"params"), rtc_Array);
  EXPECT_EQ(f.Par(), p);

  TRtcFunctionInfo g;
  // An existing non-array value under params becomes element 0 of a new array. That array is
  // stored in the same field, which keeps the spelling "PARAMS" and leaves Count at 1.
  g.setAsInteger(u"PARAMS", 7);
  TRtcArray* q = g.Par();
  ASSERT_EQ(q->Count(), 1);
  EXPECT_EQ(q->asInteger(0), 7);
  EXPECT_EQ(g.asArray(u"params"), q);
  EXPECT_EQ(g.Count(), 1);
  EXPECT_EQ(g.FieldName(0), u"PARAMS");

  TRtcFunctionInfo h;
  // A null params field is replaced by an empty array, still as the single field.
  h.setIsNull(u"params", true);
  EXPECT_EQ(h.Par()->Count(), 0);
  EXPECT_EQ(h.Count(), 1);

  TRtcFunctionInfo r;
  r.NewRecord(u"params")->setAsInteger(u"x", 1);
  TRtcRecord* inner = r.asRecord(u"params");
  TRtcArray* wrapped = r.Par();
  EXPECT_EQ(wrapped->asRecord(0), inner);  // moved, not copied
}

TEST(FunctionInfo, NewFunctionOnContainers) {
  TRtcArray a;
  // NewFunction stores a call record at index 0. Reading it as a record returns the same object,
  // but a plain record cannot be read as a function or a dataset.
  TRtcFunctionInfo* f = a.NewFunction(0, u"select");
  EXPECT_EQ(f->FunctionName(), u"select");
  EXPECT_EQ(a.isType(0), rtc_Function);
  EXPECT_EQ(a.asRecord(0), f);
  EXPECT_EQ(a.asFunction(0), f);
  TRtcRecord r;
  r.NewRecord(u"x");
  EXPECT_EQ(ErrorOf([&] { r.asFunction(u"x"); }), "EConvertError: Can not convert TRtcRecord to TRtcFunctionInfo.");
  EXPECT_EQ(ErrorOf([&] { r.asDataSet(u"x"); }), "EConvertError: Can not convert TRtcRecord to TRtcDataSet.");
}

}  // namespace
}  // namespace vesk95
