// The call client's https: TLS 1.2 or later over OpenSSL, the server's
// certificate checked against the given or the system's trusted ones and
// against the host name (unless the caller asked for no check).
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "tools/http_exchange.h"

namespace vesk95 {

bool CallClientHasTls() { return true; }

THttpReply ExchangeTls(const TCallUrl& url, http::request<http::string_body>& req) {
  namespace ssl = asio::ssl;
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  if (url.insecure) {
    context.set_verify_mode(ssl::verify_none);
  } else {
    context.set_verify_mode(ssl::verify_peer);
    if (url.cafile.empty())
      context.set_default_verify_paths(ec);
    else
      context.load_verify_file(url.cafile, ec);
    if (ec) throw ECallClientError("Cannot read the trusted certificates \"" + url.cafile + "\": " + ec.message());
    context.set_verify_callback(ssl::host_name_verification(url.host));
  }
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    throw ECallClientError("Cannot set the server name " + url.host);
  beast::get_lowest_layer(stream).connect(resolver.resolve(url.host, url.port));
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) {
    throw ECallClientError("TLS handshake with " + url.host + ":" + url.port + " failed: " + ec.message() +
                           (url.insecure ? "" : " (--cafile names the certificate to trust)"));
  }
  THttpReply reply = Exchange(stream, req);
  stream.shutdown(ec);  // the server may close first; nothing is lost then
  return reply;
}

}  // namespace vesk95
