// Named SQL parameters: finds ":name" outside string literals, comments and quoted
// identifiers and replaces it with "?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk95 {

struct TParsedSql {
  std::u16string text;                // the SQL with "?" in place of every ":name"
  std::vector<std::u16string> names;  // distinct names, in order of first occurrence
  // For each "?" of text, in order: the index into names, or -1 for a "?" that
  // stood in the original text (bound as null).
  std::vector<int> positions;
};

// Names match with ASCII case folding; the spelling of the first occurrence is kept.
TParsedSql ParseSqlParams(std::u16string_view sql);

}  // namespace vesk95
