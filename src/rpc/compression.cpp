// Compression of bodies and result frames: zlib streams written with a fast
// deflate (libdeflate) and read with its inflate. Pieces compressed apart are
// joined into one stream at deflate block boundaries, which zlib's inflate
// finds. The one spare thread of the process (SecondCore) compresses the
// first half of large buffers.
#include "rpc/compression.h"

#ifndef VESK95_ZLIB_ONLY
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "base/spare_threads.h"

namespace vesk95 {

namespace {

#ifdef VESK95_ZLIB_ONLY
// Where libdeflate is missing (no build of it for the target), zlib does its
// part: the few calls used below, over zlib's deflate and inflate, with levels
// above 9 taken as 9. Output is plain deflate and zlib streams as before.
struct libdeflate_compressor {
  int level;
};
struct libdeflate_decompressor {};
enum libdeflate_result { LIBDEFLATE_SUCCESS, LIBDEFLATE_BAD_DATA, LIBDEFLATE_INSUFFICIENT_SPACE };

libdeflate_compressor* libdeflate_alloc_compressor(int level) {
  return new (std::nothrow) libdeflate_compressor{std::min(level, 9)};
}
void libdeflate_free_compressor(libdeflate_compressor* c) { delete c; }
libdeflate_decompressor* libdeflate_alloc_decompressor() { return new (std::nothrow) libdeflate_decompressor; }
void libdeflate_free_decompressor(libdeflate_decompressor* d) { delete d; }

std::size_t libdeflate_zlib_compress_bound(libdeflate_compressor*, std::size_t n) { return compressBound(n); }
std::size_t libdeflate_deflate_compress_bound(libdeflate_compressor*, std::size_t n) { return compressBound(n); }

// One whole stream (raw deflate for windowBits -15, zlib for 15) in one call; 0 when it does not fit.
std::size_t DeflateAll(int level, int windowBits, const void* in, std::size_t n, void* out, std::size_t room) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = static_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(room);
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = room - z.avail_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END ? written : 0;
}
std::size_t libdeflate_deflate_compress(libdeflate_compressor* c, const void* in, std::size_t n, void* out,
                                        std::size_t room) {
  return DeflateAll(c->level, -MAX_WBITS, in, n, out, room);
}
std::size_t libdeflate_zlib_compress(libdeflate_compressor* c, const void* in, std::size_t n, void* out,
                                     std::size_t room) {
  return DeflateAll(c->level, MAX_WBITS, in, n, out, room);
}

std::uint32_t libdeflate_adler32(std::uint32_t adler, const void* data, std::size_t n) {
  const auto* p = static_cast<const Bytef*>(data);
  while (n > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    adler = static_cast<std::uint32_t>(adler32(adler, p, part));
    p += part;
    n -= part;
  }
  return adler;
}

libdeflate_result libdeflate_zlib_decompress_ex(libdeflate_decompressor*, const void* in, std::size_t n, void* out,
                                                std::size_t room, std::size_t* consumed, std::size_t* produced) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return LIBDEFLATE_BAD_DATA;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = static_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&z, Z_FINISH);
  *consumed = n - z.avail_in;
  *produced = room - z.avail_out;
  const bool full = z.avail_out == 0;
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return LIBDEFLATE_SUCCESS;
  return (rc == Z_BUF_ERROR && full) ? LIBDEFLATE_INSUFFICIENT_SPACE : LIBDEFLATE_BAD_DATA;
}
#endif

// ZCompress splits a buffer of this size or more in two halves compressed on
// two threads when the shared helper thread is free.
constexpr std::size_t kSplitSize = 2 * kDeflateChunkSize;

// Compressor levels of the settings (libdeflate's scale, 1 to 12). The
// default stays within a few per cent of zlib's level 6 output on result
// encodings at several times its speed; see bench/compress_bench.cpp.
constexpr int kFastLevel = 1;
constexpr int kDefaultLevel = 2;
constexpr int kMaxLevel = 12;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

// zlib's inflate over raw deflate data, kept to walk the blocks of each chunk
// a writer compresses; the inflated bytes go to a scratch buffer.
struct BlockScan {
  z_stream z{};
  bool open = false;
  std::unique_ptr<unsigned char[]> scratch{new unsigned char[kScratchSize]};
  static constexpr std::size_t kScratchSize = 1u << 16;
  ~BlockScan() {
    if (open) inflateEnd(&z);
  }
};

