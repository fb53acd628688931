// CallerLine: the caller's line of one run, decided once from the machine's
// settings and the command line's PORT and BAUD, and asked by everything
// that must know it: the FOSSIL stand-in (which transport to drive), the
// child runner (what the transfer program inherits, whether to relay), the
// choice of the local console (which terminal and which standard error are
// the caller's) and the transfer stand-in (which line it speaks on).
//
// PORT n is COMn (0 and below are COM1, as the FOSSIL port number makes
// them); only COM1 to COM8 have a transport.  A speed of 0 is a local
// session with no caller line at all.  A line its kind opens (a device, a
// socket) is opened here, once: the door's driver and a relay use that open
// descriptor.  Whether a descriptor is the caller's is decided by identity
// (device and inode of the open files, or the same terminal device), never
// by the setting's text, so a serial line named by its path that is also
// the door's standard input and output is known as the caller's.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/caller_line.h"
#include "platform/posix/line/line_kinds.h"
#include "platform/posix/line/transport.h"
#include "platform/settings.h"

namespace qx {

class CallerLine {
 public:
  static constexpr int kPorts = 8;

  CallerLine() = default;  // a local session
  ~CallerLine();
  CallerLine(CallerLine&& other) noexcept;
  CallerLine& operator=(CallerLine&& other) noexcept;
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  // false and one line saying why when PORT has no transport or the line
  // cannot be opened.
  static bool Open(const Settings& settings, long port, long baud, CallerLine* out,
                   std::string* error);
  // The line a port setting names, as COM `com`.
  static bool FromSetup(const LineSpec& setup, int com, CallerLine* out, std::string* error);
  // The COM number PORT names (1 = COM1).
  static long ComNumber(long port) { return port < 1 ? 1 : port; }

  bool local() const { return local_; }
  int com() const { return com_; }
  const LineSpec& setup() const { return setup_; }
  // The transfer program gets a relay instead of the raw connection.
  bool relayed() const { return !local_ && (setup_.telnet || setup_.utf8); }
  // The line's descriptors (-1 in a local session).
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  // fd is the same open file or terminal as the line's input or output.
  bool IsCallers(int fd) const;
  // What a transfer program is given of the line besides fds 0, 1 and 2,
  // as its kind's row says (the inherited descriptor of an fd:N line); a
  // relayed one keeps nothing and its setting reads "stdio".
  ChildLine Child() const;
  int child_keep_fd() const { return Child().keep_fd; }
  // The variable naming this line's transport, which reads Child().setting
  // in a child's environment where that is not empty.
  std::string setting_name() const { return "QUENDRIX_COM" + std::to_string(com_); }
  // A transport over this line's descriptors, which the line keeps open:
  // the FOSSIL stand-in's, and the relay's while a transfer program runs,
  // made by the row of the line's kind (line_kinds.h).
  std::unique_ptr<Transport> MakeTransport() const;

 private:
  void Close();

  bool local_ = true;
  int com_ = 1;
  LineSpec setup_;
  int in_fd_ = -1, out_fd_ = -1;
  int own_fd_ = -1;  // the descriptor opened for the line (a device)
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t rdev = 0;
    bool chr = false;
    bool valid = false;
  } in_id_, out_id_;
};

}  // namespace qx
