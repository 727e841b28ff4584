// The root of the system's exception classes and the macro that declares one.
// Every exception carries its message as UTF-16 text (the value model's text) and
// names its own class, which the log writer and the server module put in front
// of the message where the system shows "<class>: <message>".
//
// An exception also knows whether its failure came from the database, so that
// a failure is told by its cause whatever class reaches the client: the
// database layer's exception marks itself where the layer raises it, and any
// exception made while a marked one is being handled on the same thread (a
// handler that re-raises the database's failure in its own words or class)
// is marked too. A mark is never cleared; copies keep it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vesk95 {

class Exception : public std::exception {
public:
  explicit Exception(std::u16string message);
  explicit Exception(std::string_view utf8Message);
  const std::u16string& message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }
  virtual const char* className() const noexcept { return "Exception"; }
  // True when the failure came from the database (see above).
  bool fromDatabase() const noexcept { return FFromDatabase; }

protected:
  // For the database layer's exception: marks this one as a database failure.
  void markFromDatabase() noexcept { FFromDatabase = true; }

private:
  std::u16string FMessage;
  std::string FWhat;  // UTF-8 copy of the message
  bool FFromDatabase;
};

// The class name of any exception: ours name themselves, others give their
// demangled type name.
std::string ExceptionClassName(const std::exception& e);
// The message of any exception as UTF-16 (ours exactly, others from what()).
std::u16string ExceptionMessage(const std::exception& e);
// The same message as UTF-8.
std::string ExceptionText(const std::exception& e);

}  // namespace vesk95

#define VESK95_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                              \
  public:                                                                 \
    using Base::Base;                                                     \
    const char* className() const noexcept override { return #Name; }     \
  }
