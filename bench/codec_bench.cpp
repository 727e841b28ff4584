// The native encoding against a fast JSON library on the same table: a dataset
// of 10,000 rows and 8 mixed columns (Integer, LargeInt, Vietnamese text,
// Currency, DateTime, Float, Boolean, and a text column null in half the rows).
// Native: encode the dataset to wire bytes, decode the bytes into a new value
// tree. JSON: write the same rows (UTF-16 texts transcoded to UTF-8) with
// RapidJSON's Writer, parse them into a RapidJSON Document with UTF-16 strings.
// Target: native encode + decode <= 0.8 x JSON write + parse.
// Beside it: the native decode against simdjson's DOM parse of the same JSON
// (one parser reused, as that library is meant to be used; its strings stay
// UTF-8, where the native decode and RapidJSON's Document give UTF-16).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "values/dataset.h"
#include "values/value.h"

namespace {

using namespace vesk95;

constexpr int kRows = 10000;

struct Row {
  std::int32_t id;
  std::int64_t big;
  std::u16string name;
  Currency price;
  TDateTime when;
  double rate;
  bool flag;
  bool hasNote;
  std::u16string note;
};

const char16_t* const kWords[] = {u"Trường", u"Sa", u"Hoàng", u"Đà", u"Nẵng", u"nhà", u"đất", u"ô tô",
                                  u"tài sản", u"Quận", u"Huyện", u"Phường", u"số", u"đường", u"Lê Lợi",
                                  u"Nguyễn Huệ", u"Thành phố", u"Hồ Chí Minh", u"Hà Nội", u"kho"};

std::u16string Words(std::mt19937& rng, int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += u' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(95);
    std::vector<Row> v;
    v.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      Row r;
      r.id = i + 1;
      r.big = static_cast<std::int64_t>(rng()) * 1000003 + i;
      r.name = Words(rng, 3 + static_cast<int>(rng() % 4));
      r.price = Currency{static_cast<std::int64_t>(rng() % 100000000) * 100};
      r.when = 40000 + static_cast<int>(rng() % 8000) + static_cast<int>(rng() % 86400000) / 86400000.0;
      r.rate = static_cast<double>(rng() % 1000000) / 997.0;
      r.flag = rng() % 2 == 0;
      r.hasNote = i % 2 == 0;
      if (r.hasNote) r.note = Words(rng, 2);
      v.push_back(std::move(r));
    }
    return v;
  }();
  return rows;
}

const char16_t* const kNames[] = {u"ID", u"SO_LON", u"TEN_TAI_SAN", u"GIA", u"NGAY", u"TY_LE", u"CON_DUNG", u"GHI_CHU"};

std::unique_ptr<TRtcDataSet> BuildDataSet() {
  auto ds = std::make_unique<TRtcDataSet>();
  const TRtcFieldTypes types[] = {ft_Integer, ft_Largeint, ft_WideString, ft_Currency,
                                  ft_DateTime, ft_Float,   ft_Boolean,    ft_WideString};
  for (int f = 0; f < 8; ++f) ds->SetField(kNames[f], types[f], f == 2 || f == 7 ? 200 : 0, f == 0);
  for (const Row& r : Rows()) {
    ds->Append();
    ds->setAsInteger(kNames[0], r.id);
    ds->setAsLargeInt(kNames[1], r.big);
    ds->setAsText(kNames[2], r.name);
    ds->setAsCurrency(kNames[3], r.price);
    ds->setAsDateTime(kNames[4], r.when);
    ds->setAsFloat(kNames[5], r.rate);
    ds->setAsBoolean(kNames[6], r.flag);
    if (r.hasNote) ds->setAsText(kNames[7], r.note);
  }
  return ds;
}

const TRtcDataSet& DataSet() {
  static const std::unique_ptr<TRtcDataSet> ds = BuildDataSet();
  return *ds;
}

