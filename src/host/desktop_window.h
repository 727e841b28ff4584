// Desktop mode with the monitor window, as the program entry uses it. One
// implementation per window toolkit, chosen by the build: Qt on Linux
// (monitor_window.cpp), Win32 on Windows (monitor_window_win.cpp). Builds
// without a window do not have this file's functions.
//
// Threads: the program's main thread, which becomes the window's thread.
#pragma once

#include <optional>
#include <string>

#include "service/server_settings.h"

namespace vesk95 {

// Shows the server location error: a modal box that stays on top, centred on
// the screen, with the title, the message and one default button "&Quay ra".
void ShowServerLocationError(const std::string& title, const std::string& message);

// Desktop mode with the window: the data module, the window and the GUI loop;
// runs until the window closes or the process is asked to end, and returns
// the exit status. Returns nothing, having started nothing, when no window
// can be shown here (no display); the caller then monitors in the terminal
// (on Windows the console has been set to show UTF-8 by then).
std::optional<int> RunWindowDesktop(int argc, char** argv, const TServerSettings& settings);

}  // namespace vesk95
