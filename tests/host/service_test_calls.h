// A service object whose start and stop are counted and can be made to fail,
// for the tests of the service's rules and of installing it. One test thread.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/service.h"

namespace vesk95 {

struct TServerCalls {
  int starts = 0, stops = 0;
  bool failStart = false, failStop = false;
  TVESK95_SERVER Service() {
    return TVESK95_SERVER(
        [this] {
          ++starts;
          if (failStart) throw std::runtime_error("port taken");
        },
        [this] {
          ++stops;
          if (failStop) throw std::runtime_error("stuck");
        });
  }
};

// The messages the service application showed, by kind.
struct TShownMessages {
  std::string information, error;
  void Clear() { information.clear(), error.clear(); }
  TServiceApplicationIo Io(std::ostream& err) {
    return {[this](TUserMessageKind kind, const std::string& text) {
              (kind == TUserMessageKind::Error ? error : information) += text + "\n";
            },
            err};
  }
};

}  // namespace vesk95
