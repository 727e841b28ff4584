// The check that a sequence name sent by a client is one Firebird identifier
// before it becomes part of a statement text.
#pragma once

#include <string>
#include <string_view>

namespace vesk95 {

// Maximum length of a Firebird 3 identifier, in bytes of its UTF-8 form.
inline constexpr std::size_t kMaxIdentifierBytes = 31;

// True when name is exactly one identifier: a regular one (an ASCII letter,
// then ASCII letters, digits, "_" and "$") or a delimited one (in double quotes,
// a double quote inside written twice, not empty, no control characters), at
// most kMaxIdentifierBytes long (the delimited one without its quotes, an
// inner quote counting once). Otherwise false and reason says why.
bool IsFirebirdIdentifier(std::u16string_view name, std::string& reason);

}  // namespace vesk95
