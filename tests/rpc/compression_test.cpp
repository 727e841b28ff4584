// Tests of the compression framing and its zlib streams. Every stream we write
// is read back by zlib's own inflate, and our inflate reads streams written by
// zlib's compress2: the 256-byte threshold, the 2-byte saving rule, levels,
// pieces joined into one stream, truncated streams, bytes after a stream, the
// size limit and request bodies that are not zlib streams.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

#include "rpc/compression.h"
#include "rpc/result_sink.h"

namespace vesk95 {
namespace {

std::string Compressible(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "RE=3;name:T=5;hello;";
  s.resize(n);
  return s;
}

// Appends the frame of a result's code to out, as the server module does.
void AppendResultFrame(std::string& out, std::string_view code, TRtcCompressLevel level) {
  TRtcResultSink(out, level).WriteCode(code);
}

std::string Random(std::size_t n, unsigned seed = 42) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Rows of a result: repeats at every distance, numbers that change, runs and
// stretches of noise, so the compressor picks different kinds of blocks.
std::string Rows(std::size_t n) {
  std::mt19937 gen(7);
  std::string s;
  for (int row = 0; s.size() < n; ++row) {
    s += "I=" + std::to_string(row) + ";W=Tài sản số " + std::to_string(gen() % 5000) + ";F=" +
         std::to_string(gen() / 7.0) + ";";
    if (row % 500 == 0) s += std::string(gen() % 3000, 'x');
    if (row % 700 == 0) s += Random(gen() % 5000, row);
  }
  s.resize(n);
  return s;
}

// The bytes of one zlib stream as zlib's own inflate reads them; fails when
// the stream is broken, not complete or followed by other bytes.
std::string ZlibInflate(const std::string& packed, std::size_t size) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string ZlibCompress(const std::string& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), level),
            Z_OK);
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  std::string data;
};

// Sizes around the threshold and the chunk the writer compresses at a time
// (512 KiB), an empty input and one byte.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"empty", ""},
      {"one byte", "I"},
      {"compressible 256", Compressible(256)},
      {"rows below the small-body size", Rows(1023)},
      {"rows at the small-body size", Rows(1024)},
      {"random 70000", Random(70000)},
      {"rows one chunk less one", Rows((512u << 10) - 1)},
      {"rows one chunk", Rows(512u << 10)},
      {"rows one chunk and one", Rows((512u << 10) + 1)},
      {"rows 3 chunks and a bit", Rows((3 * 512u << 10) + 4099)},
      {"compressible then random", Compressible(600000) + Random(600000) + Compressible(5)},
  };
  return inputs;
}

TEST(CompressionWriter, EveryLevelAndPieceSizeMakesOneStreamZlibReads) {
  for (TRtcCompressLevel level : {cFast, cDefault, cMax}) {
    for (const Input& in : Inputs()) {
      for (std::size_t piece : {std::size_t{1} << 24, std::size_t{524289}, std::size_t{65536}, std::size_t{4099},
                                std::size_t{7}}) {
        if (piece < 4099 && in.data.size() > 100000 && level != cDefault) continue;  // keeps the run short
        SCOPED_TRACE(testing::Message() << in.name << ", level " << level << ", pieces of " << piece);
        TDeflateWriter writer(ZlibLevel(level));
        for (std::size_t at = 0; at < in.data.size(); at += piece)
          writer.Write(std::string_view(in.data).substr(at, piece));
        writer.Write({});
        EXPECT_EQ(writer.InputSize(), in.data.size());
        const std::string packed = writer.Finish();
        EXPECT_TRUE(ZlibInflate(packed, in.data.size()) == in.data);
      }
    }
  }
}

TEST(CompressionWriter, WholeBufferEntryPointsWriteStreamsZlibReads) {
  for (TRtcCompressLevel level : {cFast, cDefault, cMax}) {
    for (const Input& in : Inputs()) {
      SCOPED_TRACE(testing::Message() << in.name << ", level " << level);
      EXPECT_TRUE(ZlibInflate(ZCompress(in.data, ZlibLevel(level)), in.data.size()) == in.data);
      std::string frame = "prefix";
      AppendResultFrame(frame, in.data, level);
      if (frame.size() > 6 && frame.back() == '\0' && in.data.size() >= kCompressThreshold) {
        EXPECT_TRUE(ZlibInflate(frame.substr(6, frame.size() - 7), in.data.size()) == in.data);
      } else {
        EXPECT_EQ(frame.substr(6), in.data);
      }
    }
  }
}

