// The caller's line as the machine settings name it (QUENDRIX_COM<N>):
//   stdio            the caller on fds 0 and 1 (pipe, pty or socket)
//   fd:N             an inherited socket or terminal on descriptor N
//   /dev/...         a serial line or a pty
// each optionally followed by ",telnet" and/or ",utf8".
//
// The codec a setting's options ask for is posix/line/line_codec.h's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qx {

struct LineSpec {
  enum class Kind { kStdio, kFd, kDevice };
  Kind kind = Kind::kStdio;
  int fd = -1;         // kFd
  std::string device;  // kDevice
  bool telnet = false;
  bool utf8 = false;
  std::string text;  // as given in the setting
};

// Parses a setting's value; on failure gives a one-line reason.
bool ParseLineSpec(std::string_view text, LineSpec* setup, std::string* error);

}  // namespace qx
