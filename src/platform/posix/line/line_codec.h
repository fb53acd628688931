// LineCodec turns the program's bytes into the line's and back, as a port
// setting's options ask.  telnet: 0xFF doubled on output; commands and
// subnegotiations taken out of the input even when split across reads
// (libtelnet); CR NUL and CR LF read as CR unless binary.  utf8: CP437
// bytes sent as UTF-8, and UTF-8 read back by Utf8ToCp437 (not when
// binary).  A binary codec (for a file transfer relayed to a child) only
// undoes and redoes the telnet escapes.  A telnet text codec offers
// character mode (WILL ECHO, WILL SUPPRESS-GO-AHEAD) in its first replies;
// a binary one only answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/caller_line.h"

namespace qx {

class LineCodec {
 public:
  virtual ~LineCodec() = default;
  virtual void Encode(std::string_view program_bytes, std::string* line_bytes) = 0;
  virtual void Decode(std::string_view line_bytes, std::string* program_bytes) = 0;
  // Line bytes the codec itself must send (telnet answers to the caller's
  // option requests, its own offers): appended to line_bytes, then forgotten.
  // Decode may leave some; the owner of the line sends them.
  virtual void TakeReplies(std::string* line_bytes) { (void)line_bytes; }
};

std::unique_ptr<LineCodec> MakeLineCodec(const LineSpec& setup, bool binary);

}  // namespace qx
