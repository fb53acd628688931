// The program's bytes to the caller's line and back: telnet escapes and
// negotiation and UTF-8, as a port setting's options ask.  A binary codec
// (for a relay between a child and the caller) keeps the telnet escapes
// and passes every other byte unchanged.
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
