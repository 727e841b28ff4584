// The database-failure mark of exceptions: set where the failure is raised,
// carried to any exception made while it is being handled, and to nothing
// else.
#include "base/exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

namespace vesk95 {
namespace {

// Stands for the database layer's exception.
class EMarked : public Exception {
public:
  explicit EMarked(std::string_view text) : Exception(text) { markFromDatabase(); }
};

// What a handler of f's exception raises in its own words: the new
// exception's mark.
template <class F>
bool RaisedInHandler(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    try {
      throw Exception(std::string_view("in other words"));
    } catch (const Exception& e) {
      return e.fromDatabase();
    }
  }
  ADD_FAILURE() << "f raised nothing";
  return false;
}

TEST(ExceptionTest, TheDatabaseMarkFollowsTheFailureItCaused) {
  EXPECT_TRUE(EMarked("x").fromDatabase());
  EXPECT_FALSE(Exception(std::string_view("x")).fromDatabase());

  EXPECT_TRUE(RaisedInHandler([] { throw EMarked("engine"); }));
  // Re-raised twice: the mark passes every layer.
  const auto reworded = [] {
    try {
      throw EMarked("engine");
    } catch (const Exception& e) {
      throw Exception(u"Error: " + e.message());
    }
  };
  EXPECT_TRUE(RaisedInHandler(reworded));
  EXPECT_FALSE(RaisedInHandler([] { throw Exception(std::string_view("own check")); }));
  EXPECT_FALSE(RaisedInHandler([] { throw std::runtime_error("other"); }));

  // Once the handler has ended, a new failure is its own.
  try {
    throw EMarked("engine");
  } catch (const Exception&) {
  }
  EXPECT_FALSE(Exception(std::string_view("later")).fromDatabase());

  // A copy keeps the mark.
  const EMarked original("engine");
  const Exception copy(original);
  EXPECT_TRUE(copy.fromDatabase());
}

}  // namespace
}  // namespace vesk95
