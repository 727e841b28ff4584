// Candidate deflate compressors on two result encodings: the codec bench's
// 10,000-row dataset and a 100,000-row table shaped like the e2e bench's
// BENCH_ROWS. Prints, for each compressor and level, the zlib-format stream
// size, its ratio to zlib level 6, and compress / inflate speed (MB/s of
// uncompressed bytes, best of a few runs). The last rows measure the entry
// points of src/rpc/compression (what the server and the client use).
//
//   compress_bench [REPS]
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/compression.h"
#include "rpc/result_sink.h"
#include "values/dataset.h"
#include "values/value.h"

#if VESK95_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using namespace vesk95;
using Clock = std::chrono::steady_clock;

// Encodes the dataset with toCodeEx and copies the bytes into a std::string. That string is the
// uncompressed input handed to every candidate and checked against every inflate.
std::string CodeOf(const TRtcDataSet& ds) {
  RtcByteArray c = ds.toCodeEx();
  return std::string(reinterpret_cast<const char*>(c.data()), c.size());
}

// The codec bench's table: 10,000 rows, 8 mixed columns, Vietnamese words.
std::string CodecTable() {
  const char16_t* const words[] = {u"Trường", u"Sa", u"Hoàng", u"Đà", u"Nẵng", u"nhà", u"đất", u"ô tô",
                                   u"tài sản", u"Quận", u"Huyện", u"Phường", u"số", u"đường", u"Lê Lợi",
                                   u"Nguyễn Huệ", u"Thành phố", u"Hồ Chí Minh", u"Hà Nội", u"kho"};
  // Joins n words, each picked as rng() % 20, with single spaces between them. An n of 0 gives an
  // empty string.
  auto text = [&](std::mt19937& rng, int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += u' ';
      s += words[rng() % std::size(words)];
    }
    return s;
  };
  const char16_t* const names[] = {u"ID", u"SO_LON", u"TEN_TAI_SAN", u"GIA", u"NGAY", u"TY_LE", u"CON_DUNG", u"GHI_CHU"};
  const TRtcFieldTypes types[] = {ft_Integer, ft_Largeint, ft_WideString, ft_Currency,
                                  ft_DateTime, ft_Float,   ft_Boolean,    ft_WideString};
  TRtcDataSet ds;
  // Only the two text columns (f 2 and 7) get a size of 200, and only ID (f 0) passes true as the
  // fourth argument.
  for (int f = 0; f < 8; ++f) ds.SetField(names[f], types[f], f == 2 || f == 7 ? 200 : 0, f == 0);
  std::mt19937 rng(95);
  for (int i = 0; i < 10000; ++i) {
    ds.Append();
    ds.setAsInteger(names[0], i + 1);
    ds.setAsLargeInt(names[1], static_cast<std::int64_t>(rng()) * 1000003 + i);
    ds.setAsText(names[2], text(rng, 3 + static_cast<int>(rng() % 4)));
    ds.setAsCurrency(names[3], Currency{static_cast<std::int64_t>(rng() % 100000000) * 100});
    // The date is a whole day in 40000..47999 plus a fraction of a day. rng() % 86400000 is
    // divided by 86400000.0, so 43200000 adds 0.5, which is noon.
    ds.setAsDateTime(names[4], 40000 + static_cast<int>(rng() % 8000) + static_cast<int>(rng() % 86400000) / 86400000.0);
    ds.setAsFloat(names[5], static_cast<double>(rng() % 1000000) / 997.0);
    ds.setAsBoolean(names[6], rng() % 2 == 0);
    // Only even rows set GHI_CHU. In odd rows it stays unset, so half the column has no value.
    if (i % 2 == 0) ds.setAsText(names[7], text(rng, 2));
  }
  return CodeOf(ds);
}

