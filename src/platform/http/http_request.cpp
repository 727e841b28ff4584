// TRtcRequest and TRtcResponse: the request and response objects of a
// connection.
#include <algorithm>

#include "base/text.h"
#include "platform/http/http_server.h"

namespace vesk95 {

namespace {
// A static empty string, so the references returned for absent names stay valid.
const std::string kEmpty;
}  // namespace

// Linear scan; with repeated header names the first one sent wins.
const std::string& TRtcRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : FHeaders)
    if (SameTextAscii(n, name)) return v;
  return kEmpty;
}

// The asked name is upper-cased to match the stored names; the first of repeated names wins.
const std::string& TRtcRequest::QueryValue(std::string_view name) const {
  const std::string key = AsciiUpperCase(name);
  for (const auto& [n, v] : FQueryValues)
    if (n == key) return v;
  return kEmpty;
}

bool TRtcRequest::HasQueryValue(std::string_view name) const {
  const std::string key = AsciiUpperCase(name);
  return std::any_of(FQueryValues.begin(), FQueryValues.end(), [&](const auto& p) { return p.first == key; });
}

// Clears every field, so that nothing of an earlier request on the same connection shows in the
// next one.
void TRtcRequest::Reset() {
  FMethod.clear();
  FURI.clear();
  FFileName.clear();
  FQuery.clear();
  FHeaders.clear();
  FQueryValues.clear();
  FContentLength = 0;
  FContentIn = 0;
  FComplete = false;
  FAccepted = false;
}

// An existing cookie keeps its first spelling and its place in the Set-Cookie order; only its
// value changes.
void TRtcResponse::setCookie(std::string_view name, std::string value) {
  for (auto& [n, v] : FCookies)
    if (SameTextAscii(n, name)) {
      v = std::move(value);
      return;
    }
  FCookies.emplace_back(std::string(name), std::move(value));
}

std::string TRtcResponse::Cookie(std::string_view name) const {
  for (const auto& [n, v] : FCookies)
    if (SameTextAscii(n, name)) return v;
  return {};
}

// Restores the defaults (200 "OK", no delay, no close-without-answer) for the next request.
void TRtcResponse::Reset() {
  FStatusCode = 200;
  FStatusText = "OK";
  FCookies.clear();
  FHeaders.clear();
  FBody.clear();
  FDone = false;
  FSendDelay = std::chrono::milliseconds(0);
  FCloseWithoutAnswer = false;
}

}  // namespace vesk95
