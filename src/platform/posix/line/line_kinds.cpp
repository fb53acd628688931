// The table of line kinds and a port setting read against it (see
// line_kinds.h).
#include "platform/posix/line/line_kinds.h"

#include <iterator>

namespace qx {
namespace {

// Reads a port setting in two steps: the text before the first comma goes to the first row that
// claims it, then each further part sets the telnet or utf8 flag. ParseLineSpec fills a local
// LineSpec and hands it over only when every part passes. The order of this table decides both
// which row is asked first and how the refusal message lists the forms.
constexpr const LineSpec::Kind* kKinds[] = {
    &LineSpec::Kind::kStdio,
    &LineSpec::Kind::kFd,
    &LineSpec::Kind::kDevice,
    &LineSpec::Kind::kUnix,
};

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// "stdio, fd:N or an absolute device path"
std::string Syntaxes() {
  std::string list;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    if (i > 0) list += i + 1 == std::size(kKinds) ? " or " : ", ";
    list += kKinds[i]->syntax;
  }
  return list;
}

bool ReadKind(std::string_view head, LineSpec* setup, std::string* error) {
  for (const LineSpec::Kind* kind : kKinds) {
    if (!kind->claims(head)) continue;
    setup->kind = kind;
    // The first claim is final: when this row's read fails, no later row is tried and its own
    // reason stands.
    return kind->read(head, setup, error);
  }
  return Fail(error, Quoted(head) + " is not " + Syntaxes());
}

bool ReadOption(std::string_view option, LineSpec* setup, std::string* error) {
  bool* flag = option == "telnet" ? &setup->telnet : option == "utf8" ? &setup->utf8 : nullptr;
  if (!flag) return Fail(error, "unknown option " + Quoted(option) + " (telnet or utf8)");
  if (*flag) return Fail(error, "option " + Quoted(option) + " given twice");
  *flag = true;
  return true;
}

}  // namespace

std::span<const LineSpec::Kind* const> LineKinds() {
  return kKinds;
}

const LineSpec::Kind& KindOf(const LineSpec& line) {
  // A spec with no kind set counts as stdio, so the reference is valid either way.
  return line.kind ? *line.kind : LineSpec::Kind::kStdio;
}

bool ParseLineSpec(std::string_view text, LineSpec* setup, std::string* error) {
  LineSpec parsed;
  parsed.text = std::string(text);
  if (text.find('\0') != std::string_view::npos) {
    return Fail(error, "the line setting contains a NUL byte");
  }
  size_t comma = text.find(',');
  if (!ReadKind(text.substr(0, comma), &parsed, error)) return false;
  // For "fd:5,telnet,utf8" the head is "fd:5" and the loop runs twice. A trailing comma, as in
  // "stdio,", leaves an empty option, which is refused as unknown.
  while (comma != std::string_view::npos) {
    text = text.substr(comma + 1);
    comma = text.find(',');
    if (!ReadOption(text.substr(0, comma), &parsed, error)) return false;
  }
  *setup = std::move(parsed);
  return true;
}

}  // namespace qx
