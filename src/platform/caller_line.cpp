// ParseLineSpec: the value of a port setting (QUENDRIX_COM<N>), e.g.
// "stdio", "fd:5,telnet", "/dev/ttyS0,utf8", "/dev/pts/3,telnet,utf8".
#include "platform/caller_line.h"

#include <charconv>
#include <climits>

namespace qx {
namespace {

// Splits a setting at its commas: the first piece names the transport, each later one an option.
// The pieces fill a local LineSpec that reaches the caller only once the whole text has parsed, so
// a failure leaves the caller's LineSpec untouched. The helpers return Fail's false directly, and
// a null error pointer just drops the reason.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool ParseTransport(std::string_view head, LineSpec* setup, std::string* error) {
  if (head == "stdio") {
    setup->kind = LineSpec::Kind::kStdio;
    return true;
  }
  if (head.starts_with("fd:")) {
    std::string_view digits = head.substr(3);
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // from_chars accepts a minus sign, so "-0" would pass as 0 without the sign test. Stopping
    // short of the end refuses "5x", and a number too large for int comes back in ec.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+' || ec != std::errc() ||
        end != digits.data() + digits.size() || fd < 0) {
      return Fail(error, Quoted(head) + ": fd: needs a descriptor number, 0 or more");
    }
    setup->kind = LineSpec::Kind::kFd;
    setup->fd = fd;
    return true;
  }
  if (head.starts_with("/") && head.size() > 1) {
    setup->kind = LineSpec::Kind::kDevice;
    setup->device = std::string(head);
    return true;
  }
  return Fail(error, Quoted(head) + " is not stdio, fd:N or an absolute device path");
}

bool ParseOption(std::string_view option, LineSpec* setup, std::string* error) {
  // The flag doubles as the record that an option was seen, which is how "stdio,utf8,utf8" is
  // refused.
  bool* flag = option == "telnet" ? &setup->telnet : option == "utf8" ? &setup->utf8 : nullptr;
  if (!flag) return Fail(error, "unknown option " + Quoted(option) + " (telnet or utf8)");
  if (*flag) return Fail(error, "option " + Quoted(option) + " given twice");
  *flag = true;
  return true;
}

}  // namespace

bool ParseLineSpec(std::string_view text, LineSpec* setup, std::string* error) {
  LineSpec parsed;
  parsed.text = std::string(text);
  if (text.find('\0') != std::string_view::npos) {
    return Fail(error, "the line setting contains a NUL byte");
  }
  size_t comma = text.find(',');
  if (!ParseTransport(text.substr(0, comma), &parsed, error)) return false;
  // A trailing comma leaves an empty piece, which ParseOption refuses as unknown.
  while (comma != std::string_view::npos) {
    text = text.substr(comma + 1);
    comma = text.find(',');
    if (!ParseOption(text.substr(0, comma), &parsed, error)) return false;
  }
  *setup = std::move(parsed);
  return true;
}

}  // namespace qx