int CompressorLevel(int level) {
  if (level < 0) return kDefaultLevel;
  return std::min(level, kMaxLevel);
}

// The calling thread's compressor for a level. It is made on first use and
// kept for the life of the thread, one at a time: a call at another level
// replaces it. A compressor keeps no state from one call to the next, so any
// code on the thread may use it between its own calls; it never leaves the
// thread (a stretch handed to another thread compresses with that thread's).
libdeflate_compressor* ThreadCompressor(int level) {
  struct Kept {
    int level = -1;
    CompressorPtr compressor;
  };
  thread_local Kept kept;
  level = CompressorLevel(level);
  if (!kept.compressor || kept.level != level) {
    kept.compressor.reset();
    kept.compressor.reset(libdeflate_alloc_compressor(level));
    if (!kept.compressor) throw ERtcCompression("Compression error.");
    kept.level = level;
  }
  return kept.compressor.get();
}

// Inputs shorter than this are compressed by zlib's deflate on a small hash
// table that each thread keeps: libdeflate clears match-finder tables of a
// few hundred KiB on every call, which costs more than the whole compression
// of a short body. Levels above zlib's 9 are taken as 9.
constexpr std::size_t kSmallInputSize = 1024;
constexpr int kSmallHashMemLevel = 5;  // 4096 hash heads, blocks of 2048 symbols: one block below kSmallInputSize

std::string CompressSmall(std::string_view data, int level) {
  struct Kept {
    z_stream z{};
    int level = -1;  // -1: no stream
    ~Kept() {
      if (level >= 0) deflateEnd(&z);
    }
  };
  thread_local Kept kept;
  level = std::min(CompressorLevel(level), 9);
  if (kept.level != level) {
    if (kept.level >= 0) deflateEnd(&kept.z);
    kept.level = -1;
    kept.z = z_stream{};
    if (deflateInit2(&kept.z, level, Z_DEFLATED, MAX_WBITS, kSmallHashMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw ERtcCompression("Compression error.");
    kept.level = level;
  } else if (deflateReset(&kept.z) != Z_OK) {
    throw ERtcCompression("Compression error.");
  }
  z_stream& z = kept.z;
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw ERtcCompression("Compression error.");
  out.resize(out.size() - z.avail_out);
  return out;
}

// The calling thread's decompressor, kept as its compressor is.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local DecompressorPtr kept;
  if (!kept) {
    kept.reset(libdeflate_alloc_decompressor());
    if (!kept) throw ERtcCompression("Decompression error.");
  }
  return kept.get();
}

// The two header bytes of a zlib stream (deflate, 32K window) whose level
// hint matches the compressor level, as libdeflate writes them.
void AppendZlibHeader(std::string& out, int level) {
  level = CompressorLevel(level);
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (hint << 6);
  header += 31 - header % 31;
  out.push_back(static_cast<char>(header >> 8));
  out.push_back(static_cast<char>(header & 0xFF));
}

void AppendBigEndian32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Turns the complete raw deflate stream at p (n bytes, ending in a block
// marked final) into blocks that a following stream may continue: the final
// mark is cleared and the stream is brought to a byte boundary with an empty
// stored block when its last block does not end on one. zlib's inflate walks
// the blocks (stopping at each boundary) to find the last block's header and
// the bits its end leaves unused in the last byte. p must have room for 5
// more bytes; returns the new length.
std::size_t MakeContinuable(unsigned char* p, std::size_t n, BlockScan& scan) {
  if (scan.open) {
    if (inflateReset(&scan.z) != Z_OK) throw ERtcCompression("Compression error.");
  } else {
    if (inflateInit2(&scan.z, -15) != Z_OK) throw ERtcCompression("Compression error.");
    scan.open = true;
  }
  z_stream& z = scan.z;
  z.next_in = p;
  z.avail_in = static_cast<uInt>(n);
  std::size_t lastHeader = 0;  // the byte holding the last block's final bit
  unsigned lastMask = 1;
  int endUnused = -1;  // bits left in the last byte after the final block
  for (;;) {
    z.next_out = scan.scratch.get();
    z.avail_out = BlockScan::kScratchSize;
    const int rc = inflate(&z, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) throw ERtcCompression("Compression error.");
    if (!(z.data_type & 128)) continue;
    const unsigned unused = static_cast<unsigned>(z.data_type & 7);
    if (z.data_type & 64) {
      endUnused = static_cast<int>(unused);  // just after the final block
    } else {
      // Between blocks: the next block's header starts at the first unused bit.
      const std::size_t used = static_cast<std::size_t>(z.next_in - p);
      if (unused != 0) {
        lastHeader = used - 1;
        lastMask = 0x100u >> unused;
      } else {
        lastHeader = used;
        lastMask = 1;
      }
    }
  }
  if (z.avail_in != 0 || lastHeader >= n || endUnused < 0) throw ERtcCompression("Compression error.");
  p[lastHeader] &= static_cast<unsigned char>(~lastMask);
  const unsigned unused = static_cast<unsigned>(endUnused);
  if (unused == 0) return n;
  p[n - 1] &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
  // An empty stored block: 3 header bits (in the unused bits when they hold
  // them, else in one more byte), then length 0 and its complement.
  if (unused < 3) p[n++] = 0;
  static const unsigned char kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(p + n, kEmptyStored, sizeof kEmptyStored);
  return n + sizeof kEmptyStored;
}

// Appends the deflate blocks of data to out: blocks a following stream may
// continue, or the final blocks of the stream.
void AppendBlocks(libdeflate_compressor* c, BlockScan& scan, std::string_view data, bool final,
                  std::string& out) {
  const std::size_t before = out.size();
  out.resize(before + libdeflate_deflate_compress_bound(c, data.size()) + 5);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + before);
  std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), p, out.size() - before - 5);
  if (n == 0) throw ERtcCompression("Compression error.");
  if (!final) n = MakeContinuable(p, n, scan);
  out.resize(before + n);
}

