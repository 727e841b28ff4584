// Telling the person who started the program the outcome of a step such as
// installing the service: on Windows a message box (MessageBoxW) that waits
// for OK, on Linux one line on standard output (information) or standard
// error (errors). Any thread.
#pragma once

#include <string>

namespace vesk95 {

enum class TUserMessageKind { Information, Error };

// Returns once the message is shown (on Windows: once OK is pressed); false
// when it could not be shown (no desktop, closed output), which is logged.
bool ShowUserMessage(TUserMessageKind kind, const std::string& caption, const std::string& text);

}  // namespace vesk95
