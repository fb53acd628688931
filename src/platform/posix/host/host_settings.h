// The machine's settings read from the environment (QUENDRIX_* variables).
#pragma once

#include <string>

#include "platform/environment.h"
#include "platform/settings.h"

namespace qx {

// Reads and checks every setting.  On a bad value, false and a one-line
// message naming the variable.
bool LoadSettings(const Environment& env, Settings* out, std::string* error);

}  // namespace qx
