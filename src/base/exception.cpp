// The exception root.
#include "base/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/text.h"

namespace vesk95 {

namespace {

// True inside a handler of a database failure on this thread: the exception
// being handled is looked at by raising it again.
bool HandlingDatabaseFailure() noexcept {
  // std::current_exception is non-null only while an exception is being handled, so an exception
  // built outside any handler is never marked.
  const std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    // The rethrown exception is caught here by reference, so the mark read is the one the handled
    // exception carries, whatever class derived from Exception it has.
    return e.fromDatabase();
  } catch (...) {
    return false;
  }
}

}  // namespace

// The mark is taken once, at construction: an exception made inside a handler of a marked
// Exception on this thread is marked too, even when its class differs.
Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FWhat(Utf16ToUtf8(FMessage)), FFromDatabase(HandlingDatabaseFailure()) {}

Exception::Exception(std::string_view utf8Message)
    : FMessage(Utf8ToUtf16(utf8Message)), FWhat(utf8Message), FFromDatabase(HandlingDatabaseFailure()) {}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->className();
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as deleter; a nonzero status or null
  // result falls back to the mangled name.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::u16string ExceptionMessage(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->message();
  return Utf8ToUtf16(e.what());
}

std::string ExceptionText(const std::exception& e) { return Utf16ToUtf8(ExceptionMessage(e)); }

}  // namespace vesk95
