// Identifier check for sequence names.
#include "service/sequence_name.h"

#include "base/text.h"

namespace vesk95 {

namespace {

bool AsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool AsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool IsFirebirdIdentifier(std::u16string_view name, std::string& reason) {
  if (name.empty()) {
    reason = "the name is empty";
    return false;
  }
  // A regular name is all ASCII, so its length in UTF-16 units equals its UTF-8 bytes.
  if (name.front() != u'"') {
    if (!AsciiLetter(name.front())) {
      reason = "a name must begin with a letter or be enclosed in double quotes";
      return false;
    }
    for (char16_t c : name) {
      if (!AsciiLetter(c) && !AsciiDigit(c) && c != u'_' && c != u'$') {
        reason = "a name without double quotes may hold only letters, digits, \"_\" and \"$\"";
        return false;
      }
    }
    if (name.size() > kMaxIdentifierBytes) {
      reason = "the name is longer than 31 characters";
      return false;
    }
    return true;
  }

  // A lone double quote (size 1) lands here too.
  if (name.size() < 2 || name.back() != u'"') {
    reason = "the closing double quote is missing";
    return false;
  }
  std::u16string inner;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || c == 0x7F) {
      reason = "the name holds a control character";
      return false;
    }
    if (c == u'"') {
      // i + 2 < size keeps the closing quote from pairing: "a""b" gives inner a"b, while "a""
      // fails because its second quote is the closing one.
      if (i + 2 < name.size() && name[i + 1] == u'"') {
        inner += c;
        ++i;
        continue;
      }
      reason = "a double quote inside the name must be written twice";
      return false;
    }
    inner += c;
  }
  // A name of blanks only counts as empty.
  if (inner.find_first_not_of(u' ') == std::u16string::npos) {
    reason = "the name between the double quotes is empty";
    return false;
  }
  // Counted in UTF-8 bytes of inner, where each doubled quote is already one character.
  if (Utf16ToUtf8(inner).size() > kMaxIdentifierBytes) {
    reason = "the name is longer than 31 bytes";
    return false;
  }
  return true;
}

}  // namespace vesk95