// The one spare thread of the process for compressing the first half of a
// large buffer while the caller compresses the second.
TSpareThreads& SecondCore() {
  static TSpareThreads core("Compression helper thread", 1);
  return core;
}

// The end of one job on a spare thread, shared by the job and its caller so
// that neither outlives what the other still touches.
struct TJobEnd {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;

  void Signal() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    ended.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    ended.wait(guard, [this] { return done; });
  }
};

// ZCompress of a large buffer: its first half on the helper thread, the
// second on the caller's; an empty string when the helper is busy.
std::string CompressHalves(std::string_view data, int level) {
  const std::size_t split = data.size() / 2;
  std::string first;
  std::exception_ptr firstError;
  const auto end = std::make_shared<TJobEnd>();
  const bool started = SecondCore().TryStart([&, end] {
    try {
      BlockScan scan;
      AppendBlocks(ThreadCompressor(level), scan, data.substr(0, split), false, first);
    } catch (...) {
      firstError = std::current_exception();
    }
    end->Signal();
  });
  if (!started) return {};
  std::string out;
  std::exception_ptr secondError;
  try {
    AppendZlibHeader(out, level);
    BlockScan scan;
    std::string second;
    AppendBlocks(ThreadCompressor(level), scan, data.substr(split), true, second);
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    end->Wait();  // the first half is done with data and first
    if (firstError) std::rethrow_exception(firstError);
    out.reserve(out.size() + first.size() + second.size() + 4);
    out += first;
    out += second;
    AppendBigEndian32(out, adler);
    return out;
  } catch (...) {
    secondError = std::current_exception();
  }
  end->Wait();
  std::rethrow_exception(secondError);
}

}  // namespace

int ZlibLevel(TRtcCompressLevel level) {
  switch (level) {
    case cFast: return kFastLevel;
    case cMax: return kMaxLevel;
    default: return kDefaultLevel;
  }
}

std::string ZCompress(std::string_view data, int zlibLevel) {
  if (data.size() < kSmallInputSize) return CompressSmall(data, zlibLevel);
  if (data.size() >= kSplitSize && CompressorLevel(zlibLevel) > 0) {
    std::string out = CompressHalves(data, zlibLevel);
    if (!out.empty()) return out;
  }
  libdeflate_compressor* c = ThreadCompressor(zlibLevel);
  std::string out;
  out.resize(libdeflate_zlib_compress_bound(c, data.size()));
  const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (n == 0) throw ERtcCompression("Compression error.");
  out.resize(n);
  return out;
}

std::string ZDecompress(std::string_view data, std::size_t maxSize) {
  std::size_t consumed = 0;
  std::string out = ZDecompressPrefix(data, consumed, maxSize);
  if (consumed != data.size()) throw ERtcCompression("Decompression error.");
  return out;
}

