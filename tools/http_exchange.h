// Internal to the call client: one request written and its response read
// over a connected stream (plain or TLS), and the TLS connection (in
// http_client_tls.cpp where OpenSSL is found, else http_client_notls.cpp).
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tools/http_client.h"

namespace vesk95 {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

template <class Stream>
THttpReply Exchange(Stream& stream, http::request<http::string_body>& req) {
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.header_limit(1 << 20);
  http::read(stream, buffer, parser);
  auto& res = parser.get();
  THttpReply reply;
  reply.status = static_cast<int>(res.result_int());
  reply.reason = std::string(res.reason());
  reply.body = std::move(res.body());
  for (const auto& field : res) {
    if (field.name() != http::field::set_cookie) continue;
    std::string_view v(field.value().data(), field.value().size());
    v = v.substr(0, v.find(';'));
    const std::size_t eq = v.find('=');
    if (eq == std::string_view::npos) continue;
    reply.cookies.emplace_back(std::string(v.substr(0, eq)), std::string(v.substr(eq + 1)));
  }
  return reply;
}

THttpReply ExchangePlain(const TCallUrl& url, http::request<http::string_body>& req);
// Raises ECallClientError when the build has no TLS, or the server's
// certificate is not trusted; beast::system_error for network failures.
THttpReply ExchangeTls(const TCallUrl& url, http::request<http::string_body>& req);

}  // namespace vesk95
