// Loading the TLS listener's certificate and key (see tls_context.h).
#include "platform/http/tls_context.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace vesk95 {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2 suites with forward secrecy and authenticated encryption only
// (TLS 1.3 has its own list, all of which qualify).
constexpr const char* kCiphers12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// The id under which the server's sessions are cached for resumption.
constexpr unsigned char kSessionContext[] = "vesk95-server";

// Throws ELoadError tagged with `which` when the path is empty, when stat fails (with the strerror
// text) or when the path is not a regular file; on success `st` holds the file's stat data for the
// caller.
void CheckReadable(TRtcTlsContext::TFile which, const std::string& path, struct stat& st) {
  if (path.empty()) throw TRtcTlsContext::ELoadError(which, "no file named");
  if (::stat(path.c_str(), &st) != 0)
    throw TRtcTlsContext::ELoadError(which, "\"" + path + "\" cannot be read (" + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) throw TRtcTlsContext::ELoadError(which, "\"" + path + "\" is not a file");
}

// Some failures leave the error code with an empty message, so a fixed reason keeps the load error
// readable.
std::string Reason(const boost::system::error_code& ec) {
  std::string text = ec.message();
  return text.empty() ? "not a usable PEM file" : text;
}

}  // namespace

TRtcTlsContext::TRtcTlsContext() : FContext(std::make_unique<ssl::context>(ssl::context::tls_server)) {}

TRtcTlsContext::~TRtcTlsContext() = default;

std::shared_ptr<TRtcTlsContext> TRtcTlsContext::Load(const std::string& certificateFile, const std::string& keyFile) {
  struct stat st {};
  CheckReadable(TFile::Certificate, certificateFile, st);
  // The key is checked second, so `st` ends up holding the key file's mode, which the group/other
  // check below relies on.
  CheckReadable(TFile::Key, keyFile, st);
  // For example, mode 0640 has S_IRGRP set and is refused; mode 0600 passes.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    // Only the permission bits are kept (at most 07777), so "%04o" gives four digits, such as
    // "0640", which fit the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw ELoadError(TFile::Key, "\"" + keyFile + "\" may be read by group or others (mode " + mode +
                                     "); make it readable by the server's user only (chmod 600)");
  }
  // The constructor is private, so the object is built with new here rather than by
  // std::make_shared.
  std::shared_ptr<TRtcTlsContext> made(new TRtcTlsContext());
  ssl::context& c = *made->FContext;
  SSL_CTX* native = c.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, kCiphers12) != 1)
    throw ELoadError(TFile::Certificate, "the TLS 1.2 cipher list is not supported by this OpenSSL");
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
  // sizeof includes the terminating null, which is not part of the id, hence the minus one.
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);

  // The key first: a certificate that does not match it then leaves the
  // pair incomplete, which the check below reports as such.
  boost::system::error_code ec;
  c.use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) throw ELoadError(TFile::Key, "\"" + keyFile + "\" holds no usable private key (" + Reason(ec) + ")");
  c.use_certificate_chain_file(certificateFile, ec);
  if (ec) throw ELoadError(TFile::Certificate, "\"" + certificateFile + "\" holds no usable certificate (" + Reason(ec) + ")");
  // OpenSSL returns 1 only when the loaded key matches the loaded certificate.
  if (SSL_CTX_check_private_key(native) != 1)
    throw ELoadError(TFile::Key, "\"" + keyFile + "\" is not the key of the certificate in \"" + certificateFile + "\"");
  return made;
}

}  // namespace vesk95
