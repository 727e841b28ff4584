// A small blocking HTTP/1.1 client for the remote-call path of the server, and
// the compression framing of bodies: a compressed body is a zlib stream
// followed by one byte 0; a response is a sequence of frames, each either a
// plain native code or a compressed one with its own final 0.
//
// Used by vesk95-call and by the end-to-end tests. One call opens one TCP
// connection, sends one request and reads one response. Not thread-safe per
// object; separate calls may run on separate threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ECallClientError, Exception);

struct TCallUrl {
  std::string host = "127.0.0.1";
  std::string port = "8585";
  std::string path = "/biolife";
  // https: the server's certificate is checked against cafile (PEM; empty:
  // the system's trusted certificates) and the host name, unless insecure.
  bool tls = false;
  std::string cafile;
  bool insecure = false;
};

// Reads "http://host[:port][/path]" or "https://..." (port 80 or 443 and
// path "/biolife" when left out); raises ECallClientError for anything else.
TCallUrl ParseCallUrl(std::string_view url);

struct THttpReply {
  int status = 0;
  std::string reason;
  std::string body;
  // Every "Set-Cookie" line as name and value (attributes after ";" cut off).
  std::vector<std::pair<std::string, std::string>> cookies;

  // The value of the cookie of that name (exact), or empty.
  std::string cookie(std::string_view name) const;
};

// Percent-encodes a query value (unreserved characters stay as they are).
std::string EncodeQueryValue(std::string_view value);

// Whether https:// URLs can be called (the build has OpenSSL).
bool CallClientHasTls();

// Sends one request: method (POST by default) to url.path + "?" + query when
// the query is not empty, with the body and, when not empty, the Content-Type
// header. Raises ECallClientError on network failures.
THttpReply SendHttp(const TCallUrl& url, std::string_view query, std::string_view body,
                    std::string_view contentType = {}, std::string_view method = "POST");

// zlib-compresses data and appends the marker byte 0.
std::string CompressFrame(std::string_view data);

// True when a zlib stream header starts at position at (a native code never
// starts with such a byte: its tags are upper-case letters).
bool CompressedFrameAt(std::string_view body, std::size_t at);
// Inflates the zlib stream at position at, checks the marker byte 0 after it and
// moves at past the marker. Raises ECallClientError for a broken frame.
std::string InflateFrame(std::string_view body, std::size_t& at);

}  // namespace vesk95
