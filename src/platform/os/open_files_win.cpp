// The open-files limit on Windows: sockets and files are kernel handles with
// no per-process limit to raise (the C runtime's descriptor table is not used
// for sockets), so nothing is changed; the log says so.
#include "platform/os/open_files.h"

#include "base/log.h"

namespace vesk95 {

TOpenFileLimit RaiseOpenFileLimit() {
  TOpenFileLimit result;
  WriteLogLine("Open files limit: none to raise on Windows (sockets are handles without a per-process limit)");
  return result;
}

}  // namespace vesk95
