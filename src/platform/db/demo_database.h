// The demo database: created from scripts/schema.sql and scripts/demo-database.sql
// (built into the program) when the file is missing, so that the server runs out of the box.
#pragma once

#include <filesystem>
#include <string>

namespace vesk95 {

// The script, as built into the program.
const char* DemoDatabaseScript();

// Creates the folder and the database at file through the embedded engine of the
// client library (empty: DefaultClientLibraryPath()) when file does not exist.
// Returns true when it created it. Raises EDatabaseError (a half-made file is
// removed again).
bool EnsureDemoDatabase(const std::filesystem::path& file, const std::string& clientLibrary = "");

}  // namespace vesk95
