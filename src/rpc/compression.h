// Compression framing of request and response bodies (zlib streams with
// header and Adler-32 trailer, written and read with libdeflate; any zlib
// inflate reads what these functions write). The free functions may be called
// from any thread; each thread keeps one compressor and one decompressor of
// its own for them, made on first use, so a small body costs no allocation
// of one.
//
// A request body whose last byte is 0 is compressed: the bytes before that
// byte are one zlib stream. How a result is framed is decided by
// TRtcResultSink (result_sink.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ERtcCompression, Exception);

enum TRtcCompressLevel { cNone, cFast, cDefault, cMax };

// The most bytes one compressed request body may inflate to. Bodies sent
// uncompressed are not limited; this only stops a small compressed body from
// taking the memory of the process.
inline constexpr std::size_t kMaxInflatedSize = 64u << 20;

// The compressor level of a setting: 1 fast, 2 default, 12 best (cNone has
// none and gives the default). Levels run from 0 (no compression) to 12; a
// negative level stands for the default.
int ZlibLevel(TRtcCompressLevel level);

// One zlib stream of data at the given compressor level. Below 1 KiB it is
// zlib's deflate on a small table (zlib's levels, 9 at most). From 1 MiB on, the
// first half is compressed on a helper thread shared by the process while the
// caller compresses the second, when that thread is not busy with another
// caller's half.
std::string ZCompress(std::string_view data, int zlibLevel);
// The bytes of one zlib stream; raises ERtcCompression when data is not a
// complete zlib stream, has bytes after its end, or inflates to more than
// maxSize bytes.
std::string ZDecompress(std::string_view data, std::size_t maxSize = kMaxInflatedSize);
// The bytes of the one zlib stream that starts data; bytes after its end are
// left alone and consumed is set to the length of the stream. Raises
// ERtcCompression when data does not start with a complete zlib stream or it
// inflates to more than maxSize bytes.
std::string ZDecompressPrefix(std::string_view data, std::size_t& consumed,
                              std::size_t maxSize = kMaxInflatedSize);

// The input a TDeflateBlocks compresses at a time unless told otherwise: each
// chunk starts without the history of the one before, and a larger chunk
// loses less to that.
inline constexpr std::size_t kDeflateChunkSize = 512u << 10;

// The deflate blocks of one stretch of a zlib stream that other blocks follow,
// written piece by piece: Write gathers the pieces into chunks of chunkSize
// bytes and compresses each full chunk into blocks that any following blocks
// may continue (no final mark, ending on a byte boundary); Flush compresses
// the rest. JoinZlibStream makes one stream of such stretches, which may have
// been compressed apart (one the rows of a result, another its head written
// last). Each chunk is compressed with the compressing thread's own reusable
// compressor; the block scanner is made with the first chunk, so a stretch
// that stays shorter than a chunk costs none. Used by one thread at a time: a
// hand-over to another thread must pass through a lock (or another
// happens-before). The object owns its scanner, the gathered chunk and the
// blocks.
class TDeflateBlocks {
public:
  explicit TDeflateBlocks(int zlibLevel, std::size_t chunkSize = kDeflateChunkSize);
  ~TDeflateBlocks();
  TDeflateBlocks(TDeflateBlocks&&) noexcept;
  TDeflateBlocks& operator=(TDeflateBlocks&&) noexcept;

  void Write(std::string_view data);
  // Compresses what is gathered; the blocks then hold everything written.
  void Flush();
  // The blocks so far, and the bytes written since the last compressed chunk.
  const std::string& Blocks() const { return FBlocks; }
  const std::string& Pending() const { return FPending; }
  // Gives up the blocks (the stretch is spent) or the bytes not yet compressed.
  std::string TakeBlocks();
  std::string TakePending();
  std::size_t InputSize() const { return FInputSize; }
  // The Adler-32 checksum of everything written.
  std::uint32_t Adler32() const { return FAdler; }

private:
  friend std::string JoinZlibStream(int, std::initializer_list<TDeflateBlocks*>);
  void Compress(std::string_view chunk, bool final = false);
  // Compresses what is gathered as the end of a stream, its last block marked
  // final; nothing is written after.
  void FinishStream();

  struct State;
  int FLevel;
  std::size_t FChunkSize;
  std::unique_ptr<State> FState;  // the block scanner, made with the first chunk
  std::string FPending;           // written, not yet compressed; less than a chunk
  std::string FBlocks;
  std::size_t FInputSize = 0;
  std::uint32_t FAdler = 1;
};

// One zlib stream of the stretches in order: the header of zlibLevel, the
// blocks of each (the last one's rest compressed as the stream's final
// blocks, the others' flushed) and the Adler-32 of all their input. A single
// stretch shorter than a chunk gives the stream ZCompress gives below its
// split size. The stretches are spent.
std::string JoinZlibStream(int zlibLevel, std::initializer_list<TDeflateBlocks*> stretches);

// One zlib stream written piece by piece: Write gathers the pieces into
// chunks of 512 KiB and compresses each full chunk into deflate blocks that
// the next chunk continues; Finish compresses the rest, ends the stream and
// hands it over. Used by one thread at a time; the writer owns its compressor,
// the pending chunk and the output so far. OutputSize counts the header and
// the compressed chunks only.
class TDeflateWriter {
public:
  explicit TDeflateWriter(int zlibLevel);
  ~TDeflateWriter();
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;

  void Write(std::string_view data) { FBlocks.Write(data); }
  // The complete stream (header, data, Adler-32 trailer). The writer is spent.
  std::string Finish();
  std::size_t InputSize() const { return FBlocks.InputSize(); }
  std::size_t OutputSize() const { return 2 + FBlocks.Blocks().size(); }

private:
  int FLevel;
  TDeflateBlocks FBlocks;
};

// Undoes the compression marker of a request body in place: a body ending in
// byte 0 becomes the decompression of the bytes before it. Raises
// ERtcCompression when they do not decompress.
void UnwrapRequestBody(std::string& body, std::size_t maxSize = kMaxInflatedSize);

}  // namespace vesk95
