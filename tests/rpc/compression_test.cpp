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

// The pieces of a written stream, however cut, read back with zlib's own
// uncompress as the whole input.
TEST(CompressionWriter, PiecesMakeOneStreamZlibReads) {
  const std::string data = Compressible(300000) + Random(70000) + Compressible(5);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{1000}, std::size_t{7}}) {
    TDeflateWriter writer(6);
    for (std::size_t at = 0; at < data.size(); at += piece) writer.Write(std::string_view(data).substr(at, piece));
    EXPECT_EQ(writer.InputSize(), data.size());
    const std::string packed = writer.Finish();
    std::string back(data.size(), '\0');
    uLongf size = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size,
                         reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
              Z_OK) << piece;
    EXPECT_EQ(size, data.size());
    EXPECT_TRUE(back == data) << piece;
  }
  TDeflateWriter empty(6);
  EXPECT_EQ(ZDecompress(empty.Finish()), "");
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