// Each thread keeps its own compressors: calls that change level from one to
// the next, on several threads at once, each get the stream of their own data.
TEST(CompressionWriter, KeptCompressorsFollowEachCallsLevel) {
  std::vector<std::thread> threads;
  std::vector<int> bad(3, 0);
  for (std::size_t t = 0; t < bad.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::string data = Rows(300 + 97 * static_cast<std::size_t>(i) + t);
        const TRtcCompressLevel level = static_cast<TRtcCompressLevel>(1 + (i + static_cast<int>(t)) % 3);
        if (ZDecompress(ZCompress(data, ZlibLevel(level))) != data) ++bad[t];
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(3, 0));
}

// Large buffers share one helper thread for their first halves: callers at
// the same time each get their own complete stream, whether they found the
// helper free or compressed alone.
TEST(CompressionWriter, LargeBuffersCompressedAtTheSameTime) {
  const std::string data = Rows(1500000);
  std::vector<std::string> packed(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < packed.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) packed[t] = ZCompress(std::string_view(data).substr(t), ZlibLevel(cFast));
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < packed.size(); ++t) EXPECT_TRUE(ZlibInflate(packed[t], data.size() - t) == data.substr(t)) << t;
}

// Fast, default and best: each level at least as small as the faster one, the
// default within a tenth of zlib's level 6 on result-like data.
TEST(CompressionWriter, LevelsGoFromFastToBest) {
  const std::string data = Rows(2u << 20);
  const std::size_t fast = ZCompress(data, ZlibLevel(cFast)).size();
  const std::size_t normal = ZCompress(data, ZlibLevel(cDefault)).size();
  const std::size_t best = ZCompress(data, ZlibLevel(cMax)).size();
  EXPECT_LE(normal, fast);
  EXPECT_LT(best, normal);
  TDeflateWriter writer(ZlibLevel(cDefault));
  writer.Write(data);
  EXPECT_LE(writer.Finish().size(), normal + normal / 100);
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build compresses with zlib alone (no libdeflate): its level 2 is not within a tenth "
                  "of level 6, so only the order of the levels is checked";
#endif
  EXPECT_LE(normal, ZlibCompress(data, 6).size() * 11 / 10);
}

// Stretches compressed apart (a result's rows as they come, its head last)
// join into one stream of their input in order, whatever their chunk size;
// nothing is compressed before a chunk fills, and empty stretches add nothing.
TEST(CompressionWriter, StretchesCompressedApartJoinIntoOneStream) {
  struct Case {
    const char* what;
    std::string parts[3];
    std::size_t chunk;
  };
  const Case cases[] = {
      {"rows of several chunks, head last", {"DS=3;head;ROWS=70000;", Rows(300017), ""}, 100000},
      {"rows short of one chunk", {"DS=1;", Rows(5000), ""}, kDeflateChunkSize},
      {"nothing at all", {"", "", ""}, 7},
      {"one-byte chunks", {"ab", Compressible(300), "c"}, 1},
      {"noise between repeats", {Compressible(70000), Random(70000), Compressible(300)}, 65536},
  };
  for (TRtcCompressLevel level : {cFast, cDefault, cMax}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", level " << level);
      std::vector<TDeflateBlocks> stretches;
      std::string all;
      for (const std::string& part : c.parts) {
        TDeflateBlocks& b = stretches.emplace_back(ZlibLevel(level), c.chunk);
        for (std::size_t at = 0; at < part.size(); at += 4099) b.Write(std::string_view(part).substr(at, 4099));
        EXPECT_EQ(b.InputSize(), part.size());
        EXPECT_EQ(b.Pending().size(), part.size() % c.chunk);
        EXPECT_EQ(b.Blocks().empty(), part.size() < c.chunk);
        all += part;
      }
      const std::string packed = JoinZlibStream(ZlibLevel(level), {&stretches[0], &stretches[1], &stretches[2]});
      EXPECT_TRUE(ZlibInflate(packed, all.size()) == all);
      EXPECT_TRUE(stretches[1].Blocks().empty() && stretches[1].Pending().empty()) << "the stretches are spent";
    }
  }
}

