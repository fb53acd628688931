// The node monitor's test helpers; see monitor_support.h.
#include "e2e/monitor_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qx::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Lets tests follow a door's monitor socket, read a child's output by lines, and drive a browser
// through a node child that takes JSON commands. A Watcher's thread applies incoming frames to a
// screen and state guarded by one mutex, then signals a condition variable on which WaitUntil
// re-checks its predicate. Browser and StartServe spawn a child on pipes, close the child's ends
// here, and take its first line through LineReader as the sign that it runs. Polling loops fix a
// steady-clock deadline once, and MsLeft turns it into remaining milliseconds, never below 0.
int MsLeft(SteadyClock::time_point end) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  return ms.count() < 0 ? 0 : static_cast<int>(ms.count());
}

}  // namespace

bool WaitForSocket(const std::string& path, int timeout_ms) {
  auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  struct stat st;
  while (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    if (MsLeft(end) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A path that would fill sun_path exactly is refused too, so the zeroed struct leaves a NUL
  // after the copied bytes.
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Watcher::Watcher(const std::string& path) : fd_(ConnectUnix(path)) {
  if (fd_ >= 0) thread_ = std::thread([this] { Read(); });
}

Watcher::~Watcher() {
  // The shutdown wakes a read the thread is blocked in; without it the join could wait forever.
  // The descriptor is closed only after the join, so its number cannot be reused while the thread
  // still reads.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Watcher::Read() {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // Taken after the read returns, so waiters can look at the screen and state while the thread
    // blocks for data.
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    reader_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    while (auto f = reader_.Next()) {
      if (f->type == 'J') {
        // Exceptions are off, since one escaping this thread would end the whole test program; bad
        // JSON gives a discarded value, which fails the object check below.
        state_ = nlohmann::json::parse(f->payload, nullptr, false);
        if (!state_.is_object()) {
          ADD_FAILURE() << "a state that is not a JSON object: " << f->payload;
          state_ = nlohmann::json::object();
        }
      } else if (ApplyScreenFrame(*f, &screen_)) {
        has_screen_ = true;
      } else {
        ADD_FAILURE() << "a bad frame of type " << f->type;
      }
    }
    if (reader_.bad()) ADD_FAILURE() << "a bad frame stream";
    changed_.notify_all();
  }
}

bool Watcher::WaitUntil(const std::function<bool(const Watcher&)>& done, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The end of the stream also stops the wait, so the predicate is asked once more, still under
  // the lock. It must not call StateText, which would lock the same mutex again.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return done(*this) || ended_;
  }) && done(*this);
}

std::string Watcher::StateText() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.dump();
}

bool Watcher::WaitForText(std::string_view cp437, int timeout_ms) {
  return WaitUntil([&](const Watcher& w) { return w.Text().find(cp437) != std::string::npos; },
                   timeout_ms);
}

// Takes no lock, because WaitForText calls it inside WaitUntil's predicate, where the mutex is
// already held.
std::string Watcher::Text() const {
  std::string t;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col)
      t.push_back(static_cast<char>(screen_.at(col, row).ch));
    t.push_back('\n');
  }
  return t;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> LineReader::Next(int timeout_ms) {
  // One deadline covers the whole line, however many reads it takes. Bytes after the newline stay
  // in buffer_ for the next call, as does a partial line on time-out.
  auto end = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(end)) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

Browser::Browser() {
  int in[2], out[2];
  // Close-on-exec keeps this process's pipe ends out of the child; holding a write end of its own
  // stdin, it would never see end of file there.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "no pipes";
    return;
  }
  std::string dir = std::string(QX_SOURCE_DIR) + "/tests/browser";
  SpawnSpec setup;
  setup.argv = {"/usr/bin/node", dir + "/page_driver.mjs"};
  setup.cwd = dir;
  setup.fds = {{0, in[0]}, {1, out[1]}, {2, 2}};
  node_ = Process(setup);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = std::make_unique<LineReader>(out[0]);
  if (node_.pid() < 0) {
    error_ = node_.error();
    return;
  }
  auto hello = from_->Next();
  ready_ = hello && hello->find("\"ready\":true") != std::string::npos;
  if (!ready_) {
    error_ = "the browser driver did not start (run scripts/deps for tests/browser/node_modules)";
  }
}

Browser::~Browser() {
  // The quit command is sent only to a driver that said hello; closing the pipe then gives the
  // child end of file on stdin before the wait.
  if (ready_) Command({{"cmd", "quit"}}, 10000);
  if (to_ >= 0) ::close(to_);
  node_.Wait(10000);
}

nlohmann::json Browser::Command(nlohmann::json command, int timeout_ms) {
  std::string line = command.dump() + "\n";
  if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"ok", false}, {"error", "driver gone"}};
  }
  auto answer = from_->Next(timeout_ms);
  if (!answer) return {{"ok", false}, {"error", "no answer in time"}};
  nlohmann::json j = nlohmann::json::parse(*answer, nullptr, false);
  if (j.is_discarded()) return {{"ok", false}, {"error", "not JSON: " + *answer}};
  return j;
}

Server StartServe(const std::vector<std::string>& args) {
  Server s;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return s;
  SpawnSpec setup;
  setup.argv = {BuildPath("tools/qxmonitor"), "serve"};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.fds = {{1, out[1]}, {2, 2}};
  s.process = Process(setup);
  ::close(out[1]);
  LineReader lines(out[0]);
  if (auto url = lines.Next()) s.url = *url;
  return s;
}

}  // namespace qx::e2e