// The rows of the e2e bench's table (same values as its generator).
std::string E2eTable() {
  const char16_t* const names[] = {u"ID", u"NAME", u"CODE", u"AMOUNT", u"RATE", u"BORN", u"STAMP", u"QTY"};
  const TRtcFieldTypes types[] = {ft_Integer, ft_WideString, ft_WideString, ft_Currency,
                                  ft_Float,   ft_Date,       ft_DateTime,   ft_Largeint};
  const int sizes[] = {0, 40, 10, 0, 0, 0, 0, 0};
  TRtcDataSet ds;
  for (int f = 0; f < 8; ++f) ds.SetField(names[f], types[f], sizes[f], f == 0);
  for (int i = 0; i < 100000; ++i) {
    ds.Append();
    ds.setAsInteger(names[0], i);
    std::u16string name = u"Tài sản số ";
    // Widens the decimal digits of i one char at a time. The digits are ASCII, so each maps to the
    // same UTF-16 unit.
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    ds.setAsText(names[1], name);
    std::u16string code = u"MA";
    for (char c : std::to_string(i % 1000)) code += static_cast<char16_t>(c);
    // Pads CODE with spaces to 10 chars. For example, i = 1234 gives "MA234" followed by five
    // spaces.
    code.resize(10, u' ');
    ds.setAsText(names[2], code);
    // With four decimal places in the raw value, 12500 per step means 1.25 per row. For example, i
    // = 1234 gives raw 15425000, which is 1542.50.
    ds.setAsCurrency(names[3], Currency{static_cast<std::int64_t>(i) * 12500});
    ds.setAsFloat(names[4], i / 7.0);
    ds.setAsDateTime(names[5], 25569 + i % 20000);
    // Adds 8 hours (8/24 of a day) plus i seconds (i/86400 of a day). For example, i = 3600 adds
    // one more hour.
    ds.setAsDateTime(names[6], 43831 + 8 / 24.0 + i / 86400.0);
    ds.setAsLargeInt(names[7], static_cast<std::int64_t>(i) * 1000003);
  }
  return CodeOf(ds);
}

// Runs f reps times and returns the shortest wall time in seconds, measured on the steady clock.
// With reps 0 it returns 1e30; main keeps reps at 1 or more.
double BestSeconds(int reps, const std::function<void()>& f) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// The output is sized to compressBound, the worst case, so compress2 cannot run out of room. n
// then receives the real size, and the string is cut to it. Any status other than Z_OK throws.
std::string ZlibCompress(const std::string& in, int level) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), level) != Z_OK)
    throw std::runtime_error("compress2");
  out.resize(n);
  return out;
}

// The caller must pass the exact uncompressed size. A stream that needs more room fails
// uncompress, and one that yields fewer bytes fails the n check; both throw.
std::string ZlibInflate(const std::string& in, std::size_t size) {
  std::string out(size, '\0');
  uLongf n = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                 static_cast<uLong>(in.size())) != Z_OK || n != size)
    throw std::runtime_error("uncompress");
  return out;
}

std::string LibdeflateCompress(const std::string& in, int level) {
  // A compressor is allocated and freed in every call, so the timings include that cost. The
  // compressed size comes back as the return value, and 0 means it did not fit.
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_zlib_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string LibdeflateInflate(const std::string& in, std::size_t size) {
  // A decompressor is allocated per call. n receives the real output length, and a length other
  // than size throws.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  std::size_t n = 0;
  const auto rc = libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(), &n);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || n != size) throw std::runtime_error("libdeflate inflate");
  return out;
}

#if VESK95_BENCH_ISAL
std::string IsalCompress(const std::string& in, int level) {
  // The level buffer size comes from the library default for each level. Level 0 gets an empty
  // buffer, and the level must be 0..3 to index this table.
  static const std::uint32_t bufSizes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
  std::vector<std::uint8_t> levelBuf(bufSizes[level]);
  isal_zstream z;
  isal_deflate_init(&z);
  z.gzip_flag = IGZIP_ZLIB;
  z.level = static_cast<std::uint32_t>(level);
  z.level_buf = levelBuf.data();
  z.level_buf_size = static_cast<std::uint32_t>(levelBuf.size());
  // end_of_stream with NO_FLUSH compresses the whole input in one call. The output gets the input
  // size plus an eighth plus 1024 bytes. If the stream has not reached ZSTATE_END after that one
  // call, the code throws.
  z.end_of_stream = 1;
  z.flush = NO_FLUSH;
  std::string out(in.size() + in.size() / 8 + 1024, '\0');
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<std::uint32_t>(in.size());
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate(&z) != COMP_OK || z.internal_state.state != ZSTATE_END) throw std::runtime_error("isal_deflate");
  out.resize(z.total_out);
  return out;
}

