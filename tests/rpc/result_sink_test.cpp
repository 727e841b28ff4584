// Tests of the result sink: the frame of a result's code (threshold, the
// 2-byte saving rule, a dataset streamed in pieces or compressed as its rows
// come, alone in the body or after another result), a nested call's dataset
// kept as its raw code, and the function group, which hands the framing sink
// to the request's own call only and decodes raw codes wherever a nested
// call's result sits in the outer call's parameters.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rpc/function_group.h"
#include "rpc/result_sink.h"
#include "values/raw_dataset.h"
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

// Streams code into sink as select does: a head of 12 bytes, then the rows in
// pieces of 97 bytes, to the row sink when the sink gives one.
void Stream(TRtcResultSink& sink, const std::string& code) {
  const std::size_t headSize = std::min<std::size_t>(code.size(), 12);
  TRtcResultSink::TRowSink rowSink = sink.RowSink();
  std::vector<std::string> rows;
  for (std::size_t at = headSize; at < code.size(); at += 97) {
    const std::string piece = code.substr(at, 97);
    if (rowSink)
      rowSink(piece);
    else
      rows.push_back(piece);
  }
  sink.FinishDataSet(code.substr(0, headSize), std::move(rows));
}

std::string CodeFrame(const std::string& code, TRtcCompressLevel level, std::string out = {}) {
  TRtcResultSink sink(out, level);
  sink.WriteCode(code);
  EXPECT_TRUE(sink.Written());
  return out;
}

std::string StreamedFrame(const std::string& code, TRtcCompressLevel level, std::size_t chunk, std::string out = {}) {
  TRtcResultSink sink(out, level, chunk);
  Stream(sink, code);
  EXPECT_TRUE(sink.Written());
  return out;
}

struct TSample {
  const char* what;
  std::string code;
  bool pays;  // compressing it pays, also in chunks of 1000 bytes
};

std::vector<TSample> Samples() {
  return {{"empty", CodeOf(*Sample(0)), false},
          {"below the threshold", CodeOf(*Sample(3)), false},
          {"compressible", CodeOf(*Sample(2000)), true},
          {"incompressible", CodeOf(*Sample(2, true)), false}};
}

TEST(ResultSink, CodeFrameFollowsThresholdAndSavingRule) {
  for (const TSample& s : Samples()) {
    for (TRtcCompressLevel level : {cNone, cFast, cDefault, cMax}) {
      SCOPED_TRACE(std::string(s.what) + ", level " + std::to_string(level));
      const std::string frame = CodeFrame(s.code, level);
      if (level == cNone || !s.pays) {
        EXPECT_EQ(frame, s.code);
      } else {
        ASSERT_GE(s.code.size(), kCompressThreshold);
        EXPECT_LT(frame.size(), s.code.size());
        ASSERT_EQ(frame.back(), '\0');
        EXPECT_EQ(ZDecompress(std::string_view(frame).substr(0, frame.size() - 1)), s.code);
      }
      EXPECT_EQ(CodeFrame(s.code, level, "prefix"), "prefix" + frame);
    }
  }
}

// Streamed, a dataset's frame is a stream of its code when that is at least 2
// bytes shorter, else the code as it is (also when only the small chunks make
// it longer); a result too small to have compressed rows yet, and every
// result at cNone, frames as its code does.
TEST(ResultSink, StreamedDataSetFramesItsCode) {
  for (const TSample& s : Samples()) {
    for (TRtcCompressLevel level : {cNone, cFast, cDefault, cMax}) {
      for (std::size_t chunk : {kDeflateChunkSize, std::size_t{1000}, std::size_t{40}}) {
        SCOPED_TRACE(std::string(s.what) + ", level " + std::to_string(level) + ", chunks of " +
                     std::to_string(chunk));
        const std::string frame = StreamedFrame(s.code, level, chunk);
        if (level == cNone || s.code.size() < chunk) {
          EXPECT_EQ(frame, CodeFrame(s.code, level));
        }
        if (frame == s.code) {
          EXPECT_FALSE(level != cNone && s.pays && chunk >= 1000);
        } else {
          EXPECT_GE(s.code.size(), kCompressThreshold);
          EXPECT_LT(frame.size(), s.code.size());
          ASSERT_EQ(frame.back(), '\0');
          EXPECT_EQ(ZDecompress(std::string_view(frame).substr(0, frame.size() - 1)), s.code);
        }
        EXPECT_EQ(StreamedFrame(s.code, level, chunk, "prefix"), "prefix" + frame);
      }
    }
  }
}

