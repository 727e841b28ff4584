// The value side of vesk95-call: building the call record from the command
// line, reading the results out of a response body, and printing them (a
// dataset as an aligned table, records and arrays as an indented tree,
// scalars plainly).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_args.h"
#include "values/value.h"

namespace vesk95 {

// The call record of the command; raises ECallArgsError for a value that
// does not read as its type.
std::unique_ptr<TRtcFunctionInfo> BuildCall(const TCallCommand& command);

// The native code of a value as wire bytes.
std::string EncodeValue(const TRtcValueObject& value);

// Every value of a response body, in order; compressed frames are inflated.
// Raises ECallClientError for a broken frame and the decoder's ERtcInfo for
// malformed code.
std::vector<std::unique_ptr<TRtcValue>> DecodeResponseBody(std::string_view body);

// Prints one value (none prints "null") followed by a line break.
void PrintValue(std::ostream& out, const TRtcValueObject* value);

// The text of a scalar for display (UTF-8): texts as they are, numbers in
// their text forms, date-times as "yyyy-mm-dd hh:mm:ss.zzz" (the date alone at
// 0:00, the time alone on 1899-12-30), Booleans as true/false, bytes as text
// when they are printable UTF-8, else as hexadecimal.
std::string ScalarDisplayText(const TRtcValueObject* value);

}  // namespace vesk95
