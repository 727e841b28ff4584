// Creating the demo database.
#include "platform/db/demo_database.h"

#include <system_error>

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/script.h"

namespace vesk95 {

bool EnsureDemoDatabase(const std::filesystem::path& file, const std::string& clientLibrary) {
  std::error_code error;
  if (std::filesystem::exists(file, error)) return false;
  std::filesystem::create_directories(file.parent_path(), error);
  TDbConnectionSettings settings;
  settings.database = file.string();
  settings.clientLibrary = clientLibrary;
  try {
    CreateDatabase(settings);
    TDbConnection connection(settings);
    ExecuteSqlScript(connection, DemoDatabaseScript());
    connection.disconnect();
  } catch (const EDatabaseError&) {
    std::filesystem::remove(file, error);
    throw;
  }
  return true;
}

}  // namespace vesk95
