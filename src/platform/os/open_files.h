// The process's limit on open descriptors. Every client connection costs one,
// so the server raises the soft limit to the hard one at start-up.
//
// Threads: call it from main() before serving; it changes the whole process.
#pragma once

#include <cstdint>
#include <string>

namespace vesk95 {

struct TOpenFileLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t after = 0;   // the soft limit now
  std::uint64_t hard = 0;    // the hard limit (the ceiling used when it is unlimited: fs.nr_open)
  std::string error;         // why raising failed; empty when it did not
};

// Raises the soft RLIMIT_NOFILE to the hard limit (to the system's per-process
// ceiling when the hard limit is unlimited), writes one log line saying what
// it did, and returns it. Never throws; a failure leaves the limit as it was.
TOpenFileLimit RaiseOpenFileLimit();

}  // namespace vesk95