// Inflates the whole stream in one call with zlib framing. It throws unless the final block is
// finished and exactly size bytes came out.
std::string IsalInflate(const std::string& in, std::size_t size) {
  inflate_state s;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_ZLIB;
  std::string out(size, '\0');
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<std::uint32_t>(in.size());
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_inflate(&s) != ISAL_DECOMP_OK || s.block_state != ISAL_BLOCK_FINISH || s.total_out != size)
    throw std::runtime_error("isal_inflate");
  return out;
}
#endif

// One line of the printed table. The level is passed to compress; for the entry points it holds a
// TRtcCompressLevel cast to int. A null inflate prints "-" and is never timed.
struct Candidate {
  const char* name;
  int level;
  std::function<std::string(const std::string&, int)> compress;
  std::function<std::string(const std::string&, std::size_t)> inflate;
};

void Run(const char* table, const std::string& code, int reps) {
  // mb is the size of the uncompressed input, so both speed columns are MB/s of input. The zlib
  // level 6 size is the divisor of the /zlib6 column.
  const double mb = static_cast<double>(code.size()) / 1e6;
  const std::size_t zlib6 = ZlibCompress(code, 6).size();
  std::printf("\n%s: code %zu B, zlib 6 -> %zu B\n", table, code.size(), zlib6);
  std::printf("%-26s %5s %11s %7s %10s %10s\n", "compressor", "level", "bytes", "/zlib6", "deflate", "inflate");
  std::vector<Candidate> all;
  for (int l : {1, 6, 9}) all.push_back({"zlib", l, ZlibCompress, ZlibInflate});
  for (int l : {1, 2, 3, 4, 5, 6, 9, 12}) all.push_back({"libdeflate", l, LibdeflateCompress, LibdeflateInflate});
#if VESK95_BENCH_ISAL
  for (int l : {0, 1, 2, 3}) all.push_back({"isa-l", l, IsalCompress, IsalInflate});
#endif
  for (TRtcCompressLevel l : {cFast, cDefault, cMax}) {
    all.push_back({"ZCompress/ZDecompress", static_cast<int>(l),
                   [](const std::string& in, int level) {
                     // Casts the int back to the level enum that was stored in the candidate,
                     // which main's header lists as 1 cFast, 2 cDefault, 3 cMax.
                     return ZCompress(in, ZlibLevel(static_cast<TRtcCompressLevel>(level)));
                   },
                   [](const std::string& in, std::size_t) { return ZDecompress(in, std::size_t(1) << 40); }});
    all.push_back({"TDeflateWriter 64K pieces", static_cast<int>(l),
                   [](const std::string& in, int level) {
                     TDeflateWriter w(ZlibLevel(static_cast<TRtcCompressLevel>(level)));
                     // Feeds the input in 64 KiB slices, with a shorter last slice. For example,
                     // 150000 bytes go in as 65536, 65536 and 18928.
                     for (std::size_t at = 0; at < in.size(); at += 65536) w.Write(std::string_view(in).substr(at, 65536));
                     return w.Finish();
                   },
                   nullptr});
  }
  // Rows compressed as a result is encoded: chunks compressed apart, joined.
  const struct {
    const char* name;
    std::size_t chunk;
  } chunked[] = {{"TDeflateBlocks 256K chunks", 256u << 10},
                 {"TDeflateBlocks 512K chunks", 512u << 10},
                 {"TDeflateBlocks 1M chunks", 1024u << 10}};
  for (const auto& c : chunked) {
    all.push_back({c.name, static_cast<int>(cDefault),
                   [chunk = c.chunk](const std::string& in, int level) {
                     // Each TDeflateBlocks gets a chunk size from the table above and the same 64
                     // KiB slices. JoinZlibStream turns its output into one zlib stream, which the
                     // check in the loop below must inflate to the input.
                     TDeflateBlocks rows(ZlibLevel(static_cast<TRtcCompressLevel>(level)), chunk);
                     for (std::size_t at = 0; at < in.size(); at += 65536) rows.Write(std::string_view(in).substr(at, 65536));
                     return JoinZlibStream(ZlibLevel(static_cast<TRtcCompressLevel>(level)), {&rows});
                   },
                   nullptr});
  }
  for (const Candidate& c : all) {
    std::string packed;
    const double tc = BestSeconds(reps, [&] { packed = c.compress(code, c.level); });
    // Every candidate's output must inflate with plain zlib to exactly the input bytes. This check
    // runs once per candidate, outside the timing.
    if (ZlibInflate(packed, code.size()) != code) throw std::runtime_error(std::string(c.name) + ": zlib reads it wrong");
    double ti = 0;
    if (c.inflate) {
      ti = BestSeconds(reps, [&] {
        // Only the size is compared inside the timed lambda; the content was already checked once
        // with zlib.
        if (c.inflate(packed, code.size()).size() != code.size()) throw std::runtime_error("inflate size");
      });
    }
    std::printf("%-26s %5d %11zu %7.3f %10.0f %10s\n", c.name, c.level, packed.size(),
                static_cast<double>(packed.size()) / static_cast<double>(zlib6), mb / tc,
                c.inflate ? std::to_string(static_cast<int>(mb / ti)).c_str() : "-");
  }
}

