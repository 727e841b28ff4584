// Tests of the dataset result that carries its finished code: its frames equal
// AppendResultFrame's for every level and size, containers write its code, and
// read as a value (unpacked, copied, a nested call's result wherever it sits
// in the outer call's parameters or in the inner result) it is the dataset its
// code describes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rpc/encoded_result.h"
#include "rpc/function_group.h"
#include "values/value_test_support.h"

namespace vesk95 {
namespace {

// A dataset of n rows; noisy adds a blob of random bytes per row, which
// compression does not shrink.
std::unique_ptr<TRtcDataSet> Sample(int n, bool noisy = false) {
  auto ds = std::make_unique<TRtcDataSet>();
  ds->SetField(u"ID", ft_Integer);
  ds->SetField(u"NAME", ft_WideString, 20);
  std::mt19937 gen(7);
  for (int i = 0; i < n; ++i) {
    ds->Append();
    ds->setAsInteger(u"ID", i);
    if (i % 3) ds->setAsText(u"NAME", u"Tài sản " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    if (noisy) {
      auto& bytes = ds->NewByteStream(u"RAW")->Bytes();
      for (int k = 0; k < 300; ++k) bytes.push_back(static_cast<std::uint8_t>(gen()));
    }
  }
  return ds;
}

std::string CodeOf(const TRtcValueObject& v) {
  std::string out;
  v.to_Code(out);
  return out;
}

// The code in pieces as the encoder hands them over: a head and chunks.
std::unique_ptr<TRtcEncodedDataSet> Composed(const std::string& code, TRtcCompressLevel level) {
  const std::size_t headSize = std::min<std::size_t>(code.size(), 12);
  std::vector<std::string> rows;
  for (std::size_t at = headSize; at < code.size(); at += 97) rows.push_back(code.substr(at, 97));
  return TRtcEncodedDataSet::Compose(code.substr(0, headSize), std::move(rows), level);
}

TEST(EncodedDataSet, FramesEqualTheFramesOfTheCode) {
  const TRtcCompressLevel levels[] = {cNone, cFast, cDefault, cMax};
  struct Sized {
    const char* what;
    std::unique_ptr<TRtcDataSet> ds;
  };
  Sized samples[] = {{"empty", Sample(0)},
                     {"below the threshold", Sample(3)},
                     {"compressible", Sample(2000)},
                     {"incompressible", Sample(2, true)}};
  for (const Sized& s : samples) {
    const std::string code = CodeOf(*s.ds);
    if (std::string(s.what) == "incompressible") {
      std::string frame;
      AppendResultFrame(frame, code, cMax);
      ASSERT_EQ(frame, code) << "the sample must not gain from compression";
      ASSERT_GE(code.size(), kCompressThreshold);
    }
    for (TRtcCompressLevel kept : levels) {
      const auto encoded = Composed(code, kept);
      EXPECT_EQ(encoded->CodeSize(), code.size());
      for (TRtcCompressLevel sent : levels) {
        SCOPED_TRACE(std::string(s.what) + ", kept for " + std::to_string(kept) + ", sent at " + std::to_string(sent));
        std::string expected = "prefix", frame = "prefix";
        AppendResultFrame(expected, code, sent);
        ASSERT_TRUE(encoded->AppendFrame(frame, sent));
        EXPECT_EQ(frame, expected);
        // A dropped result's frame, first in the body and after another.
        std::string alone, first;
        AppendResultFrame(first, code, sent);
        ASSERT_TRUE(Composed(code, kept)->MoveFrameInto(alone, sent));
        EXPECT_EQ(alone, first);
        frame = "prefix";
        ASSERT_TRUE(Composed(code, kept)->MoveFrameInto(frame, sent));
        EXPECT_EQ(frame, expected);
      }
      // Written as a value it is its code, alone or inside a container.
      EXPECT_EQ(CodeOf(*encoded), code);
      TRtcRecord plain, holding;
      plain.SetObject(u"ds", s.ds->copyOf());
      holding.SetObject(u"ds", Composed(code, kept));
      EXPECT_EQ(CodeOf(holding), CodeOf(plain));
    }
  }
  // Compressed, only the stream is kept.
  const std::string large = CodeOf(*Sample(2000));
  const auto packed = Composed(large, cDefault);
  EXPECT_LT(packed->KeptSize(), large.size() / 2);
}

// The code with its rows compressed as they come, in chunks of chunk bytes,
// and the head joined at the end.
std::unique_ptr<TRtcEncodedDataSet> Streamed(const std::string& code, TRtcCompressLevel level, std::size_t chunk) {
  const std::size_t headSize = std::min<std::size_t>(code.size(), 12);
  TDeflateBlocks rows(ZlibLevel(level), chunk);
  for (std::size_t at = headSize; at < code.size(); at += 97) rows.Write(std::string_view(code).substr(at, 97));
  return TRtcEncodedDataSet::ComposeCompressed(code.substr(0, headSize), rows, level);
}

// Rows compressed as they come: the frame at the kept level is a stream of the
// code when that is at least 2 bytes shorter, else the code as it is (also
// when only the small chunks make it longer); at other levels the frames are
// AppendResultFrame's.
TEST(EncodedDataSet, RowsCompressedAsTheyComeFrameTheirCode) {
  struct Sized {
    const char* what;
    std::unique_ptr<TRtcDataSet> ds;
    bool pays;  // with chunks of 1000 bytes or more
  };
  Sized samples[] = {{"empty", Sample(0), false},
                     {"below the threshold", Sample(3), false},
                     {"compressible", Sample(2000), true},
                     {"incompressible", Sample(2, true), false}};
  for (const Sized& s : samples) {
    const std::string code = CodeOf(*s.ds);
    for (TRtcCompressLevel kept : {cFast, cDefault, cMax}) {
      for (std::size_t chunk : {kDeflateChunkSize, std::size_t{1000}, std::size_t{40}}) {
        SCOPED_TRACE(std::string(s.what) + ", kept for " + std::to_string(kept) + ", chunks of " +
                     std::to_string(chunk));
        const auto encoded = Streamed(code, kept, chunk);
        EXPECT_EQ(encoded->CodeSize(), code.size());
        EXPECT_EQ(CodeOf(*encoded), code);
        std::string frame;
        ASSERT_TRUE(encoded->AppendFrame(frame, kept));
        std::string moved;
        ASSERT_TRUE(Streamed(code, kept, chunk)->MoveFrameInto(moved, kept));
        EXPECT_EQ(moved, frame);
        if (frame == code) {
          EXPECT_FALSE(s.pays && chunk >= 1000);
        } else {
          EXPECT_GE(code.size(), kCompressThreshold);
          EXPECT_LE(frame.size() + 1, code.size());
          ASSERT_EQ(frame.back(), '\0');
          EXPECT_EQ(ZDecompress(std::string_view(frame).substr(0, frame.size() - 1)), code);
        }
        for (TRtcCompressLevel sent : {cNone, cFast, cDefault, cMax}) {
          if (sent == kept) continue;
          std::string expected;
          frame.clear();
          AppendResultFrame(expected, code, sent);
          ASSERT_TRUE(encoded->AppendFrame(frame, sent));
          EXPECT_EQ(frame, expected) << "sent at " << sent;
        }
      }
    }
  }
}

TEST(EncodedDataSet, ReadAsAValueItIsTheDatasetOfItsCode) {
  const auto ds = Sample(40);
  const std::string code = CodeOf(*ds);

  const auto copied = Composed(code, cDefault)->copyOf();
  EXPECT_EQ(CodeOf(*copied), code);

  auto unpacked = Composed(code, cDefault);
  unpacked->Unpack();
  EXPECT_EQ(unpacked->RowCount(), 40);
  unpacked->setRow(5);
  EXPECT_EQ(unpacked->asText(u"NAME"), u"Tài sản F");
  EXPECT_EQ(CodeOf(*unpacked), code);
  std::string frame;
  EXPECT_FALSE(unpacked->AppendFrame(frame, cDefault));

  // A nested call's result becomes the outer call's parameter as a dataset.
  TRtcHttpServer server;
  TRtcConnection conn{server, false};
  TRtcFunctionGroup group;
  TRtcFunction inner, outer;
  inner.setFunctionName(u"inner");
  inner.OnExecute = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcValue& r) { r.SetObject(Composed(code, cFast)); };
  outer.setFunctionName(u"outer");
  outer.OnExecute = [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
    r.setAsInteger(p.asDataSet(u"DS")->RowCount());
  };
  inner.setGroup(&group);
  outer.setGroup(&group);
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(u"outer");
  call->NewFunction(u"DS", u"inner");
  auto holder = std::make_unique<TRtcValue>();
  holder->SetObject(std::move(call));
  EXPECT_EQ(group.ExecuteData(conn, holder.get()), nullptr);
  EXPECT_EQ(holder->asInteger(), 40);
}

// The inner results a function can give with encoded datasets in them: one
// alone (select), a record of them (multi_select), and deeper: in arrays,
// records and a plain dataset's field.
std::unique_ptr<TRtcValueObject> InnerResult(int shape) {
  const std::string small = CodeOf(*Sample(7));
  const std::string large = CodeOf(*Sample(900));
  switch (shape) {
    case 0: return Streamed(large, cFast, 4096);
    case 1: {
      auto rec = std::make_unique<TRtcRecord>();
      rec->SetObject(u"ds1", Composed(small, cNone));
      rec->SetObject(u"ds2", Composed(large, cNone));
      rec->SetObject(u"ds5", Composed(CodeOf(*Sample(0)), cNone));
      return rec;
    }
    case 2: {
      auto arr = std::make_unique<TRtcArray>();
      arr->NewRecord(0)->NewArray(u"inner")->SetObject(1, Composed(large, cDefault));
      arr->SetObject(1, Composed(small, cNone));
      return arr;
    }
    default: {
      auto ds = Sample(3);
      ds->setRow(1);
      ds->SetObject(u"SUB", Composed(small, cNone));
      return ds;
    }
  }
}

// The outer function reads its parameter P as a value and as text: both are
// what they are when P holds the inner call's answer as a client decodes it,
// for each inner result, with the call as P itself and deeper in P.
TEST(EncodedDataSet, NestedResultsReadAsTheirAnswersDecode) {
  TRtcHttpServer server;
  TRtcConnection conn{server, false};
  TRtcFunctionGroup group;
  TRtcFunction inner, outer;
  int shape = 0;
  inner.setFunctionName(u"inner");
  inner.OnExecute = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcValue& r) { r.SetObject(InnerResult(shape)); };
  outer.setFunctionName(u"outer");
  outer.OnExecute = [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
    TRtcRecord& seen = *r.NewRecord();
    seen.SetObject(u"value", PlainView(p.GetObject(u"P")));
    seen.setAsText(u"text", p.asText(u"P"));
  };
  inner.setGroup(&group);
  outer.setGroup(&group);

