// A tool's main() around its body: an exception the body does not expect
// (a full disk under the filesystem library, memory exhausted...) ends the
// tool with one line on stderr, "TOOL: what", and the tool's error code,
// not with the runtime's abort.
#pragma once

#include <cstdio>
#include <exception>

namespace qx {

template <class Body>
int GuardedMain(const char* tool, int error_code, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unexpected error\n", tool);
  }
  return error_code;
}

}  // namespace qx
