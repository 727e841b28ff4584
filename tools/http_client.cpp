// Blocking HTTP client over Boost.Beast and the zlib framing of call bodies.
#include "tools/http_client.h"

#include <limits>

#include "rpc/compression.h"
#include "tools/http_exchange.h"

namespace vesk95 {

TCallUrl ParseCallUrl(std::string_view url) {
  constexpr std::string_view plain = "http://", secure = "https://";
  TCallUrl result;
  std::string_view rest;
  if (url.substr(0, plain.size()) == plain) {
    rest = url.substr(plain.size());
  } else if (url.substr(0, secure.size()) == secure) {
    rest = url.substr(secure.size());
    result.tls = true;
  } else {
    throw ECallClientError("Only http:// and https:// URLs are supported: " + std::string(url));
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  result.path = slash == std::string_view::npos ? "/biolife" : std::string(rest.substr(slash));
  if (const std::size_t q = result.path.find('?'); q != std::string::npos) result.path.resize(q);
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    result.host = std::string(authority.substr(0, colon));
    result.port = std::string(authority.substr(colon + 1));
    // Only the form is checked: the port must be all digits and not empty.
    if (result.port.empty() || result.port.find_first_not_of("0123456789") != std::string::npos)
      throw ECallClientError("Bad port in URL: " + std::string(url));
  } else {
    result.host = std::string(authority);
    result.port = result.tls ? "443" : "80";
  }
  if (result.host.empty()) throw ECallClientError("No host in URL: " + std::string(url));
  return result;
}

// Returns the first cookie whose name matches exactly; a missing cookie and an empty one both give
// empty text.
std::string THttpReply::cookie(std::string_view name) const {
  for (const auto& [n, v] : cookies)
    if (n == name) return v;
  return {};
}

// Each byte outside A-Z, a-z, 0-9 and -_.~ becomes %XX in upper-case hex. So "a b" gives "a%20b",
// and each byte of a UTF-8 character is encoded on its own.
std::string EncodeQueryValue(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

THttpReply SendHttp(const TCallUrl& url, std::string_view query, std::string_view body,
                    std::string_view contentType, std::string_view method) {
  try {
    std::string target = url.path;
    if (!query.empty()) {
      target += '?';
      target += query;
    }
    // 11 is HTTP/1.1 in Beast's version numbering; a method Beast does not know is kept as its own
    // text.
    http::request<http::string_body> req(http::string_to_verb(beast::string_view(method.data(), method.size())),
                                         target, 11);
    if (req.method() == http::verb::unknown) req.method_string(beast::string_view(method.data(), method.size()));
    req.set(http::field::host, url.host + ":" + url.port);
    if (!contentType.empty()) req.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    req.body().assign(body.data(), body.size());
    // Sets Content-Length from the body.
    req.prepare_payload();
    return url.tls ? ExchangeTls(url, req) : ExchangePlain(url, req);
  } catch (const beast::system_error& e) {
    throw ECallClientError("HTTP request to " + url.host + ":" + url.port + url.path + " failed: " +
                           e.code().message());
  }
}

// Uses a fresh io_context and connection for each request; an error while shutting down is ignored
// because the reply has already been read.
THttpReply ExchangePlain(const TCallUrl& url, http::request<http::string_body>& req) {
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve(url.host, url.port));
  THttpReply reply = Exchange(stream, req);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return reply;
}

std::string CompressFrame(std::string_view data) {
  std::string out;
  try {
    out = ZCompress(data, ZlibLevel(cDefault));
  } catch (const ERtcCompression&) {
    throw ECallClientError("zlib deflate failed");
  }
  out += '\0';
  return out;
}

// Checks the two-byte zlib header of RFC 1950: method 8 (deflate), window field at most 7, and
// CMF*256+FLG divisible by 31. The common header 0x78 0x9C gives 30876 = 31*996.
bool CompressedFrameAt(std::string_view body, std::size_t at) {
  if (at + 1 >= body.size()) return false;
  const auto cmf = static_cast<unsigned char>(body[at]);
  const auto flg = static_cast<unsigned char>(body[at + 1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

std::string InflateFrame(std::string_view body, std::size_t& at) {
  std::size_t consumed = 0;
  std::string out;
  try {
    // A response is not limited in size: the caller asked for it.
    out = ZDecompressPrefix(body.substr(at), consumed, std::numeric_limits<std::size_t>::max());
  } catch (const ERtcCompression&) {
    throw ECallClientError("Broken compressed frame in the response");
  }
  // The zlib stream must be followed by the marker byte 0; at then moves past the marker to the
  // next frame.
  const std::size_t marker = at + consumed;
  if (marker >= body.size() || body[marker] != '\0')
    throw ECallClientError("Compressed frame without its final byte 0");
  at = marker + 1;
  return out;
}

}  // namespace vesk95
