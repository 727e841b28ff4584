// zlib compression and decompression of bodies and the result frames.
#include "rpc/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace vesk95 {

namespace {

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

}  // namespace

int ZlibLevel(TRtcCompressLevel level) {
  switch (level) {
    case cFast: return 1;
    case cMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

std::string ZCompress(std::string_view data, int zlibLevel) {
  DeflateStream s;
  if (deflateInit(&s.z, zlibLevel) != Z_OK) throw ERtcCompression("Compression error.");
  s.open = true;
  std::string out;
  out.resize(deflateBound(&s.z, static_cast<uLong>(data.size())));
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(data.size());
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = static_cast<uInt>(out.size());
  if (data.size() > UINT_MAX || out.size() > UINT_MAX) throw ERtcCompression("Compression error.");
  if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) throw ERtcCompression("Compression error.");
  out.resize(s.z.total_out);
  return out;
}

std::string ZDecompress(std::string_view data, std::size_t maxSize) {
  std::size_t consumed = 0;
  std::string out = ZDecompressPrefix(data, consumed, maxSize);
  if (consumed != data.size()) throw ERtcCompression("Decompression error.");
  return out;
}

std::string ZDecompressPrefix(std::string_view data, std::size_t& consumed, std::size_t maxSize) {
  InflateStream s;
  if (inflateInit(&s.z) != Z_OK) throw ERtcCompression("Decompression error.");
  s.open = true;
  std::string out;
  char chunk[16384];
  std::size_t fed = 0;
  int rc = Z_OK;
  do {
    if (s.z.avail_in == 0 && fed < data.size()) {
      const std::size_t n = std::min<std::size_t>(data.size() - fed, 1u << 30);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      s.z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    s.z.next_out = reinterpret_cast<Bytef*>(chunk);
    s.z.avail_out = sizeof chunk;
    rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw ERtcCompression("Decompression error.");
    const std::size_t produced = sizeof chunk - s.z.avail_out;
    if (out.size() + produced > maxSize) throw ERtcCompression("Decompressed data too large.");
    out.append(chunk, produced);
    if (rc == Z_OK && produced == 0 && s.z.avail_in == 0 && fed >= data.size())
      throw ERtcCompression("Decompression error.");  // the stream ends early
  } while (rc != Z_STREAM_END);
  consumed = fed - s.z.avail_in;
  return out;
}

struct TDeflateWriter::State {
  DeflateStream s;
};

TDeflateWriter::TDeflateWriter(int zlibLevel) : FState(std::make_unique<State>()) {
  if (deflateInit(&FState->s.z, zlibLevel) != Z_OK) throw ERtcCompression("Compression error.");
  FState->s.open = true;
}

TDeflateWriter::~TDeflateWriter() = default;

void TDeflateWriter::Deflate(std::string_view data, int flush) {
  z_stream& z = FState->s.z;
  std::size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < data.size()) {
      const std::size_t n = std::min<std::size_t>(data.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t before = FOutput.size();
    const std::size_t room = std::max<std::size_t>(deflateBound(&z, z.avail_in), 1u << 16);
    FOutput.resize(before + room);
    z.next_out = reinterpret_cast<Bytef*>(FOutput.data() + before);
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, fed < data.size() ? Z_NO_FLUSH : flush);
    FOutput.resize(before + room - z.avail_out);
    if (rc == Z_STREAM_END) return;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw ERtcCompression("Compression error.");
    if (z.avail_in == 0 && fed == data.size() && flush == Z_NO_FLUSH) return;
  }
}

void TDeflateWriter::Write(std::string_view data) {
  if (data.empty()) return;
  FInputSize += data.size();
  Deflate(data, Z_NO_FLUSH);
}

std::string TDeflateWriter::Finish() {
  Deflate({}, Z_FINISH);
  return std::move(FOutput);
}

void AppendResultFrame(std::string& out, std::string_view code, TRtcCompressLevel level) {
  if (level == cNone || code.size() < kCompressThreshold) {
    out.append(code);
    return;
  }
  std::string packed = ZCompress(code, ZlibLevel(level));
  if (packed.size() + 1 < code.size()) {
    out.append(packed);
    out.push_back('\0');
  } else {
    out.append(code);
  }
}

void UnwrapRequestBody(std::string& body, std::size_t maxSize) {
  if (body.empty() || body.back() != '\0') return;
  body = ZDecompress(std::string_view(body).substr(0, body.size() - 1), maxSize);
}

}  // namespace vesk95
