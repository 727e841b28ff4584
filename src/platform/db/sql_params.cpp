// Named parameter parsing of SQL texts.
#include "platform/db/sql_params.h"

#include "base/text.h"

namespace vesk95 {
namespace {

// Any code unit from 0x80 up counts, so names may hold non-ASCII letters.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$' || c >= 0x80;
}

// The position just past a quoted run that starts at i with quote q ("" or '' inside
// doubles the quote); the end of the text when it is not closed.
std::size_t SkipQuoted(std::u16string_view s, std::size_t i, char16_t q) {
  // Starts just after the opening quote. A doubled quote is stepped over as part of the run, so
  // for 'it''s' the result is the index just past the last quote.
  for (++i; i < s.size(); ++i) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) { ++i; continue; }
      return i + 1;
    }
  }
  return s.size();
}

// Bracket openers close with their partner, as in q'(...)'. Any other delimiter closes with
// itself, as in q'!...!'.
char16_t ClosingOf(char16_t open) {
  switch (open) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    case u'<': return u'>';
    default: return open;
  }
}

}  // namespace

// Copies the text unchanged except that each ":name" becomes "?". Quoted runs, q-quotes and
// comments are copied whole, so ":" and "?" inside them do not count. For example, "a = :id or b =
// :ID or c = ?" gives the text "a = ? or b = ? or c = ?", names ["id"] and positions [0, 0, -1].
TParsedSql ParseSqlParams(std::u16string_view s) {
  TParsedSql out;
  out.text.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char16_t c = s[i];
    std::size_t end = i + 1;
    if (c == u'\'' || c == u'"') {
      end = SkipQuoted(s, i, c);
    } else if ((c == u'q' || c == u'Q') && i + 2 < s.size() && s[i + 1] == u'\'' &&
               (i == 0 || !IsNameChar(s[i - 1]))) {
      // Alternative quoting q'<c>...<c>'.
      const char16_t close = ClosingOf(s[i + 2]);
      // An unclosed q-quote takes the rest of the text.
      end = s.size();
      for (std::size_t j = i + 3; j + 1 < s.size(); ++j)
        if (s[j] == close && s[j + 1] == u'\'') { end = j + 2; break; }
    } else if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
      end = s.find(u'\n', i);
      end = end == std::u16string_view::npos ? s.size() : end;
    } else if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
      end = s.find(u"*/", i + 2);
      end = end == std::u16string_view::npos ? s.size() : end + 2;
    } else if (c == u'?') {
      out.positions.push_back(-1);
    } else if (c == u':' && i + 1 < s.size() && IsNameChar(s[i + 1])) {
      // The ":" must be followed by a name character, so "::" or ": x" is copied as it stands.
      end = i + 1;
      while (end < s.size() && IsNameChar(s[end])) ++end;
      const std::u16string_view name = s.substr(i + 1, end - i - 1);
      int index = -1;
      for (std::size_t k = 0; k < out.names.size(); ++k)
        if (SameTextAscii(out.names[k], name)) { index = static_cast<int>(k); break; }
      if (index < 0) {
        index = static_cast<int>(out.names.size());
        out.names.emplace_back(name);
      }
      out.positions.push_back(index);
      out.text.push_back(u'?');
      i = end;
      continue;
    }
    out.text.append(s.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace vesk95
