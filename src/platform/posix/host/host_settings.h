// The machine's settings read from the environment (QUENDRIX_* variables).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/settings.h"

namespace qx {

// Reads and checks every setting.  On a bad value, false and a one-line
// message naming the variable.  `layouts` are the record layouts the
// program knows, the names QUENDRIX_LAYOUT may give besides "auto".
bool LoadSettings(const Environment& env, std::span<const std::string_view> layouts, Settings* out,
                  std::string* error);

// 0 when a file at path can be written (created when missing), else why
// not, as an errno value; the file itself is neither opened nor made.
int WritableFileError(const std::string& path);

}  // namespace qx
