// Creating the demo database on first run.
#include "host/demo_database.h"

#include <iostream>

#include "base/exception.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/db/demo_database.h"

namespace vesk95 {

// Only the embedded-engine database is created here; with any other setting this returns without
// touching a file.
void PrepareDemoDatabase(TdmdmSrvr& dm) {
  if (!dm.LocalHostDB()) return;
  try {
    // The log line is written only when EnsureDemoDatabase reports having created the file, so an
    // existing database logs nothing.
    if (EnsureDemoDatabase(PathFromUtf8(dm.DatabaseFile()), dm.ClientLibrary()))
      WriteLogLine("Demo database created: " + dm.DatabaseFile());
  } catch (const std::exception& e) {
    // The failure is logged, printed and then swallowed, so the caller goes on and the server
    // still starts.
    const std::string message =
        "The demo database " + dm.DatabaseFile() + " cannot be created: " + Utf16ToUtf8(ExceptionMessage(e));
    WriteLogLine(message);
    std::cerr << message << std::endl;
  }
}

}  // namespace vesk95
