// Reading the server's settings (TServerSettings) from the environment, once,
// in the program entry. Any thread; no state.
#pragma once

#include <functional>
#include <string>

#include "base/exception.h"
#include "service/server_settings.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(ESettingsError, Exception);

// A lookup of one environment variable: its value, or null when unset.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

// The settings from the VESK95_* variables; an unset or empty variable keeps
// the default. Raises ESettingsError naming the variable when a value is not
// usable (a port that is not a number up to 65535, an admin port equal to the
// clients' port, a body limit that is not a whole number of bytes from 1 KiB to
// 1 GiB, a bodies' budget below that limit, an idle time outside 1 s to a day,
// a statement count above 1000, a backup time that is not hh:mm, a backup count
// outside 1 to 1000, a statement limit that is not a whole number of seconds up
// to a day, an audit mode other than off, on or all, an instance tag that is not
// two hexadecimal digits, a drain time above an hour).
TServerSettings ReadServerSettings(const TEnvironmentLookup& lookup);

// The same from the process environment.
TServerSettings ReadServerSettingsFromEnvironment();

}  // namespace vesk95
