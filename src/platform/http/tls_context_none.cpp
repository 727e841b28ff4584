// A build without OpenSSL: the TLS listener's settings cannot be loaded (no
// context is ever made, so nothing here destroys one).
#include "platform/http/tls_context.h"

namespace vesk95 {

std::shared_ptr<TRtcTlsContext> TRtcTlsContext::Load(const std::string&, const std::string&) {
  throw ELoadError(TFile::Certificate, "this build of the server has no TLS");
}

}  // namespace vesk95