std::string ZDecompressPrefix(std::string_view data, std::size_t& consumed, std::size_t maxSize) {
  libdeflate_decompressor* d = ThreadDecompressor();
  // The inflated size is not known ahead: start from a guess above the usual
  // ratio of result encodings and double it until the stream fits, up to maxSize.
  std::size_t room = data.size() >= maxSize / 8 ? maxSize : std::min(maxSize, std::max<std::size_t>(data.size() * 8, 4096));
  std::string out;
  for (;;) {
    out.resize(room);
    std::size_t in = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d, data.data(), data.size(), out.data(), out.size(), &in, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      consumed = in;
      return out;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) throw ERtcCompression("Decompression error.");
    if (room >= maxSize) throw ERtcCompression("Decompressed data too large.");
    room = room > maxSize / 2 ? maxSize : room * 2;
  }
}

struct TDeflateBlocks::State {
  BlockScan scan;
};

TDeflateBlocks::TDeflateBlocks(int zlibLevel, std::size_t chunkSize)
    : FLevel(zlibLevel), FChunkSize(std::max<std::size_t>(chunkSize, 1)) {}

TDeflateBlocks::~TDeflateBlocks() = default;
TDeflateBlocks::TDeflateBlocks(TDeflateBlocks&&) noexcept = default;
TDeflateBlocks& TDeflateBlocks::operator=(TDeflateBlocks&&) noexcept = default;

void TDeflateBlocks::Compress(std::string_view chunk, bool final) {
  if (!FState) FState = std::make_unique<State>();
  AppendBlocks(ThreadCompressor(FLevel), FState->scan, chunk, final, FBlocks);
}

void TDeflateBlocks::Write(std::string_view data) {
  if (data.empty()) return;
  FInputSize += data.size();
  FAdler = libdeflate_adler32(FAdler, data.data(), data.size());
  while (!data.empty()) {
    if (FPending.empty() && data.size() >= FChunkSize) {
      Compress(data.substr(0, FChunkSize));
      data.remove_prefix(FChunkSize);
      continue;
    }
    const std::size_t take = std::min(FChunkSize - FPending.size(), data.size());
    FPending.append(data.substr(0, take));
    data.remove_prefix(take);
    if (FPending.size() == FChunkSize) {
      Compress(FPending);
      FPending.clear();
    }
  }
}

void TDeflateBlocks::Flush() {
  if (FPending.empty()) return;
  Compress(FPending);
  std::string().swap(FPending);
}

void TDeflateBlocks::FinishStream() {
  if (FPending.empty()) {
    // An empty final block of the fixed codes: the final bit, type 01, the end code.
    FBlocks.push_back('\x03');
    FBlocks.push_back('\x00');
    return;
  }
  Compress(FPending, true);
  std::string().swap(FPending);
}

std::string TDeflateBlocks::TakeBlocks() {
  FState.reset();
  std::string out = std::move(FBlocks);
  FBlocks.clear();
  return out;
}

std::string TDeflateBlocks::TakePending() {
  std::string out = std::move(FPending);
  FPending.clear();
  return out;
}

std::string JoinZlibStream(int zlibLevel, std::initializer_list<TDeflateBlocks*> stretches) {
  // The last stretch's blocks take the rest in front of them, so the largest
  // part (the rows of a result) is not copied into a second buffer.
  std::string front;
  AppendZlibHeader(front, zlibLevel);
  uLong adler = 1;
  std::string out;
  std::size_t left = stretches.size();
  for (TDeflateBlocks* s : stretches) {
    adler = adler32_combine(adler, s->Adler32(), static_cast<z_off_t>(s->InputSize()));
    if (--left > 0) {
      s->Flush();
      front += s->TakeBlocks();
    } else {
      s->FinishStream();
      out = s->TakeBlocks();
    }
  }
  if (stretches.size() == 0) {
    TDeflateBlocks none(zlibLevel);
    none.FinishStream();
    out = none.TakeBlocks();
  }
  out.insert(0, front);
  AppendBigEndian32(out, static_cast<std::uint32_t>(adler));
  return out;
}

TDeflateWriter::TDeflateWriter(int zlibLevel) : FLevel(zlibLevel), FBlocks(zlibLevel) {}

TDeflateWriter::~TDeflateWriter() = default;

std::string TDeflateWriter::Finish() { return JoinZlibStream(FLevel, {&FBlocks}); }

void UnwrapRequestBody(std::string& body, std::size_t maxSize) {
  if (body.empty() || body.back() != '\0') return;
  body = ZDecompress(std::string_view(body).substr(0, body.size() - 1), maxSize);
}

}  // namespace vesk95
