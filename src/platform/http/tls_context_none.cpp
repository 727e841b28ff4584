// A build without OpenSSL: the TLS listener's settings cannot be loaded.
#include "platform/http/tls_context.h"

namespace vesk95 {

std::shared_ptr<TRtcTlsContext> TRtcTlsContext::Load(const std::string&, const std::string&) {
  throw ELoadError(TFile::Certificate, "this build of the server has no TLS");
}

TRtcTlsContext::~TRtcTlsContext() = default;

}  // namespace vesk95
