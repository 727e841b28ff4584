// Tests of the value tree: assignment rules of holders, records and arrays with
// their error texts, typed properties and their conversions through containers,
// name lookup, copies, type checks, renderings and linked objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/text.h"
#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

// ---- Holder ----------------------------------------------------------------------------

TEST(Holder, NullReadsAsTheFamilyDefaults) {
  // A default holder holds no object, and each typed reader below returns the zero, empty or null
  // of its family instead of throwing. The container readers such as asArray and asRecord also
  // return nullptr here, because AutoCreate is off.
  TRtcValue v;
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.isType(), rtc_Null);
  EXPECT_TRUE(v.CheckType(rtc_Null));
  // A null holder passes the type check only for rtc_Null and not for the catch-all rtc_Variant.
  EXPECT_FALSE(v.CheckType(rtc_Variant));
  EXPECT_FALSE(v.asBoolean());
  EXPECT_EQ(v.asInteger(), 0);
  EXPECT_EQ(v.asCardinal(), 0u);
  EXPECT_EQ(v.asLargeInt(), 0);
  EXPECT_EQ(v.asOID(), 0);
  EXPECT_EQ(v.asFloat(), 0.0);
  EXPECT_EQ(v.asCurrency().raw, 0);
  EXPECT_EQ(v.asDateTime(), 0.0);
  EXPECT_EQ(v.asString(), u"");
  EXPECT_EQ(v.asWideString(), u"");
  EXPECT_EQ(v.asText(), u"");
  EXPECT_EQ(v.asVarName(), u"");
  EXPECT_EQ(v.asException(), u"");
  EXPECT_EQ(v.asErrorMessage(), u"");
  EXPECT_EQ(v.asErrorCode(), 0);
  EXPECT_EQ(v.asErrorData(), nullptr);
  EXPECT_TRUE(v.asByteArray().empty());
  EXPECT_EQ(v.asByteStream(), nullptr);
  EXPECT_EQ(v.asLinkedObject(), nullptr);
  EXPECT_EQ(v.Value().kind, TVarKind::Null);
  EXPECT_EQ(v.asArray(), nullptr);
  EXPECT_EQ(v.asRecord(), nullptr);
  EXPECT_EQ(v.asDataSet(), nullptr);
  EXPECT_EQ(v.asFunction(), nullptr);
  EXPECT_TRUE(v.isNull());  // readers created nothing
  // Copying an empty holder gives nullptr rather than a new empty holder.
  EXPECT_EQ(v.copyOf(), nullptr);
}

TEST(Holder, TypedWritersReplaceScalarsAndReadersConvert) {
  TRtcValue v;
  v.setAsInteger(7);
  EXPECT_EQ(v.isType(), rtc_Integer);
  // asObject exposes the held object, so comparing the pointer after a second integer write shows
  // that a write of the same class updates the object in place.
  auto* first = v.asObject();
  v.setAsInteger(8);
  EXPECT_EQ(v.asObject(), first);  // same class: stored in place
  // A scalar of another class replaces the held object, and readers then convert it: the text "5"
  // reads as the integer 5 and the float 5.0.
  v.setAsString(u"5");
  EXPECT_EQ(v.isType(), rtc_String);
  EXPECT_EQ(v.asInteger(), 5);
  EXPECT_EQ(v.asFloat(), 5.0);
  v.setAsFloat(2.5);
  // Reading a float as an integer truncates, so 2.5 gives 2, while its rendering keeps "2.5".
  EXPECT_EQ(v.asInteger(), 2);
  EXPECT_EQ(v.asString(), u"2.5");
  v.setAsBoolean(true);
  // A Boolean renders as "T" and has no DateTime conversion, so asDateTime raises EConvertError
  // naming the Boolean class.
  EXPECT_EQ(v.asString(), u"T");
  EXPECT_EQ(ErrorOf([&] { v.asDateTime(); }), "EConvertError: Can not convert TRtcBooleanValue to TDateTime.");
  // 4294967301 is 2^32 + 5, and asInteger keeps only the low 32 bits, giving 5.
  v.setAsLargeInt(4294967301LL);
  EXPECT_EQ(v.asInteger(), 5);
  v.setAsOID(9);
  EXPECT_EQ(v.isType(), rtc_OID);
  // In-place storage needs the exact class, not just the integer family, so the OID object is
  // dropped for a new LargeInt.
  v.setAsLargeInt(10);  // an OID is not a LargeInt: replaced
  EXPECT_EQ(v.isType(), rtc_LargeInt);
  // Currency keeps a scaled integer in raw: raw 12345 renders as "1.2345", four decimal places.
  v.setAsCurrency(Currency{12345});
  EXPECT_EQ(v.asString(), u"1.2345");
  // A DateTime renders as year-month-day without zero padding.
  v.setAsDateTime(RtcEncodeDate(2019, 4, 19));
  EXPECT_EQ(v.asString(), u"2019-4-19");
  // The Cardinal 4294967295 read as an Integer gives -1: the same 32 bits taken as signed.
  v.setAsCardinal(4294967295u);
  EXPECT_EQ(v.asInteger(), -1);
  v.setAsVarName(u"x");
  EXPECT_EQ(v.isType(), rtc_Variable);
  EXPECT_EQ(v.asVarName(), u"x");
  // Each byte of a byte array becomes one character of the rendering, so {65, 66} reads as "AB".
  v.setAsByteArray({65, 66});
  EXPECT_EQ(v.asString(), u"AB");
  v.setAsWideString(u"w");
  EXPECT_EQ(v.isType(), rtc_WideString);
  v.setAsText(u"t");
  EXPECT_EQ(v.isType(), rtc_Text);
  // setIsNull(false) leaves the held text in place, while setIsNull(true) drops the object.
  v.setIsNull(false);
  EXPECT_FALSE(v.isNull());
  v.setIsNull(true);
  EXPECT_TRUE(v.isNull());
}

