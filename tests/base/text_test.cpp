// UTF-8 <-> UTF-16 conversion at the edges.
#include "base/text.h"

#include <gtest/gtest.h>

namespace vesk95 {
namespace {

TEST(TextTest, RoundTripsVietnameseAndAstralText) {
  const std::u16string text = u"Tài sản cố định 𝄞 €";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(u"€"), "\xE2\x82\xAC");
}

TEST(TextTest, IllFormedInputBecomesReplacementCharacters) {
  struct Case { std::string utf8; std::u16string text; };
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},              // invalid lead byte
      {"a\xE2\x82", u"a\uFFFD"},               // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},                 // overlong
      {"\xED\xA0\x80", u"\uFFFD"},             // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vesk95
