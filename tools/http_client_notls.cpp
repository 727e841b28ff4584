// A call client built without OpenSSL: https:// URLs are refused.
#include "tools/http_exchange.h"

namespace vesk95 {

bool CallClientHasTls() { return false; }

THttpReply ExchangeTls(const TCallUrl&, http::request<http::string_body>&) {
  throw ECallClientError("This build of vesk95-call has no TLS: https:// URLs cannot be called.");
}

}  // namespace vesk95
