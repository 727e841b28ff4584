// TRtcTlsContext: what the server's TLS listener hands each new connection:
// its certificate chain and key, loaded from PEM files, with the protocol
// settings of the listener (TLS 1.2 and 1.3 only, the cipher list below, no
// compression, no renegotiation, session resumption on).
//
// Threads: loaded on any thread; once made it is only read (each handshake
// takes a reference). A reload makes a new one and the server swaps it in
// for the handshakes that follow; connections already open keep theirs.
// Built only where OpenSSL is found (VESK95_HAVE_TLS); elsewhere the type is
// declared but never made.
#pragma once

#include <memory>
#include <string>

#include "base/exception.h"

namespace boost::asio::ssl {
class context;
}

namespace vesk95 {

class TRtcTlsContext {
public:
  // Which of the two files a load failure is about.
  enum class TFile { Certificate, Key };
  class ELoadError : public Exception {
  public:
    ELoadError(TFile file, std::string_view text) : Exception(text), FFile(file) {}
    const char* className() const noexcept override { return "ELoadError"; }
    TFile File() const { return FFile; }

  private:
    TFile FFile;
  };

  // Loads the certificate file (the server's certificate first, then any
  // intermediate ones: the chain is sent whole) and the key file. Raises
  // ELoadError when a file is missing or unreadable, is not PEM, when the
  // key file may be read by group or others, or when the key does not match
  // the certificate.
  static std::shared_ptr<TRtcTlsContext> Load(const std::string& certificateFile, const std::string& keyFile);
  ~TRtcTlsContext();
  TRtcTlsContext(const TRtcTlsContext&) = delete;
  TRtcTlsContext& operator=(const TRtcTlsContext&) = delete;

  boost::asio::ssl::context& Context() { return *FContext; }

private:
  TRtcTlsContext();
  std::unique_ptr<boost::asio::ssl::context> FContext;
};

}  // namespace vesk95
