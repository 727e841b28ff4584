// File operations the standard library lacks. Thread-safe.
#pragma once

#include <filesystem>

namespace vesk95 {

// Moves from to the name to unless that name exists: true when moved, false
// when to exists (nothing changed). Raises std::filesystem::filesystem_error
// for any other failure.
bool MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vesk95
