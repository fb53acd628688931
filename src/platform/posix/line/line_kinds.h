// The kinds of caller line a port setting (QUENDRIX_COM<N>) can name, one
// row each: how the setting names it and how that is read, which
// descriptors are the caller's once it is open and what a transfer program
// inherits of it, and the transport over it.
//   stdio            the caller on fds 0 and 1 (pipe, pty or socket)
//   fd:N             an inherited socket or terminal on descriptor N
//   /dev/...         a serial line or a pty
//   unix:PATH        a Unix-domain stream socket the door connects to
// each optionally followed by ",telnet" and/or ",utf8".  A kind's row is
// defined in its transport's file; a new kind is that file, its name among
// the rows below and its place in LineKinds() (line_kinds.cpp).  Nothing
// else names a kind: CallerLine asks its row.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/caller_line.h"
#include "platform/posix/line/transport.h"

namespace qx {

// The descriptors of an open line: the caller's input and output, and the
// one opened for the line (closed with it), or -1.
struct LineFds {
  int in = -1;
  int out = -1;
  int own = -1;
};

// What a transfer program that is not relayed is given of the open line
// besides fds 0, 1 and 2: a descriptor it keeps (-1: none), and the value
// its QUENDRIX_COM<N> then reads (empty: the door's own).
struct ChildLine {
  int keep_fd = -1;
  std::string setting;
};

struct LineSpec::Kind {
  // How a setting names the kind, for the reason a wrong one is refused.
  const char* syntax;
  // Whether a setting's text before its first comma names this kind.
  bool (*claims)(std::string_view head);
  // Reads that text into the line's fields; false and a one-line reason.
  bool (*read)(std::string_view head, LineSpec* line, std::string* error);
  // Opens the line: false and why (after the setting) when it cannot be.
  bool (*open)(const LineSpec& line, LineFds* fds, std::string* error);
  // What a transfer program that is not relayed is given of it.
  ChildLine (*child)(const LineSpec& line, const LineFds& fds);
  // The transport over the open line, which keeps its descriptors open.
  std::unique_ptr<Transport> (*transport)(const LineSpec& line, const LineFds& fds);

  static const Kind kStdio, kFd, kDevice, kUnix;
};

// Every kind, in the order a setting is tried against them.
std::span<const LineSpec::Kind* const> LineKinds();

// The row of the line's kind.
const LineSpec::Kind& KindOf(const LineSpec& line);

// Parses a setting's value, e.g. "stdio", "fd:5,telnet", "/dev/ttyS0,utf8";
// on failure gives a one-line reason and leaves setup as it was.
bool ParseLineSpec(std::string_view text, LineSpec* setup, std::string* error);

}  // namespace qx
