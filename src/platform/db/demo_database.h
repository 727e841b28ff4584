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
// Returns true when it created it. Creators of one folder, in this process or
// another, take turns (an flock on the folder), so a second caller waits and
// then finds the finished database. Raises EDatabaseError; a file this call
// created and could not fill is removed again, any other file is left alone.
// Thread-safe.
bool EnsureDemoDatabase(const std::filesystem::path& file, const std::string& clientLibrary = "");

}  // namespace vesk95