const RtcByteArray& NativeCode() {
  static const RtcByteArray code = [] {
    RtcByteArray c = DataSet().toCodeEx();
    // Sanity: the code reads back to the same code.
    auto back = TRtcValue::FromCode(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
    if (back->asCodeEx() != c) throw std::runtime_error("native round trip broken");
    return c;
  }();
  return code;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF16<char16_t>, rapidjson::UTF8<>>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;

// rowObjects false: field definitions once, then each row as an array (the
// shape of the native dataset code). true: each row as an object keyed by the
// field names, the common JSON shape of a table (reported beside, for scale).
void WriteJson(rapidjson::StringBuffer& buf, bool rowObjects = false) {
  JsonWriter w(buf);
  w.StartObject();
  w.Key(u"fields");
  w.StartArray();
  const char16_t* const tags[] = {u"I", u"L", u"W", u"C", u"D", u"F", u"B", u"W"};
  for (int f = 0; f < 8; ++f) {
    w.StartObject();
    w.Key(u"name");
    w.String(kNames[f]);
    w.Key(u"type");
    w.String(tags[f]);
    w.Key(u"size");
    w.Int(f == 2 || f == 7 ? 200 : 0);
    w.Key(u"required");
    w.Bool(f == 0);
    w.EndObject();
  }
  w.EndArray();
  w.Key(u"rows");
  w.StartArray();
  for (const Row& r : Rows()) {
    auto key = [&](int f) {
      if (rowObjects) w.Key(kNames[f]);
    };
    if (rowObjects) w.StartObject(); else w.StartArray();
    key(0);
    w.Int(r.id);
    key(1);
    w.Int64(r.big);
    key(2);
    w.String(r.name.data(), static_cast<rapidjson::SizeType>(r.name.size()));
    key(3);
    w.Double(static_cast<double>(r.price.raw) / 10000.0);
    key(4);
    w.Double(r.when);
    key(5);
    w.Double(r.rate);
    key(6);
    w.Bool(r.flag);
    key(7);
    if (r.hasNote)
      w.String(r.note.data(), static_cast<rapidjson::SizeType>(r.note.size()));
    else
      w.Null();
    if (rowObjects) w.EndObject(); else w.EndArray();
  }
  w.EndArray();
  w.EndObject();
}

const std::string& JsonText(bool rowObjects) {
  static const std::string texts[2] = {[] {
                                          rapidjson::StringBuffer buf;
                                          WriteJson(buf, false);
                                          return std::string(buf.GetString(), buf.GetSize());
                                        }(),
                                        [] {
                                          rapidjson::StringBuffer buf;
                                          WriteJson(buf, true);
                                          return std::string(buf.GetString(), buf.GetSize());
                                        }()};
  return texts[rowObjects ? 1 : 0];
}

void BM_NativeEncode(benchmark::State& state) {
  const TRtcDataSet& ds = DataSet();
  std::size_t bytes = 0;
  for (auto _ : state) {
    RtcByteArray code = ds.toCodeEx();
    bytes = code.size();
    benchmark::DoNotOptimize(code.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["code_bytes"] = static_cast<double>(bytes);
}

void BM_NativeDecode(benchmark::State& state) {
  const RtcByteArray& code = NativeCode();
  const std::string_view text(reinterpret_cast<const char*>(code.data()), code.size());
  for (auto _ : state) {
    std::unique_ptr<TRtcValue> v = TRtcValue::FromCode(text);
    benchmark::DoNotOptimize(v.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}

void BM_JsonWrite(benchmark::State& state) {
  const bool rowObjects = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    WriteJson(buf, rowObjects);
    bytes = buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = JsonText(state.range(0) != 0);
  for (auto _ : state) {
    JsonDocument doc;
    doc.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("JSON parse error");
    benchmark::DoNotOptimize(&doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SimdJsonParse(benchmark::State& state) {
  const simdjson::padded_string text(JsonText(false));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_NativeEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite)->Arg(0)->Arg(1)->ArgName("row_objects")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Arg(0)->Arg(1)->ArgName("row_objects")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdJsonParse)->Unit(benchmark::kMillisecond);

// The console output plus the ratio of the two sums at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) FTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Summary() const {
    auto at = [this](const char* n) {
      auto it = FTimes.find(n);
      return it == FTimes.end() ? 0.0 : it->second;
    };
    const double native = at("BM_NativeEncode") + at("BM_NativeDecode");
    const double json = at("BM_JsonWrite/row_objects:0") + at("BM_JsonParse/row_objects:0");
    const double jsonObjects = at("BM_JsonWrite/row_objects:1") + at("BM_JsonParse/row_objects:1");
    if (native > 0 && json > 0)
      std::printf("CPU time: native encode+decode %.3f ms, JSON write+parse %.3f ms, ratio %.2f (target <= 0.80)\n",
                  native, json, native / json);
    if (native > 0 && jsonObjects > 0)
      std::printf("          JSON with rows as objects: write+parse %.3f ms, ratio %.2f\n", jsonObjects,
                  native / jsonObjects);
    const double decode = at("BM_NativeDecode"), simd = at("BM_SimdJsonParse");
    if (decode > 0 && simd > 0)
      std::printf("          native decode %.3f ms, simdjson DOM parse of the JSON %.3f ms, ratio %.2f\n", decode, simd,
                  decode / simd);
  }

private:
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  // glibc moves its mmap and trim thresholds after each large free, which makes
  // a benchmark's figures depend on the ones run before it; pin them for all.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