TEST(CompressionFrame, ThresholdAndSavingRule) {
  std::string out;
  AppendResultFrame(out, Compressible(255), cDefault);
  EXPECT_EQ(out, Compressible(255));

  out.clear();
  AppendResultFrame(out, Compressible(256), cDefault);
  ASSERT_LT(out.size(), 256u);
  EXPECT_EQ(out.back(), '\0');
  EXPECT_EQ(ZDecompress(std::string_view(out).substr(0, out.size() - 1)), Compressible(256));

  // Incompressible data is sent as it is.
  out.clear();
  AppendResultFrame(out, Random(1000), cMax);
  EXPECT_EQ(out, Random(1000));

  out.clear();
  AppendResultFrame(out, Compressible(5000), cNone);
  EXPECT_EQ(out, Compressible(5000));
}

TEST(CompressionInflate, ReadsStreamsOfZlibAtEachLevel) {
  for (int level : {1, 6, 9}) {
    for (const Input& in : Inputs()) {
      SCOPED_TRACE(testing::Message() << in.name << ", zlib level " << level);
      const std::string packed = ZlibCompress(in.data, level);
      EXPECT_TRUE(ZDecompress(packed) == in.data);
      std::size_t consumed = 0;
      EXPECT_TRUE(ZDecompressPrefix(packed + std::string("\0tail", 5), consumed) == in.data);
      EXPECT_EQ(consumed, packed.size());
    }
  }
}

TEST(CompressionInflate, TruncatedOrDamagedStreamsAreErrors) {
  for (const std::string& data : {std::string(), Compressible(3000), Random(3000)}) {
    const std::string packed = ZlibCompress(data, 6);
    for (std::size_t n = 0; n < packed.size(); ++n) {
      std::size_t consumed = 0;
      EXPECT_THROW(ZDecompress(packed.substr(0, n)), ERtcCompression) << n;
      EXPECT_THROW(ZDecompressPrefix(packed.substr(0, n), consumed), ERtcCompression) << n;
    }
    std::string badSum = packed;
    badSum.back() = static_cast<char>(badSum.back() ^ 1);
    EXPECT_THROW(ZDecompress(badSum), ERtcCompression);
    std::string badHeader = packed;
    badHeader[1] = static_cast<char>(badHeader[1] ^ 0x20);  // asks for a preset dictionary
    EXPECT_THROW(ZDecompress(badHeader), ERtcCompression);
  }
}

TEST(CompressionRequest, UnwrapsOnlyBodiesEndingInZero) {
  std::string plain = "I=5;";
  UnwrapRequestBody(plain);
  EXPECT_EQ(plain, "I=5;");

  std::string packed = ZCompress("I=5;I=6;", Z_DEFAULT_COMPRESSION) + '\0';
  UnwrapRequestBody(packed);
  EXPECT_EQ(packed, "I=5;I=6;");

  const std::string good = ZCompress("I=5;", 6);
  const struct {
    const char* name;
    std::string body;
  } bad[] = {
      {"a single 0 byte", std::string(1, '\0')},
      {"not zlib", std::string("I=5;\0", 5)},
      {"truncated stream", good.substr(0, good.size() - 3) + '\0'},
      {"bytes after the stream", good + "xx" + '\0'},
  };
  for (const auto& c : bad) {
    std::string body = c.body;
    EXPECT_THROW(UnwrapRequestBody(body), ERtcCompression) << c.name;
  }
}

TEST(CompressionRequest, PrefixStopsAtTheEndOfItsStream) {
  const std::string good = ZCompress("I=5;", 6);
  std::size_t consumed = 0;
  EXPECT_EQ(ZDecompressPrefix(good + "xx", consumed), "I=5;");
  EXPECT_EQ(consumed, good.size());
  EXPECT_THROW(ZDecompressPrefix(good.substr(0, good.size() - 3), consumed), ERtcCompression);
}

// The limit holds at its exact size, for streams that inflate far beyond
// their own size too (zeros) and for ordinary ones.
TEST(CompressionRequest, InflatedSizeIsBounded) {
  for (const std::string& data : {std::string(1u << 20, '\0'), Rows(300000)}) {
    for (int level : {1, 9}) {
      const std::string packed = ZlibCompress(data, level);
      EXPECT_EQ(ZDecompress(packed, data.size()).size(), data.size());
      std::size_t consumed = 0;
      EXPECT_EQ(ZDecompressPrefix(packed, consumed, data.size()).size(), data.size());
      try {
        ZDecompress(packed, data.size() - 1);
        ADD_FAILURE() << "no error past the limit";
      } catch (const ERtcCompression& e) {
        EXPECT_STREQ(e.what(), "Decompressed data too large.");
      }
    }
  }
  EXPECT_EQ(ZDecompress(ZlibCompress("", 6), 0), "");
}

}  // namespace
}  // namespace vesk95
