// A tool's main() around its body: an exception the body does not expect
// (a full disk under the filesystem library, memory exhausted...) ends the
// tool with one line on stderr, "TOOL: what", and the tool's error code,
// not with the runtime's abort.
#pragma once

#include <cstdio>
#include <cstring>
#include <exception>

namespace qx {

inline constexpr const char* kToolVersion = QX_VERSION;

// For a tool whose command line is not the argument library's: `--help`
// (the usage on standard output) or `--version` as its only argument.
// True when it was one of them and has been answered: exit 0.
inline bool AnsweredHelpOrVersion(int argc, char** argv, const char* tool, const char* usage) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", tool, kToolVersion);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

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