  // Puts v as P: itself, in an array, in a record in an array.
  const auto place = [](TRtcRecord& where, int depth, std::unique_ptr<TRtcValueObject> v) {
    if (depth == 0)
      where.SetObject(u"P", std::move(v));
    else if (depth == 1)
      where.NewArray(u"P")->SetObject(0, std::move(v));
    else
      where.NewArray(u"P")->NewRecord(0)->SetObject(u"x", std::move(v));
  };
  for (shape = 0; shape < 4; ++shape) {
    for (int depth = 0; depth < 3; ++depth) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", depth " + std::to_string(depth));
      TRtcRecord expected;
      place(expected, depth, TRtcValueObject::ObjectFromCode(CodeOf(*InnerResult(shape))));
      ASSERT_EQ(CodeOf(*PlainView(expected.GetObject(u"P"))), CodeOf(*expected.GetObject(u"P")));

      auto call = std::make_unique<TRtcFunctionInfo>();
      call->setFunctionName(u"outer");
      auto innerCall = std::make_unique<TRtcFunctionInfo>();
      innerCall->setFunctionName(u"inner");
      place(*call, depth, std::move(innerCall));
      auto holder = std::make_unique<TRtcValue>();
      holder->SetObject(std::move(call));
      EXPECT_EQ(group.ExecuteData(conn, holder.get()), nullptr);
      ASSERT_EQ(holder->isType(), rtc_Record);
      TRtcRecord& seen = *holder->asRecord();
      EXPECT_EQ(CodeOf(*seen.GetObject(u"value")), CodeOf(*PlainView(expected.GetObject(u"P"))));
      EXPECT_EQ(seen.asText(u"text"), expected.asText(u"P"));
    }
  }
}

}  // namespace
}  // namespace vesk95
