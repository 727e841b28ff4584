// Figures of this process for the metrics: resident memory, threads, open
// files (descriptors; handles on Windows). Thread-safe.
#pragma once

#include <cstdint>

namespace vesk95 {

// A figure that cannot be read is -1.
struct TProcessFigures {
  std::int64_t residentBytes = -1;
  std::int64_t threads = -1;
  std::int64_t openFiles = -1;
};
TProcessFigures ReadProcessFigures();

}  // namespace vesk95
