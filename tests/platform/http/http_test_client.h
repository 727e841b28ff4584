// A small blocking HTTP client for the tests: raw bytes out, one parsed
// response (or the connection's end) in. Every read gives up after a few
// seconds so that a server fault fails a test instead of hanging it.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace vesk95::testing {

struct HttpReply {
  bool closed = false;  // the server closed the connection instead of answering
  int status = 0;
  std::string reason;
  std::vector<std::string> cookies;  // the values of the Set-Cookie lines
  std::string contentLength;
  std::string retryAfter;
  std::string connection;  // the Connection header
  std::string body;
};

class HttpTestClient {
public:
  // from: the loopback address the connection comes from (empty: any).
  explicit HttpTestClient(unsigned short port, const std::string& from = {}, int timeoutSeconds = 10)
      : FSocket(FIoc) {
    if (!from.empty()) {
      FSocket.open(boost::asio::ip::tcp::v4());
      FSocket.bind({boost::asio::ip::make_address_v4(from), 0});
    }
    FSocket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
#ifdef _WIN32
    const DWORD limit = static_cast<DWORD>(timeoutSeconds) * 1000;
    ::setsockopt(FSocket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                 sizeof limit);
#else
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(FSocket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
  }

  void Send(const std::string& bytes) { boost::asio::write(FSocket, boost::asio::buffer(bytes)); }
  void ShutdownSend() {
    boost::system::error_code ec;
    FSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }
  void Close() {
    boost::system::error_code ec;
    FSocket.close(ec);
  }

  HttpReply Read() {
    namespace http = boost::beast::http;
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    http::read(FSocket, FBuffer, parser, ec);
    if (ec) {
      reply.closed = true;
      return reply;
    }
    const auto& res = parser.get();
    reply.status = res.result_int();
    reply.reason = std::string(res.reason());
    for (const auto& f : res)
      if (f.name() == http::field::set_cookie) reply.cookies.emplace_back(f.value());
    reply.contentLength = std::string(res[http::field::content_length]);
    reply.retryAfter = std::string(res[http::field::retry_after]);
    reply.connection = std::string(res[http::field::connection]);
    reply.body = res.body();
    return reply;
  }

  // True when the server closes the connection without sending anything.
  bool ClosedWithoutReply() {
    char c;
    boost::system::error_code ec;
    const std::size_t n = FSocket.read_some(boost::asio::buffer(&c, 1), ec);
    return n == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset);
  }

  // True when the server has closed the connection by now (no waiting).
#ifdef _WIN32
  bool ClosedMeanwhile() {
    u_long nonBlocking = 1;
    ::ioctlsocket(FSocket.native_handle(), FIONBIO, &nonBlocking);
    char c;
    const int n = ::recv(FSocket.native_handle(), &c, 1, MSG_PEEK);
    const int error = ::WSAGetLastError();
    nonBlocking = 0;
    ::ioctlsocket(FSocket.native_handle(), FIONBIO, &nonBlocking);
    return n == 0 || (n < 0 && error != WSAEWOULDBLOCK);
  }
#else
  bool ClosedMeanwhile() {
    char c;
    const ssize_t n = ::recv(FSocket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
#endif

  // One request: method, target, body and extra header lines ("Name: value\r\n" each).
  HttpReply Request(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& headers = {}) {
    Send(RequestText(method, target, body, headers));
    return Read();
  }

  static std::string RequestText(const std::string& method, const std::string& target, const std::string& body,
                                 const std::string& headers) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  }

private:
  boost::asio::io_context FIoc;
  boost::asio::ip::tcp::socket FSocket;
  boost::beast::flat_buffer FBuffer;
};

}  // namespace vesk95::testing
