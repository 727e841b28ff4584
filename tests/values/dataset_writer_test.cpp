// The dataset writer: rows written first and the head after them give the
// code a dataset value writes, and a text given as UTF-8 is written as the
// text value it reads as, clean or not.
#include "values/dataset_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "values/dataset.h"
#include "values/value.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

TEST(DataSetWriter, HeadWrittenAfterTheRowsGivesTheDataSetsCode) {
  TRtcDataSet fields;
  fields.SetField(u"ID", ft_Integer, 0, true);
  fields.SetField(u"T\u00ean", ft_WideString, 20, false);

  TRtcHugeString nested;
  code::WriteObject(nested, TRtcValue::FromCode(std::string("AR=1;L=5;"))->GetObject());

  TRtcHugeString rows;
  code::TDataSetWriter writer(rows);
  writer.StartRow(2);
  writer.Integer(7);
  writer.TextUtf8("Tr\xc6\xb0\xe1\xbb\x9dng");
  writer.NullRow();
  writer.StartRow(1);
  writer.RawValue(nested.Bytes());
  EXPECT_EQ(writer.Rows(), 3u);

  TRtcHugeString head;
  code::TDataSetWriter(head).Head(fields, writer.Rows());
  const std::string code = std::string(head.Bytes()) + std::string(rows.Bytes());
  EXPECT_EQ(code,
            "DS=2;ID:I,0,T;T\xc3\xaan:W,20,F;ROWS=3;"
            "AR=2;I=7;T=9\"Tr\xc6\xb0\xe1\xbb\x9dng\";X=;AR=1;AR=1;L=5;");

  // The value writer gives the same bytes for the dataset the code reads as.
  std::string again;
  TRtcValue::FromCode(code)->GetObject()->to_Code(again);
  EXPECT_EQ(again, code);
}

TEST(DataSetWriter, TextGivenAsUtf8IsWrittenAsTheTextItReadsAs) {
  const std::string cases[] = {
      "",
      "plain ascii, longer than one word",
      "Tr\xc6\xb0\xe1\xbb\x9dng \xf0\x9f\x98\x80",  // two, three and four bytes
      "cut \xe1\xbb",                               // a sequence cut short
      "\xc0\xaf",                                   // overlong
      "\xed\xa0\x80",                               // a surrogate
      "\xf4\x90\x80\x80",                           // past U+10FFFF
      "a\xff" "b\x80",                              // bytes that start nothing
  };
  for (const std::string& utf8 : cases) {
    SCOPED_TRACE(utf8);
    TRtcHugeString written, expected;
    code::TDataSetWriter(written).TextUtf8(utf8);
    code::PutCountedUtf8(expected, "T", Utf8ToUtf16(utf8));
    EXPECT_EQ(written.Bytes(), expected.Bytes());
  }
}

}  // namespace
}  // namespace vesk95
