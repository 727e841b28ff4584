// Small file helpers shared by the tests: a whole file as bytes, and the date
// part of today's log file name.
#pragma once

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk95::testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Today's local date as the daily log file names it: yyyy_mm_dd.
inline std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y_%m_%d", &tm);
  return buf;
}

}  // namespace vesk95::testing
