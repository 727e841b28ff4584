// Small file helpers shared by the tests: a temporary folder for the life of
// an object, a whole file as bytes, and the date part of today's log file name.
// Used from the test's own thread; each TempFolder owns its folder.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vesk95::testing {

// A new folder /tmp/<prefix>-XXXXXX (on Windows in the user's temporary
// folder), removed with everything in it when the object ends. Raises
// std::runtime_error when the folder cannot be made.
class TempFolder {
public:
#ifdef _WIN32
  explicit TempFolder(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path p =
          std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random() % 1000000));
      if (std::filesystem::create_directory(p)) {
        FPath = p;
        return;
      }
    }
    throw std::runtime_error("Cannot create a temporary folder for " + prefix);
  }
#else
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("Cannot create a temporary folder " + pattern + ": " + std::strerror(errno));
    FPath = pattern;
  }
#endif
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
    if (ec) std::cerr << "Cannot remove " << FPath << ": " << ec.message() << "\n";
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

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
