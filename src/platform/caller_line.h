// The caller's line as the machine settings name it (QUENDRIX_COM<N>):
//   stdio            the caller on fds 0 and 1 (pipe, pty or socket)
//   fd:N             an inherited socket or terminal on descriptor N
//   /dev/...         a serial line or a pty
// each optionally followed by ",telnet" and/or ",utf8".
//
// LineCodec turns the program's bytes into the line's and back.  telnet:
// 0xFF doubled on output; commands and subnegotiations taken out of the
// input even when split across reads (libtelnet); CR NUL and CR LF read as
// CR unless binary.  utf8: CP437 bytes sent as UTF-8 (not when binary).  A
// binary codec (for a file transfer relayed to a child) only undoes and
// redoes the telnet escapes.  A telnet text codec offers character mode
// (WILL ECHO, WILL SUPPRESS-GO-AHEAD) in its first replies; a binary one
// only answers.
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
