// Tests of the compression framing against real zlib: the 256-byte threshold,
// the 2-byte saving rule, levels, and request bodies that are not zlib streams.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "rpc/compression.h"

namespace vesk95 {
namespace {

std::string Compressible(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "RE=3;name:T=5;hello;";
  s.resize(n);
  return s;
}

std::string Random(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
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

TEST(CompressionFrame, LevelsAreZlibLevels) {
  EXPECT_EQ(ZlibLevel(cFast), 1);
  EXPECT_EQ(ZlibLevel(cDefault), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(ZlibLevel(cMax), 9);
  const std::string data = Compressible(100000);
  for (TRtcCompressLevel level : {cFast, cDefault, cMax}) {
    std::string out;
    AppendResultFrame(out, data, level);
    EXPECT_EQ(ZDecompress(std::string_view(out).substr(0, out.size() - 1)), data);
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

TEST(CompressionRequest, InflatedSizeIsBounded) {
  const std::string zeros(1u << 20, '\0');
  const std::string packed = ZCompress(zeros, 9);
  EXPECT_EQ(ZDecompress(packed, zeros.size()).size(), zeros.size());
  EXPECT_THROW(ZDecompress(packed, zeros.size() - 1), ERtcCompression);
}

}  // namespace
}  // namespace vesk95