// Small result frames, as a short answer is sent: µs per call of zlib at
// level 6 (what the server used before libdeflate) against the entry points,
// on the first bytes of the codec table. The three take turns in short
// batches and the fastest batch of each counts, so that a busy machine
// disturbs the ratio little.
void RunSmall(const std::string& table) {
  std::printf("\nsmall bodies: microseconds per call (zlib 6 / ZCompress cDefault / result frame cDefault)\n");
  // Bodies are the first 300, 1000 and 4000 bytes of the table's code. substr returns less if the
  // code is shorter.
  for (std::size_t size : {300u, 1000u, 4000u}) {
    const std::string body = table.substr(0, size);
    // sink adds up every output size and feeds the printf, so the results of the timed calls are
    // used.
    std::size_t sink = 0;
    const std::function<void()> calls[] = {
        [&] { sink += ZlibCompress(body, 6).size(); },
        [&] { sink += ZCompress(body, ZlibLevel(cDefault)).size(); },
        [&] {
          std::string out;
          // Each call builds a new result sink over an empty out string, so out holds one call's
          // frame.
          TRtcResultSink(out, cDefault).WriteCode(body);
          sink += out.size();
        }};
    constexpr int kBatch = 500;
    double best[3] = {1e9, 1e9, 1e9};
    // In 40 rounds, the three calls take turns in batches of 500, and each keeps its fastest
    // batch. For example, a 0.01 s batch gives 0.01 × 1e6 / 500 = 20 µs per call.
    for (int round = 0; round < 40; ++round)
      for (int k = 0; k < 3; ++k)
        best[k] = std::min(best[k], BestSeconds(1, [&] {
                                      for (int i = 0; i < kBatch; ++i) calls[k]();
                                    }) * 1e6 / kBatch);
    // The ours/zlib ratio divides the ZCompress time by the zlib 6 time; the result-frame column
    // is not part of it.
    std::printf("%6zu B %8.2f %8.2f %8.2f   (ours/zlib %.2f)%s\n", size, best[0], best[1], best[2],
                best[1] / best[0], sink == 0 ? " " : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // REPS comes from the first argument and defaults to 3. A non-number makes atoi return 0,
    // which is raised to 1.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("MB/s of uncompressed bytes, best of %d; levels of the entry points: 1 cFast, 2 cDefault, 3 cMax\n", reps);
    Run("codec table (10,000 rows)", CodecTable(), reps);
    Run("e2e table (100,000 rows)", E2eTable(), reps);
    // The codec table is built again here, so the small bodies are the first bytes of the same
    // code as the first table.
    RunSmall(CodecTable());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compress_bench: %s\n", e.what());
    return 1;
  }
}
