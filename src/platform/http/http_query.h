// The parsing of a request target ("/path?name=value&..."): the file name
// before "?", the query text after it and the query values. Pure functions
// with no state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk95 {

// A request target split into its parts. Texts are the bytes as sent, except
// the query values: their names are %-decoded and upper-cased (ASCII), their
// values %-decoded. A part without "=" has an empty value; empty parts
// ("a=1&&b=2") are skipped.
struct TRtcRequestTarget {
  std::string FileName;
  std::string Query;
  std::vector<std::pair<std::string, std::string>> Values;
};

// %XX (hex, either case) becomes that byte and "+" a blank; a "%" not
// followed by two hex digits stays as it is.
std::string UrlDecode(std::string_view s);

TRtcRequestTarget ParseRequestTarget(std::string_view uri);

}  // namespace vesk95