TEST(Holder, ExceptionMembers) {
  TRtcValue v;
  // The exception text is split on the "#<code>:" prefix into code 404 and message "Not found",
  // and asException and asString put it back together.
  v.setAsException(u"#404:Not found");
  EXPECT_EQ(v.isType(), rtc_Exception);
  EXPECT_EQ(v.asErrorCode(), 404);
  EXPECT_EQ(v.asErrorMessage(), u"Not found");
  EXPECT_EQ(v.asException(), u"#404:Not found");
  EXPECT_EQ(v.asString(), u"#404:Not found");
  // With code 0 the prefix is left out, so only the message remains.
  v.setAsErrorCode(0);
  EXPECT_EQ(v.asException(), u"Not found");
  v.setAsErrorMessage(u"m");
  v.asErrorData()->setAsInteger(3);
  EXPECT_EQ(v.asErrorData()->asInteger(), 3);
  // NewException resets the exception in place: it returns an empty text, the type stays
  // rtc_Exception, the message empties and no data holder is left.
  EXPECT_EQ(v.NewException(), u"");
  EXPECT_EQ(v.isType(), rtc_Exception);
  EXPECT_EQ(v.asErrorMessage(), u"");
  EXPECT_EQ(dynamic_cast<TRtcExceptionValue*>(v.asObject())->DataHolder(), nullptr);

  TRtcValue w;
  // With AutoCreate on, asErrorData on a null holder creates an exception value so that it has a
  // data holder to return.
  w.setAutoCreate(true);
  TRtcValue* d = w.asErrorData();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(w.isType(), rtc_Exception);

  TRtcValue x;
  x.setAsInteger(1);
  x.setAsErrorCode(5);  // replaces the integer
  // The new exception carries code 5 and an empty message, which renders as "#5:".
  EXPECT_EQ(x.asException(), u"#5:");
}

// The raw assignment primitive is the model's own; these views open it to the
// tests that pin its rules down.
struct TOpenValue : TRtcValue {
  using TRtcValue::SetObject;
};
// Like TOpenValue, this brings TRtcArray's SetObject into reach for the array tests.
struct TOpenArray : TRtcArray {
  using TRtcArray::SetObject;
};

