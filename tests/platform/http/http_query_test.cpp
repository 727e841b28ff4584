// The request target parser: file name, query text, %-decoding and the
// upper-cased value names.
#include "platform/http/http_query.h"

#include <gtest/gtest.h>

namespace vesk95 {
namespace {

using TValues = std::vector<std::pair<std::string, std::string>>;

TEST(HttpQuery, SplitsTheTargetIntoFileNameQueryAndValues) {
  struct Case {
    const char* uri;
    const char* fileName;
    const char* query;
    TValues values;
  };
  const Case cases[] = {
      {"/data", "/data", "", {}},
      {"/data?", "/data", "", {}},
      {"/data?ID=NEW&action=hello", "/data", "ID=NEW&action=hello", {{"ID", "NEW"}, {"ACTION", "hello"}}},
      // Empty parts are skipped; a part without "=" has an empty value.
      {"/x?&a=1&&flag&", "/x", "&a=1&&flag&", {{"A", "1"}, {"FLAG", ""}}},
      // Only the first "?" and the first "=" of a part split.
      {"/x?q=a=b?c", "/x", "q=a=b?c", {{"Q", "a=b?c"}}},
      // Names and values are decoded; the file name and query stay as sent.
      {"/a%20b?n%61me=x%2By+z", "/a%20b", "n%61me=x%2By+z", {{"NAME", "x+y z"}}},
      // Repeated names are all kept, in order.
      {"/x?a=1&A=2", "/x", "a=1&A=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const TRtcRequestTarget t = ParseRequestTarget(c.uri);
    EXPECT_EQ(t.FileName, c.fileName);
    EXPECT_EQ(t.Query, c.query);
    EXPECT_EQ(t.Values, c.values);
  }
}

TEST(HttpQuery, DecodesPercentEscapesAndLeavesBrokenOnesAsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41%62%2f%2F", "Ab//"},
      {"%e4%C3", "\xe4\xc3"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
}

}  // namespace
}  // namespace vesk95