// A nested call's dataset stays a value: its raw code, which containers write
// as it is and a copy keeps.
TEST(ResultSink, NestedSinkKeepsTheRawCode) {
  for (const TSample& s : Samples()) {
    SCOPED_TRACE(s.what);
    TRtcValue result;
    TRtcResultSink sink(result);
    EXPECT_FALSE(sink.RowSink()) << "a nested result is not compressed";
    Stream(sink, s.code);
    EXPECT_FALSE(sink.Written());
    auto* raw = dynamic_cast<TRtcRawDataSet*>(result.GetObject());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->Code(), s.code);
    EXPECT_EQ(result.isType(), rtc_DataSet);
    EXPECT_EQ(CodeOf(result), s.code);
    EXPECT_EQ(CodeOf(*raw->copyOf()), s.code);
    EXPECT_EQ(CodeOf(*raw->Decode()), s.code);
    TRtcRecord plain, holding;
    plain.SetObject(u"ds", TRtcValueObject::ObjectFromCode(s.code));
    holding.SetObject(u"ds", raw->copyOf());
    EXPECT_EQ(CodeOf(holding), CodeOf(plain));
  }
}

// The framing sink goes to the request's own call only: a call nested in its
// parameters, or in a record, streams into a nested sink.
TEST(ResultSink, GroupHandsTheFramingSinkToTheRequestsCall) {
  const std::string code = CodeOf(*Sample(900));
  TRtcHttpServer server;
  TRtcConnection conn{server, false};
  TRtcFunctionGroup group;
  TRtcFunction inner, outer;
  inner.setFunctionName(u"inner");
  inner.OnExecuteInto = [&](TRtcConnection&, TRtcFunctionInfo&, TRtcResultSink& r) { Stream(r, code); };
  outer.setFunctionName(u"outer");
  outer.OnExecute = [](TRtcConnection&, TRtcFunctionInfo& p, TRtcValue& r) {
    r.setAsInteger(p.asDataSet(u"DS")->RowCount());
  };
  inner.setGroup(&group);
  outer.setGroup(&group);
  const auto call = [](const char16_t* name) {
    auto f = std::make_unique<TRtcFunctionInfo>();
    f->setFunctionName(name);
    return f;
  };

  {  // The request's call itself.
    std::string out;
    TRtcResultSink sink(out, cDefault);
    TRtcValue holder;
    holder.SetObject(call(u"inner"));
    EXPECT_EQ(group.ExecuteData(conn, &holder, false, nullptr, &sink), nullptr);
    EXPECT_TRUE(sink.Written());
    EXPECT_EQ(out, StreamedFrame(code, cDefault, kDeflateChunkSize));
  }
  {  // Nested in the parameters: the outer function reads a dataset.
    std::string out;
    TRtcResultSink sink(out, cDefault);
    TRtcValue holder;
    auto f = call(u"outer");
    f->SetObject(u"DS", call(u"inner"));
    holder.SetObject(std::move(f));
    EXPECT_EQ(group.ExecuteData(conn, &holder, false, nullptr, &sink), nullptr);
    EXPECT_FALSE(sink.Written());
    EXPECT_EQ(holder.asInteger(), 900);
  }
  {  // In a record: the record is written with the dataset's code.
    std::string out;
    TRtcResultSink sink(out, cDefault);
    TRtcValue holder;
    holder.NewRecord()->SetObject(u"a", call(u"inner"));
    EXPECT_EQ(group.ExecuteData(conn, &holder, false, nullptr, &sink), nullptr);
    EXPECT_FALSE(sink.Written());
    TRtcRecord expected;
    expected.SetObject(u"a", TRtcValueObject::ObjectFromCode(code));
    EXPECT_EQ(CodeOf(holder), CodeOf(expected));
  }
}

// The inner results a function can give with raw dataset codes in them: one
// alone (select), a record of them (multi_select), and deeper: in arrays,
// records and a plain dataset's field.
std::unique_ptr<TRtcValueObject> InnerResult(int shape) {
  const std::string small = CodeOf(*Sample(7));
  const std::string large = CodeOf(*Sample(900));
  switch (shape) {
    case 0: return std::make_unique<TRtcRawDataSet>(large);
    case 1: {
      auto rec = std::make_unique<TRtcRecord>();
      rec->SetObject(u"ds1", std::make_unique<TRtcRawDataSet>(small));
      rec->SetObject(u"ds2", std::make_unique<TRtcRawDataSet>(large));
      rec->SetObject(u"ds5", std::make_unique<TRtcRawDataSet>(CodeOf(*Sample(0))));
      return rec;
    }
    case 2: {
      auto arr = std::make_unique<TRtcArray>();
      arr->NewRecord(0)->NewArray(u"inner")->SetObject(1, std::make_unique<TRtcRawDataSet>(large));
      arr->SetObject(1, std::make_unique<TRtcRawDataSet>(small));
      return arr;
    }
    default: {
      auto ds = Sample(3);
      ds->setRow(1);
      ds->SetObject(u"SUB", std::make_unique<TRtcRawDataSet>(small));
      return ds;
    }
  }
}

// The outer function reads its parameter P as a value and as text: both are
// what they are when P holds the inner call's answer as a client decodes it,
// for each inner result, with the call as P itself and deeper in P.
TEST(ResultSink, NestedResultsReadAsTheirAnswersDecode) {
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
