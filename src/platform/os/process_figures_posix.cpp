// Figures of this process from /proc/self.
#include "platform/os/process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk95 {

TProcessFigures ReadProcessFigures() {
  TProcessFigures figures;
  {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    // statm counts pages and its second field is resident pages: e.g. 2500 pages of 4096 bytes
    // give 10240000 bytes. A failed read leaves -1.
    if (statm >> size >> resident) figures.residentBytes = resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  }
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) {
        // substr(8) drops the "Threads:" prefix, and extraction skips the whitespace before the
        // number.
        std::istringstream(line.substr(8)) >> figures.threads;
        break;
      }
    }
  }
  std::error_code ec;
  std::int64_t files = 0;
  // An error opening or stepping the directory leaves openFiles at -1 rather than a partial count.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++files;
  // The iterator's own descriptor is among them.
  if (!ec) figures.openFiles = files > 0 ? files - 1 : 0;
  return figures;
}

}  // namespace vesk95