TEST(Holder, SetObjectRules) {
  TOpenValue v;
  auto rec = std::make_unique<TRtcRecord>();
  TRtcRecord* r = rec.get();
  // The unique_ptr passes ownership to the holder, and the raw pointer r stays usable for identity
  // checks while v holds it.
  v.SetObject(std::move(rec));
  EXPECT_EQ(v.asObject(), r);
  v.SetObject(r, false);  // the held object again: nothing happens
  EXPECT_EQ(v.asObject(), r);
  // While a record is held, any typed write or New* call of another kind raises ERtcInfo and
  // leaves the record untouched.
  EXPECT_EQ(ErrorOf([&] { v.setAsInteger(1); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned.\r\nSet to NULL before assigning a different object.");
  EXPECT_EQ(ErrorOf([&] { v.NewArray(); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned.\r\nSet to NULL before assigning a different object.");
  EXPECT_EQ(v.asObject(), r);

  // Releasing hands the object back to the caller.
  std::unique_ptr<TRtcValueObject> taken = v.ExtractObject();
  // ExtractObject hands ownership back and leaves the holder null, so from here the caller answers
  // for the record.
  EXPECT_EQ(taken.get(), r);
  EXPECT_TRUE(v.isNull());

  // asCopy: the caller keeps its object.
  TRtcIntegerValue mine(4);
  // The true flag asks for a copy: the holder stores its own object holding 4, and mine stays the
  // caller's.
  v.SetObject(&mine, true);
  EXPECT_NE(v.asObject(), &mine);
  EXPECT_EQ(v.asInteger(), 4);
  // A scalar is replaced by any object.
  v.setAsObject(std::move(taken));
  // The record moved in from taken replaces the integer copy, because a scalar yields to any
  // object.
  EXPECT_EQ(v.isType(), rtc_Record);
  v.ClearObject();
  EXPECT_TRUE(v.isNull());

  // A copy of a holder is a copy of what it holds.
  TRtcValue src;
  src.setAsText(u"abc");
  // Copying a holder copies what it holds, so v holds a text, not a nested holder.
  v.SetObject(&src, true);
  EXPECT_EQ(v.isType(), rtc_Text);
  EXPECT_EQ(v.asText(), u"abc");
}

TEST(Holder, ContainerReadersWritersAndAutoCreate) {
  TRtcValue v;
  TRtcRecord r;
  r.setAsInteger(u"a", 1);
  v.setAsRecord(&r);  // stores a deep copy
  ASSERT_NE(v.asRecord(), nullptr);
  EXPECT_NE(v.asRecord(), &r);
  EXPECT_EQ(v.asRecord()->asInteger(u"a"), 1);
  // Each reader from another family raises EConvertError worded "Unable to convert TRtcRecord to
  // <target>", while asString renders the record as "(a=1)".
  EXPECT_EQ(ErrorOf([&] { v.asArray(); }), "EConvertError: Unable to convert TRtcRecord to TRtcArray.");
  EXPECT_EQ(ErrorOf([&] { v.asInteger(); }), "EConvertError: Unable to convert TRtcRecord to Integer.");
  EXPECT_EQ(ErrorOf([&] { v.asBoolean(); }), "EConvertError: Unable to convert TRtcRecord to Boolean.");
  EXPECT_EQ(ErrorOf([&] { v.asOID(); }), "EConvertError: Unable to convert TRtcRecord to a TRtcObjectID.");
  EXPECT_EQ(ErrorOf([&] { v.asByteStream(); }), "EConvertError: Unable to convert TRtcRecord to ByteStream.");
  EXPECT_EQ(ErrorOf([&] { v.asLinkedObject(); }), "EConvertError: Unable to convert TRtcRecord to a Linked Object.");
  EXPECT_EQ(ErrorOf([&] { v.asErrorData(); }), "EConvertError: Unable to convert TRtcRecord to TRtcExceptionValue.Data.");
  // Value() uses the wording "Can not convert" instead.
  EXPECT_EQ(ErrorOf([&] { v.Value(); }), "EConvertError: Can not convert TRtcRecord to Variant.");
  EXPECT_EQ(v.asString(), u"(a=1)");

  TRtcValue s;
  s.setAsInteger(1);
  EXPECT_EQ(ErrorOf([&] { s.asRecord(); }), "EConvertError: Unable to convert TRtcIntegerValue to TRtcRecord.");

  // A function call reads as a record.
  TRtcValue f;
  // NewFunction creates a function value named fn. asRecord returns it as a record, but CheckType
  // still tells rtc_Function apart from rtc_Record.
  f.NewFunction(u"fn")->setAsInteger(u"p", 2);
  ASSERT_NE(f.asRecord(), nullptr);
  EXPECT_EQ(f.asRecord()->asInteger(u"p"), 2);
  EXPECT_EQ(f.asFunction()->FunctionName(), u"fn");
  EXPECT_FALSE(f.CheckType(rtc_Record));
  EXPECT_TRUE(f.CheckType(rtc_Function));

  TRtcValue a;
  // AutoCreate makes asArray create an empty array on the first read and return that same array
  // afterwards.
  a.setAutoCreate(true);
  TRtcArray* arr = a.asArray();
  ASSERT_NE(arr, nullptr);
  EXPECT_TRUE(arr->AutoCreate());  // inherited
  EXPECT_EQ(a.asArray(), arr);
  // Reading index 3 of an empty auto-creating array creates a record there and grows the array to
  // four elements, with 0 to 2 left null.
  TRtcRecord* nested = arr->asRecord(3);  // AutoCreate goes down the tree
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(arr->Count(), 4);
}

TEST(Holder, NestedHoldersTakeTheWrite) {
  TRtcRecord r;
  // The field holds a nested TRtcValue. Writes to the field go into that holder instead of
  // replacing it, so holderValue stays non-null while the type seen through it is rtc_Integer.
  r.SetObject(u"h", std::make_unique<TRtcValue>());
  r.setAsInteger(u"h", 5);
  EXPECT_EQ(r.asObject(u"h")->holderValue() != nullptr, true);
  EXPECT_EQ(r.asInteger(u"h"), 5);
  EXPECT_EQ(r.isType(u"h"), rtc_Integer);
  // A variant write also lands inside the nested holder, and the field then reads "x".
  r.setValue(u"h", TVariant::FromUString(u"x"));
  EXPECT_EQ(r.asString(u"h"), u"x");
}

// ---- Records ---------------------------------------------------------------------------

TEST(Record, MissingFieldsReadAsNull) {
  // Reading a missing field returns defaults without adding it, so Count stays 0. FieldName out of
  // range, including -1, gives an empty name.
  TRtcRecord r;
  EXPECT_EQ(r.asInteger(u"x"), 0);
  EXPECT_EQ(r.asString(u"x"), u"");
  EXPECT_TRUE(r.isNull(u"x"));
  EXPECT_EQ(r.isType(u"x"), rtc_Null);
  EXPECT_TRUE(r.CheckType(u"x", rtc_Null));
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.FieldName(0), u"");
  EXPECT_EQ(r.FieldName(-1), u"");
}

TEST(Record, NamesFoldAsciiOnlyAndKeepFirstSpelling) {
  TRtcRecord r;
  // Names compare with ASCII case folded, so MA_DV finds Ma_DV and overwrites its value, while the
  // first spelling stays as the stored name.
  r.setAsInteger(u"Ma_DV", 1);
  r.setAsInteger(u"MA_DV", 2);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.FieldName(0), u"Ma_DV");
  EXPECT_EQ(r.asInteger(u"ma_dv"), 2);
  r.setAsText(U("Mã_ĐV"), U("một"));
  r.setAsText(U("MÃ_ĐV"), U("hai"));  // differ in non-ASCII letters: two fields
  r.setAsText(U("mã_đv"), U("ba"));
  // Four fields: Ma_DV plus the three accented spellings, which differ from each other only in
  // non-ASCII letters.
  EXPECT_EQ(r.Count(), 4);
  EXPECT_EQ(r.asText(U("Mã_đV")), U("ba"));  // ASCII m and v fold to the third field
  EXPECT_TRUE(r.isNull(U("MÃ_đV")));  // Ã and Đ fold to nothing
  EXPECT_EQ(r.asText(U("Mã_ĐV")), U("một"));
  EXPECT_EQ(r.FieldName(1), U("Mã_ĐV"));
}

TEST(Record, ManyFieldsKeepOrderAndFindEveryName) {
  TRtcRecord r;
  const int n = 3000;
  // A large number of fields checks that insertion order is kept and that every name is found
  // through case folding.
  for (int i = 0; i < n; ++i) r.setAsInteger(u"field" + RtcIntToText(i), i);
  EXPECT_EQ(r.Count(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(r.FieldName(i), u"field" + RtcIntToText(i));
    ASSERT_EQ(r.asInteger(u"FIELD" + RtcIntToText(i)), i);
  }
  // field3000 is one past the last name, so it reads null.
  EXPECT_TRUE(r.isNull(u"field3000"));
  // Field17 folds onto field17, so the value is overwritten and Count does not change.
  r.setAsInteger(u"Field17", -1);
  EXPECT_EQ(r.Count(), n);
  EXPECT_EQ(r.asInteger(u"field17"), -1);

  // copyOf returns a TRtcRecord whose folded lookup finds the last field.
  auto copy = r.copyOf();
  auto* c = dynamic_cast<TRtcRecord*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->asInteger(u"FIELD2999"), 2999);
  // Clear removes every field, so later reads of old names give null.
  r.Clear();
  EXPECT_EQ(r.Count(), 0);
  EXPECT_TRUE(r.isNull(u"field1"));
}

TEST(Record, AppendedDuplicatesAreKeptAndTheFirstIsFound) {
  // The duplicate rule is checked both on a record with no other fields and on one that already
  // has 20.
  for (int before : {0, 20}) {
    TRtcRecord r;
    for (int i = 0; i < before; ++i) {
      std::u16string name = u"f";
      name += RtcIntToText(i);
      r.AppendField(name, std::make_unique<TRtcIntegerValue>(i));
    }
    // AppendField adds without looking the name up, so dup and DUP both stay. Lookup by "Dup"
    // finds the first (1), and ObjectAt reaches the second (2).
    r.AppendField(u"dup", std::make_unique<TRtcIntegerValue>(1));
    r.AppendField(u"DUP", std::make_unique<TRtcIntegerValue>(2));
    EXPECT_EQ(r.Count(), before + 2);
    EXPECT_EQ(r.asInteger(u"Dup"), 1);
    EXPECT_EQ(dynamic_cast<TRtcIntegerValue*>(r.ObjectAt(before + 1))->value(), 2);
  }
  TRtcRecord r;
  // AppendField still refuses an empty name, with the SetObject message.
  EXPECT_EQ(ErrorOf([&] { r.AppendField(u"", nullptr); }),
            "ERtcInfo: TRtcRecord.SetObject: Fields without a name not allowed.");
}

TEST(Record, SetObjectRules) {
  TRtcRecord r;
  // The empty name is refused before anything is added.
  EXPECT_EQ(ErrorOf([&] { r.setAsInteger(u"", 1); }), "ERtcInfo: TRtcRecord.SetObject: Fields without a name not allowed.");
  EXPECT_EQ(r.Count(), 0);

  r.setIsNull(u"x", true);  // creates the field, null
  EXPECT_EQ(r.Count(), 1);
  EXPECT_TRUE(r.isNull(u"x"));

  r.setAsInteger(u"i", 5);
  // A string replaces the integer because the class differs, and "5" still converts back to 5.
  r.setAsString(u"i", u"5");
  EXPECT_EQ(r.isType(u"i"), rtc_String);
  EXPECT_EQ(r.asInteger(u"i"), 5);

  TRtcRecord* inner = r.NewRecord(u"rec");
  inner->setAsInteger(u"k", 1);
  // Both the quoted name and the bracketed name in the message echo the caller's spelling: REC
  // here, rec below.
  EXPECT_EQ(ErrorOf([&] { r.setAsInteger(u"REC", 1); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned to \"REC\".\r\nSet [REC] to NULL before assigning a different object.");
  EXPECT_EQ(ErrorOf([&] { r.NewArray(u"rec"); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned to \"rec\".\r\nSet [rec] to NULL before assigning a different object.");
  // setValue reports the conflict with a shorter message that carries no name.
  EXPECT_EQ(ErrorOf([&] { r.setValue(u"rec", TVariant::FromInt32(1)); }),
            "ERtcInfo: Value already assigned. Set to NULL before assigning another value.");
  EXPECT_EQ(r.asRecord(u"rec"), inner);
  EXPECT_EQ(inner->asInteger(u"k"), 1);
  // Readers through a record field say "Can not convert", unlike the holder readers' "Unable to
  // convert".
  EXPECT_EQ(ErrorOf([&] { r.asInteger(u"rec"); }), "EConvertError: Can not convert TRtcRecord to Integer.");
  EXPECT_EQ(ErrorOf([&] { r.asArray(u"rec"); }), "EConvertError: Can not convert TRtcRecord to TRtcArray.");
  EXPECT_EQ(ErrorOf([&] { r.asRecord(u"i"); }), "EConvertError: Can not convert TRtcStringValue to TRtcRecord.");
  EXPECT_EQ(ErrorOf([&] { r.Value(u"rec"); }), "EConvertError: Can not convert TRtcRecord to Variant.");

  // Null first, then a different object may take the place.
  r.setIsNull(u"rec", true);
  // Nulling keeps the field, so Count stays 3 (x, i, rec), and an integer may now take the place
  // of the record.
  EXPECT_EQ(r.Count(), 3);
  r.setAsInteger(u"rec", 2);
  EXPECT_EQ(r.asInteger(u"rec"), 2);

  // Extracting leaves the field, null.
  auto taken = r.ExtractObject(u"rec");
  // ExtractObject hands the integer to the caller but leaves the field by name in the record, now
  // null.
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->GetType(), rtc_Integer);
  EXPECT_TRUE(r.isNull(u"rec"));
  EXPECT_EQ(r.Count(), 3);
}

TEST(Record, VariantsInAndOut) {
  TRtcRecord r;
  r.setValue(u"a", TVariant::FromInt32(3));
  EXPECT_EQ(r.isType(u"a"), rtc_Integer);
  r.setValue(u"a", TVariant::FromInt64(4));  // an Integer takes 64-bit variants
  EXPECT_EQ(r.isType(u"a"), rtc_Integer);
  EXPECT_EQ(r.Value(u"a").i, 4);
  r.setValue(u"a", TVariant::FromDouble(1.5));  // not taken: replaced
  EXPECT_EQ(r.isType(u"a"), rtc_Float);
  // A null variant nulls the field but keeps it in the record.
  r.setValue(u"a", TVariant::Null());
  EXPECT_TRUE(r.isNull(u"a"));
  EXPECT_EQ(r.Count(), 1);
  // An empty TVariant for a new name creates the field as null, so Count becomes 2.
  r.setValue(u"b", TVariant());
  EXPECT_EQ(r.Count(), 2);
  EXPECT_TRUE(r.isNull(u"b"));
  TVariant other;
  other.kind = TVarKind::Other;
  // A variant of kind Other is refused with EConvertError.
  EXPECT_EQ(ErrorOf([&] { r.setValue(u"c", other); }), "EConvertError: Unsupported Variant type.");
  // Reading a missing field as a variant gives a Null variant rather than an error.
  EXPECT_EQ(r.Value(u"missing").kind, TVarKind::Null);
}

TEST(Record, NewByteStreamKeepsTheValueButEmptiesIt) {
  TRtcRecord r;
  // NewByteStream creates a byte-stream value in field b and returns its stream for the caller to
  // fill.
  TMemoryStream* s = r.NewByteStream(u"b");
  s->Write("xyz", 3);
  TRtcValueObject* holder = r.asObject(u"b");
  EXPECT_EQ(r.asString(u"b"), u"xyz");
  // On a field that already holds a byte stream, the same value object is kept with an empty
  // stream, and asByteStream returns that new stream.
  TMemoryStream* s2 = r.NewByteStream(u"b");
  EXPECT_EQ(r.asObject(u"b"), holder);
  EXPECT_EQ(s2->Size(), 0);
  EXPECT_EQ(r.asByteStream(u"b"), s2);
  r.setAsInteger(u"i", 1);
  // On a field of another class, NewByteStream replaces the value.
  r.NewByteStream(u"i");
  EXPECT_EQ(r.isType(u"i"), rtc_ByteStream);
  // A missing field yields nullptr here without raising anything.
  EXPECT_EQ(ErrorOf([&] { r.asByteStream(u"missing"); }), "no error");
  EXPECT_EQ(r.asByteStream(u"missing"), nullptr);
}

TEST(Record, Renderings) {
  TRtcRecord r;
  // Renderings: an empty record is "()". Null fields are left out, fields are joined by "; " as
  // name=value, array elements are run together with nulls skipped, and nested records appear in
  // parentheses.
  EXPECT_EQ(r.GetAsString(), u"()");
  r.setAsInteger(u"a", 1);
  r.setIsNull(u"b", true);
  EXPECT_EQ(r.GetAsString(), u"(a=1)");
  r.setAsText(u"c", U("đ"));
  TRtcArray* arr = r.NewArray(u"d");
  arr->setAsInteger(0, 1);
  arr->setAsString(2, u"x");
  r.NewRecord(u"e")->setAsBoolean(u"f", true);
  EXPECT_EQ(r.GetAsString(), U("(a=1; c=đ; d=1x; e=(f=T))"));
  EXPECT_EQ(r.GetAsText(), r.GetAsString());
  EXPECT_EQ(r.asString(u"e"), u"(f=T)");
  TRtcValue v;
  v.setAsRecord(&r);
  // A holder of a copy of r renders the same wide text as r itself.
  EXPECT_EQ(v.asWideString(), r.GetAsWideString());
}

// ---- Arrays ----------------------------------------------------------------------------

TEST(Array, GrowsWithEmptyElementsAndShrinksAtTheEnd) {
  TRtcArray a;
  // Writing at index 5 of an empty array grows it to six elements, with 0 to 4 null.
  a.setAsInteger(5, 1);
  EXPECT_EQ(a.Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(a.isNull(i));
  EXPECT_EQ(a.asInteger(5), 1);
  a.setIsNull(2, true);  // not the last: stays, empty
  EXPECT_EQ(a.Count(), 6);
  a.setIsNull(5, true);  // the last: removed
  EXPECT_EQ(a.Count(), 5);
  a.setIsNull(4, true);  // already empty: nothing happens
  EXPECT_EQ(a.Count(), 5);
  a.setIsNull(9, true);  // past the end: nothing
  EXPECT_EQ(a.Count(), 5);
  // A negative index is refused on writes, while negative reads return defaults.
  EXPECT_EQ(ErrorOf([&] { a.setAsInteger(-1, 1); }), "ERtcInfo: TRtcArray.SetObject: index lower than 0 (zero) not allowed.");
  EXPECT_EQ(a.asInteger(-1), 0);
  EXPECT_TRUE(a.isNull(-1));
  EXPECT_EQ(a.isType(100), rtc_Null);
}

TEST(Array, SetObjectRules) {
  TOpenArray a;
  // NewArray(1) on an empty array creates element 1 (element 0 stays null) and returns that nested
  // array, which then holds 9.
  a.NewArray(1)->setAsInteger(0, 9);
  EXPECT_EQ(ErrorOf([&] { a.setAsText(1, u"x"); }),
            "ERtcInfo: Value of type TRtcArray allready assigned at index 1.\r\nSet [1] to NULL before assigning a different object.");
  // The nested array converts to no float, yet renders as "9".
  EXPECT_EQ(ErrorOf([&] { a.asFloat(1); }), "EConvertError: Can not convert TRtcArray to Float.");
  EXPECT_EQ(a.asString(1), u"9");
  a.setAsInteger(0, 1);
  // Scalars at one index replace each other as they do in a holder.
  a.setAsFloat(0, 1.5);
  EXPECT_EQ(a.isType(0), rtc_Float);
  TRtcFloatValue f(2);
  // With the copy flag the array stores its own copy of f, which reads 2.0.
  a.SetObject(0, &f, true);
  EXPECT_EQ(a.asFloat(0), 2.0);
  EXPECT_NE(a.asObject(0), &f);
  // Extracting the last element removes it, so Count drops to 1 instead of leaving a null slot.
  auto taken = a.ExtractObject(1);
  EXPECT_EQ(taken->GetType(), rtc_Array);
  EXPECT_EQ(a.Count(), 1);  // it was the last
  // A null appended still counts as an element, and the rendering skips it, giving "2" then "T".
  a.AppendObject(nullptr);
  a.AppendObject(std::make_unique<TRtcBooleanValue>(true));
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a.GetAsString(), u"2T");
}

// ---- Copies and type checks ------------------------------------------------------------

TEST(Copy, DeepCopiesAndMergeErrors) {
  TRtcRecord r;
  r.setAsInteger(u"a", 1);
  r.setIsNull(u"n", true);
  TRtcArray* arr = r.NewArray(u"arr");
  arr->setAsText(2, U("ư"));
  r.NewFunction(u"call", u"fn")->setAsInteger(u"p", 1);
  // AutoCreate is set so the copy can show that it is not carried over.
  r.setAutoCreate(true);

  // copyOf copies the fields in order, including the null field n at position 1, and makes deep
  // copies of the nested array and function.
  auto copy = r.copyOf();
  auto* c = dynamic_cast<TRtcRecord*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->AutoCreate());  // not copied
  ASSERT_EQ(c->Count(), 4);
  EXPECT_EQ(c->FieldName(1), u"n");
  EXPECT_TRUE(c->isNull(u"n"));
  ASSERT_NE(c->asArray(u"arr"), nullptr);
  EXPECT_NE(c->asArray(u"arr"), arr);
  // The copied array keeps its length of 3, with two leading nulls.
  EXPECT_EQ(c->asArray(u"arr")->Count(), 3);
  EXPECT_EQ(c->asArray(u"arr")->asText(2), U("ư"));
  EXPECT_EQ(c->asFunction(u"call")->FunctionName(), u"fn");
  // A write to the original array does not reach the copy.
  arr->setAsInteger(0, 5);
  EXPECT_TRUE(c->asArray(u"arr")->isNull(0));

  // CopyFrom into an object that already has data raises instead of merging, while into an empty
  // holder it copies.
  EXPECT_EQ(ErrorOf([&] { c->CopyFrom(r); }), "ERtcInfo: Can not merge objects. This Record already has data.");
  TRtcArray full;
  full.setAsInteger(0, 1);
  EXPECT_EQ(ErrorOf([&] { full.CopyFrom(*arr); }), "ERtcInfo: Can not merge Arrays. Data already assigned to this Array.");
  TRtcValue v;
  v.setAsInteger(1);
  TRtcValue w;
  w.setAsInteger(2);
  EXPECT_EQ(ErrorOf([&] { v.CopyFrom(w); }), "ERtcInfo: Can not merge objects. This Value Object already has data.");
  TRtcValue empty;
  empty.CopyFrom(w);
  EXPECT_EQ(empty.asInteger(), 2);
  auto held = w.copyOf();  // the held object itself, not a holder
  EXPECT_EQ(held->GetType(), rtc_Integer);
  EXPECT_EQ(held->holderValue(), nullptr);
}

TEST(TypeChecks, ByClass) {
  const TRtcValueTypes all[] = {rtc_Null, rtc_Variable, rtc_Function, rtc_Exception, rtc_Array, rtc_Record, rtc_DataSet,
                                rtc_Text, rtc_String, rtc_WideString, rtc_Boolean, rtc_Integer, rtc_Cardinal, rtc_LargeInt,
                                rtc_Float, rtc_Currency, rtc_DateTime, rtc_ByteStream, rtc_OID, rtc_ByteArray, rtc_Variant};
  // ObjectFromType makes an empty object of type t, and the lambda collects the numeric values of
  // the types its TypeCheck accepts, in the order of all.
  auto accepted = [&](TRtcValueTypes t) {
    auto o = ObjectFromType(t);
    std::vector<int> r;
    for (TRtcValueTypes x : all)
      if (o->TypeCheck(x)) r.push_back(x);
    return r;
  };
  using V = std::vector<int>;
  // Each scalar family accepts its members plus one shared entry, while each container accepts
  // only its own type.
  const V texts{7, 8, 9, 20}, ints{11, 12, 13, 18, 20}, reals{14, 15, 16, 20}, bytes{8, 17, 19, 20};
  EXPECT_EQ(accepted(rtc_Text), texts);
  EXPECT_EQ(accepted(rtc_String), texts);
  EXPECT_EQ(accepted(rtc_WideString), texts);
  // All integer classes accept the same list, so a type check alone does not make two of them
  // interchangeable for in-place writes.
  for (auto t : {rtc_Integer, rtc_Cardinal, rtc_LargeInt, rtc_OID}) EXPECT_EQ(accepted(t), ints);
  for (auto t : {rtc_Float, rtc_Currency, rtc_DateTime}) EXPECT_EQ(accepted(t), reals);
  EXPECT_EQ(accepted(rtc_ByteArray), bytes);
  EXPECT_EQ(accepted(rtc_ByteStream), bytes);
  EXPECT_EQ(accepted(rtc_Boolean), (V{10, 20}));
  EXPECT_EQ(accepted(rtc_Variable), (V{1, 20}));
  EXPECT_EQ(accepted(rtc_Exception), (V{3, 20}));
  EXPECT_EQ(accepted(rtc_Record), (V{5}));
  EXPECT_EQ(accepted(rtc_Function), (V{2}));
  EXPECT_EQ(accepted(rtc_Array), (V{4}));
  EXPECT_EQ(accepted(rtc_DataSet), (V{6}));
}

TEST(ObjectFromTypeAndSimple, EveryType) {
  // Every type value from 1 to 19 gives an object reporting that type. rtc_Null gives nothing,
  // rtc_Variant gives a holder, and 21 is refused.
  for (int t = 1; t <= 19; ++t) {
    auto o = ObjectFromType(static_cast<TRtcValueTypes>(t));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), t);
  }
  EXPECT_EQ(ObjectFromType(rtc_Null), nullptr);
  auto holder = ObjectFromType(rtc_Variant);
  ASSERT_NE(holder->holderValue(), nullptr);
  EXPECT_EQ(ErrorOf([] { ObjectFromType(static_cast<TRtcValueTypes>(21)); }),
            "ERtcInfo: Unsupported object type in function ObjectFromType.");

  // ValueIsSimple is true for null and for scalars, and a holder counts by what it holds: an empty
  // holder or a text counts as simple, a record does not.
  EXPECT_TRUE(ValueIsSimple(nullptr));
  EXPECT_TRUE(ValueIsSimple(holder.get()));
  for (int t = 1; t <= 19; ++t) {
    auto o = ObjectFromType(static_cast<TRtcValueTypes>(t));
    const bool container = t == rtc_Function || t == rtc_Array || t == rtc_Record || t == rtc_DataSet;
    EXPECT_EQ(ValueIsSimple(o.get()), !container) << t;
  }
  TRtcValue v;
  v.NewRecord();
  EXPECT_FALSE(ValueIsSimple(&v));
  // Clear empties the holder, so the text write meets no "already assigned" error.
  v.Clear();
  v.setAsText(u"x");
  EXPECT_TRUE(ValueIsSimple(&v));
}

TEST(LinkedObjects, NoObjectManager) {
  TRtcValue v;
  // Without an object manager, a null holder returns no linked object. setAsLinkedObject raises
  // after putting an OID of 0 in place, and reading a linked object from that OID then raises as
  // well.
  EXPECT_EQ(v.asLinkedObject(), nullptr);
  int target = 0;
  EXPECT_EQ(ErrorOf([&] { v.setAsLinkedObject(&target); }), "ERtcObjectLinks: No active Object Manager.");
  EXPECT_EQ(v.isType(), rtc_OID);  // the OID value was put in place first
  EXPECT_EQ(v.asOID(), 0);
  EXPECT_EQ(ErrorOf([&] { v.asLinkedObject(); }), "ERtcObjectLinks: No active Object Manager.");
  TRtcRecord r;
  r.setAsInteger(u"i", 1);
  // An integer field is also read through the manager, so it raises the same error.
  EXPECT_EQ(ErrorOf([&] { r.asLinkedObject(u"i"); }), "ERtcObjectLinks: No active Object Manager.");
  r.NewRecord(u"c");
  // The container rule is met first: field c holds a record, so the already-assigned error comes
  // instead of the manager error.
  EXPECT_EQ(ErrorOf([&] { r.setAsLinkedObject(u"c", &target); }),
            "ERtcInfo: Value of type TRtcRecord allready assigned to \"c\".\r\nSet [c] to NULL before assigning a different object.");
}

TEST(RoundTrip, NonAsciiNamesAndTextsSurviveCopiesAndTheEncoding) {
  // The name mixes accented letters, a colon, a space and quotes, and the text includes a
  // four-byte UTF-8 character, so both naming and escaping are exercised.
  const std::u16string name = U("Mã_ĐV:tên \"đơn vị\""), text = U("Bất động sản – ô tô 🚗");
  TRtcValue v;
  TRtcFunctionInfo* call = v.NewFunction(U("Đăng_nhập"));
  call->setAsText(name, text);
  call->setAsWideString(U("rộng"), text);
  call->setAsString(U("hẹp"), U("\u00e9\u20ac"));  // 8-bit text: both units have a wire byte
  TRtcDataSet* ds = call->NewDataSet(U("bảng"));
  ds->SetField(U("TÊN"), ft_WideString, 50, true);
  ds->Append();
  ds->setAsWideString(U("TÊN"), text);

  // Copying the holder gives the function object itself.
  auto copy = v.copyOf();
  auto check = [&](TRtcFunctionInfo* f) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FunctionName(), U("Đăng_nhập"));
    EXPECT_EQ(f->FieldName(0), name);
    EXPECT_EQ(f->asText(name), text);
    EXPECT_EQ(f->asWideString(U("RộNG")), text);  // ASCII R, N, G fold; ộ is the same unit
    // After the wire, the euro's byte 0x80 comes back as the single unit 0x80, so the expected
    // text is é followed by 0x80.
    EXPECT_EQ(f->asString(U("hẹp")), U("\u00e9\u20ac").substr(0, 1) + std::u16string(1, 0x80));
    TRtcDataSet* d = f->asDataSet(U("bảng"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FieldName(0), U("TÊN"));
    EXPECT_EQ(d->FieldType(U("TÊN")), ft_WideString);
    d->First();
    EXPECT_EQ(d->asWideString(U("TÊN")), text);
  };
  // A copy keeps every unit; the wire turns the euro of the 8-bit text into its byte 0x80.
  TRtcFunctionInfo* copied = dynamic_cast<TRtcFunctionInfo*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // The copy still holds the euro sign, so it is set to the wire form and one check lambda can
  // serve both the copy and the decode.
  EXPECT_EQ(copied->asString(U("hẹp")), U("\u00e9\u20ac"));
  copied->setAsString(U("hẹp"), U("\u00e9") + std::u16string(1, 0x80));
  check(copied);

  const RtcByteArray wire = v.asCodeEx();
  // FromCode decodes from a string_view over the same bytes that asCodeEx produced.
  auto back = TRtcValue::FromCode(std::string_view(reinterpret_cast<const char*>(wire.data()), wire.size()));
  ASSERT_NE(back, nullptr);
  check(back->asFunction());
}

TEST(ValueResult, CopiesRequestIdentity) {
  TRtcFunctionInfo f;
  f.setReqID(u"r1");
  f.setReqVer(2);
  // TRtcValueResult takes the request id and version from the function it is given. With nullptr
  // it has an empty id and version 0.
  TRtcValueResult res(&f);
  EXPECT_EQ(res.reqID(), u"r1");
  EXPECT_EQ(res.reqVer(), 2);
  TRtcValueResult none(nullptr);
  EXPECT_EQ(none.reqID(), u"");
  EXPECT_EQ(none.reqVer(), 0);
  // A result also takes and reads values like a holder.
  res.setAsInteger(1);
  EXPECT_EQ(res.asInteger(), 1);
}

// ClearObject frees what a place holds: the holder becomes null, a record field
// stays (null), the last array element goes.
TEST(Containers, ClearObjectEmptiesThePlace) {
  TRtcValue v;
  v.setAsInteger(5);
  v.ClearObject();
  EXPECT_TRUE(v.isNull());

  TRtcRecord r;
  r.setAsText(u"a", u"x");
  // Lookup by "A" folds onto field a, which stays in the record as null.
  r.ClearObject(u"A");
  EXPECT_TRUE(r.isNull(u"a"));
  EXPECT_EQ(r.Count(), 1);

  TRtcArray a;
  a.setAsInteger(0, 1);
  a.NewRecord(1);
  // NewRecord(1) made the record the last element, so clearing it removes it. Clearing element 0,
  // now the last, then empties the array.
  a.ClearObject(1);
  EXPECT_EQ(a.Count(), 1);
  a.ClearObject(0);
  EXPECT_EQ(a.Count(), 0);
}

}  // namespace
}  // namespace vesk95
