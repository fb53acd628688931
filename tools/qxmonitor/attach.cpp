// qxmonitor attach; see attach.h.
#include "qxmonitor/attach.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/posix/console/screen_render.h"
#include "platform/posix/host/host_util.h"
#include "platform/posix/monitor/monitor_protocol.h"
#include "qxmonitor/node_client.h"

namespace qx::monitor {
namespace {

struct Size {
  int cols = 0, rows = 0;
  bool fits() const { return cols >= Screen::kCols && rows >= Screen::kRows; }
};

Size TerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

std::string TooSmall(Size has) {
  return "qxmonitor attach: needs " + std::to_string(Screen::kCols) + " x " +
         std::to_string(Screen::kRows) + ", this terminal is " + std::to_string(has.cols) + " x " +
         std::to_string(has.rows) + "\n";
}

// The terminal in raw mode while it lives, its settings and plain colours
// back when it goes, with the cursor under the node's screen (which stays
// on the terminal to be read); the signals that end an attachment, and a
// change of the terminal's size, are taken through a descriptor.
class Terminal {
 public:
  Terminal() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_mask_);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }
    Resized();
  }
  ~Terminal() {
    int below = std::min(size_.rows, has_state_row() ? Screen::kRows + 1 : Screen::kRows);
    WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[" + std::to_string(below) + ";1H\r\n");
    if (raw_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    if (signal_fd_ >= 0) ::close(signal_fd_);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int signal_fd() const { return signal_fd_; }
  // Room for the state line under the screen.
  bool has_state_row() const { return size_.rows > Screen::kRows; }
  // Takes the terminal's size and clears it for a whole new drawing; false
  // when the node's screen no longer fits.
  bool Resized() {
    size_ = TerminalSize();
    WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[H\x1b[2J");
    return size_.fits();
  }
  Size size() const { return size_; }

 private:
  termios saved_{};
  bool raw_ = false;
  int signal_fd_ = -1;
  Size size_;
  sigset_t old_mask_;
};

// Row 26: the state and how to detach, in reverse video.
std::string StateLine(const std::string& state_json) {
  std::string text = DescribeState(state_json) + "  (Ctrl-] detaches)";
  // The erase to the end of the line removes what a longer earlier state left there.
  return "\x1b[26;1H\x1b[0;7m " + text + "\x1b[K\x1b[0m";
}

std::string CursorOf(const Screen& s) {
  return "\x1b[" + std::to_string(s.cursor_row()) + ";" + std::to_string(s.cursor_col()) + "H";
}

enum class End { kDetached, kDoorEnded, kSignal, kError, kTooSmall };

End Follow(int sock, Terminal& term) {
  NodeView view;
  std::optional<Screen> shown;
  std::string state_shown;
  for (;;) {
    pollfd fds[3] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {term.signal_fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return End::kError;
    if (fds[2].revents & POLLIN) {
      signalfd_siginfo taken;  // taken here, so that it does not end us later
      if (::read(term.signal_fd(), &taken, sizeof taken) != sizeof taken) return End::kError;
      if (taken.ssi_signo != SIGWINCH) return End::kSignal;
      if (!term.Resized()) return End::kTooSmall;
      shown.reset();  // drawn again whole, the state line with it
      state_shown.clear();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      ssize_t n = ::read(sock, buf, sizeof buf);
      if (n <= 0) return End::kDoorEnded;
      if (!view.Feed(std::string_view(buf, static_cast<size_t>(n)))) return End::kError;
    }
    {
      std::string out;
      if (term.has_state_row() && view.state_json() != state_shown) {
        state_shown = view.state_json();
        out += StateLine(state_shown);
      }
      if (view.has_screen() && (!shown || !(*shown == view.screen()))) {
        out += RenderDiff(shown ? &*shown : nullptr, view.screen());
        shown = view.screen();
      }
      if (!out.empty()) {
        if (shown) out += CursorOf(*shown);
        if (!WriteAll(STDOUT_FILENO, out)) return End::kError;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return End::kDetached;
      std::string_view keys(buf, static_cast<size_t>(n));
      size_t detach = keys.find(kDetachKey);
      std::string_view before = keys.substr(0, detach);
      if (!before.empty()) {
        std::string frame = EncodeFrame('K', before);
        if (::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return End::kDoorEnded;
      }
      if (detach != std::string_view::npos) return End::kDetached;
    }
  }
}

}  // namespace

int Attach(const std::string& socket_path) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "qxmonitor attach: needs a terminal\n");
    return 1;
  }
  if (Size has = TerminalSize(); !has.fits()) {
    std::fputs(TooSmall(has).c_str(), stderr);
    return 1;
  }
  std::string error;
  int sock = ConnectNode(socket_path, &error);
  if (sock < 0) {
    std::fprintf(stderr, "qxmonitor attach: %s\n", error.c_str());
    return 1;
  }
  End end;
  Size size;
  {
    Terminal term;
    end = Follow(sock, term);
    size = term.size();
  }
  ::close(sock);
  if (end == End::kTooSmall) {
    std::fputs(TooSmall(size).c_str(), stderr);
    return 1;
  }
  static const char* const kWhy[] = {"detached", "the door ended", "ended by a signal",
                                     "lost the node"};
  std::fprintf(stderr, "qxmonitor: %s\n", kWhy[static_cast<int>(end)]);
  return end == End::kError ? 1 : 0;
}

}  // namespace qx::monitor
