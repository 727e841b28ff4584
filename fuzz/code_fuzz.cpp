// Fuzz target of the whole-text decoder of the native encoding, with a
// round-trip oracle: whenever a text decodes, its code must decode again and
// give the same bytes (decode -> encode -> decode -> encode), and the text form
// of the code must read back to the same bytes as the wire form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/exception.h"
#include "values/value.h"

namespace {

[[noreturn]] void Broken(const char* what, const vesk95::RtcByteArray& a, const vesk95::RtcByteArray& b) {
  std::fprintf(stderr, "round trip broken: %s\nfirst:  %.*s\nsecond: %.*s\n", what, static_cast<int>(a.size()),
               reinterpret_cast<const char*>(a.data()), static_cast<int>(b.size()),
               reinterpret_cast<const char*>(b.data()));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk95;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TRtcValue> first;
  try {
    first = TRtcValue::FromCode(input);
  } catch (const Exception&) {
    return 0;
  }
  const RtcByteArray code1 = first->asCodeEx();
  std::unique_ptr<TRtcValue> second;
  try {
    second = TRtcValue::FromCode(std::string_view(reinterpret_cast<const char*>(code1.data()), code1.size()));
  } catch (const Exception& e) {
    std::fprintf(stderr, "code of a decoded value does not decode: %s\n", e.what());
    Broken("re-decode failed", code1, code1);
  }
  const RtcByteArray code2 = second->asCodeEx();
  if (code1 != code2) Broken("bytes differ", code1, code2);

  TRtcValue fromText;
  try {
    fromText.setAsCode(first->asCode());
  } catch (const Exception& e) {
    std::fprintf(stderr, "text form does not decode: %s\n", e.what());
    Broken("text re-decode failed", code1, code1);
  }
  const RtcByteArray code3 = fromText.asCodeEx();
  if (code1 != code3) Broken("text form differs", code1, code3);
  return 0;
}
