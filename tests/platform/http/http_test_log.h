// TempLog: the process's log written into a temporary folder for the life of
// the object, for HTTP tests that look for the server's log lines. One at a
// time (the log writer is process-wide).
#pragma once

#include <cstddef>
#include <string>

#include "base/log.h"
#include "test_files.h"
#include "test_program.h"

namespace vesk95::testing {

class TempLog {
public:
  TempLog() {
    SetLogProgramPath(FFolder.Path() / "http-test");
    EnableLogging();
  }
  ~TempLog() { DisableLogging(); }
  TempLog(const TempLog&) = delete;
  TempLog& operator=(const TempLog&) = delete;

  std::string Text() const { return ReadAll(FFolder.Path() / "LOG" / ("http-test." + Today() + ".log")); }
  // Waits (bounded) until the log holds the text.
  bool Has(const std::string& text) const {
    return WaitFor([&] { return Text().find(text) != std::string::npos; });
  }
  // How many times the text stands in the log.
  std::size_t Count(const std::string& text) const {
    const std::string all = Text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

private:
  TempFolder FFolder{"vesk95-http"};
};

}  // namespace vesk95::testing
