// The request target parser.
#include "platform/http/http_query.h"

#include "base/text.h"

namespace vesk95 {

namespace {

// Returns the digit's value, or -1 for any other byte; UrlDecode relies on the -1 to leave a
// malformed escape untouched.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Example: "/a?x=1&&Y" gives FileName "/a", Query "x=1&&Y", Values ("X","1") and ("Y",""). Without
// "?", FileName is the whole target and Query and Values stay empty.
TRtcRequestTarget ParseRequestTarget(std::string_view uri) {
  TRtcRequestTarget t;
  const auto q = uri.find('?');
  t.FileName = std::string(uri.substr(0, q));
  if (q == std::string_view::npos) return t;
  t.Query = std::string(uri.substr(q + 1));
  std::string_view rest(t.Query);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    // rest is advanced before the empty-part check so that an empty part's continue cannot repeat
    // forever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    std::string name = UrlDecode(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : UrlDecode(part.substr(eq + 1));
    // Names are stored upper-cased so that lookups can upper-case the asked name and compare
    // exactly; duplicate names are all kept, in order.
    t.Values.emplace_back(AsciiUpperCase(name), std::move(value));
  }
  return t;
}

}  // namespace vesk95
