// Creating a database and running SQL scripts through the layer (no external tool).
//
// A script is a sequence of statements ended by the current terminator (";" at
// first). "SET TERM <t> <old>" changes the terminator (for procedure bodies);
// "COMMIT" and "COMMIT WORK" are accepted and do nothing more, since every
// statement runs and commits on its own. Terminators inside string literals,
// quoted identifiers and comments do not count. Other isql commands are not
// understood.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"

namespace vesk95 {

// Splits a script into its statements (terminators and SET TERM lines removed).
std::vector<std::string> SplitSqlScript(std::string_view script);

// Creates the database file of settings (UTF8 default character set, page size
// 8192) and leaves it detached. Raises EDatabaseError when it exists already.
void CreateDatabase(const TDbConnectionSettings& settings);

// Runs every statement of the script on the connection, each in its own transaction.
// Raises EDatabaseError naming the failing statement's first line.
void ExecuteSqlScript(TDbConnection& connection, std::string_view script);

}  // namespace vesk95
