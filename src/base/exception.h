// The root of the system's exception classes and the macro that declares one.
// Every exception carries its message as UTF-16 text (the value model's text) and
// names its own class, which the log writer and the server module put in front
// of the message where the system shows "<class>: <message>".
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

private:
  std::u16string FMessage;
  std::string FWhat;  // UTF-8 copy of the message
};

// The class name of any exception: ours name themselves, others give their
// demangled type name.
std::string ExceptionClassName(const std::exception& e);
// The message of any exception as UTF-16 (ours exactly, others from what()).
std::u16string ExceptionMessage(const std::exception& e);

}  // namespace vesk95

#define VESK95_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                              \
  public:                                                                 \
    using Base::Base;                                                     \
    const char* className() const noexcept override { return #Name; }     \
  }
