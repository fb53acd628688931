// The monitor's thread and the door's side of it; see monitor_server.h.
#include "platform/posix/monitor/monitor_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/console/host_clock.h"
#include "platform/posix/console/key_decoder.h"

namespace qx {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kStateEvery = std::chrono::seconds(1);
// Changes that come together go out together: the thread lets the door go
// on this long after a wake-up before it takes the screen (well inside the
// 100 ms a watcher may lag).
constexpr auto kGather = std::chrono::milliseconds(5);
// The kernel's share of a watcher's queue: kept small, so that the bound
// in memory is what decides when a watcher that does not read is dropped.
constexpr int kSocketBuffer = 4 * 1024;

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

void Drain(int fd) {
  uint64_t n;
  ssize_t ignored = ::read(fd, &n, sizeof n);
  (void)ignored;
}

}  // namespace

struct MonitorServer::Watcher {
  int fd = -1;
  std::string out;
  size_t sent = 0;          // bytes of out already written
  std::deque<size_t> ends;  // where each queued frame ends in out
  FrameReader in;
  bool gone = false;

  bool pending() const { return sent < out.size(); }
  void Queue(const std::string& frame) {
    if (gone) return;
    if (out.size() - sent + frame.size() > kMaxQueue || ends.size() >= kMaxQueuedFrames) {
      gone = true;  // it stopped reading: dropped, the door goes on
      return;
    }
    out.append(frame);
    ends.push_back(out.size());
  }
  void Flush() {
    while (!gone && pending()) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
        break;
      }
    }
    while (!ends.empty() && ends.front() <= sent) ends.pop_front();
    if (sent == out.size()) {
      out.clear();
      sent = 0;
    } else if (sent > kMaxQueue) {
      out.erase(0, sent);
      for (size_t& e : ends) e -= sent;
      sent = 0;
    }
  }
};

std::unique_ptr<MonitorServer> MonitorServer::Open(const std::string& path, std::string* error) {
  MonitorSocket socket;
  if (!ListenMonitorSocket(path, &socket, error)) return nullptr;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int keys = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || keys < 0) {
    *error = "eventfd failed";
    if (wake >= 0) ::close(wake);
    if (keys >= 0) ::close(keys);
    RemoveMonitorSocket(path, socket);
    ::close(socket.fd);
    return nullptr;
  }
  return std::unique_ptr<MonitorServer>(new MonitorServer(path, socket, wake, keys));
}

MonitorServer::MonitorServer(const std::string& path, const MonitorSocket& socket, int wake_fd,
                             int key_fd)
    : path_(path), socket_(socket), wake_fd_(wake_fd), key_fd_(key_fd) {
  // The thread takes no signal: they reach the door's own thread, whose
  // waits they cut short.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

MonitorServer::~MonitorServer() {
  Close();
}

void MonitorServer::Close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    Signal(wake_fd_);
  }
  if (thread_.joinable()) thread_.join();
  RemoveMonitorSocket(path_, socket_);
  ::close(socket_.fd);
  ::close(wake_fd_);
  ::close(key_fd_);
}

// Called with mu_ held: one wake-up for the changes the thread has not
// taken yet.
void MonitorServer::Wake() {
  if (wake_pending_) return;
  wake_pending_ = true;
  Signal(wake_fd_);
}

void MonitorServer::SetCaller(std::string_view name, int node) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.caller = std::string(name);
  state_.node = node;
  ++state_version_;
  Wake();
}

void MonitorServer::SetTimeEnds(int64_t steady_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  time_ends_ = steady_ms;
  ++state_version_;
  Wake();
}

void MonitorServer::SetActivity(Activity activity, int file, int files) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.activity = activity;
  state_.file = file;
  state_.files = files;
  ++state_version_;
  Wake();
}

void MonitorServer::Publish(const Screen& screen) {
  std::lock_guard<std::mutex> lock(mu_);
  if (screen == screen_) return;
  screen_ = screen;
  ++screen_version_;
  Wake();
}

bool MonitorServer::KeyWaiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return !keys_.empty();
}

uint8_t MonitorServer::TakeKey() {
  std::lock_guard<std::mutex> lock(mu_);
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  if (keys_.empty()) Drain(key_fd_);
  return k;
}

void MonitorServer::AddKeys(std::string_view terminal_bytes) {
  // A frame holds whole keys: a lone ESC at its end is the Esc key.
  KeyDecoder decoder;
  std::string keys;
  decoder.Feed(terminal_bytes, 0, &keys);
  decoder.Tick(KeyDecoder::kEscTimeoutMs, &keys);
  if (keys.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (char k : keys) {
    if (keys_.size() >= kMaxKeys) break;
    keys_.push_back(static_cast<uint8_t>(k));
  }
  Signal(key_fd_);
}

// Called by the thread with mu_ held: when the time left next changes (the
// door's status line changes with it), else a second from now.
SteadyClock::time_point MonitorServer::NextStateAt() const {
  auto now = SteadyClock::now();
  if (!time_ends_) return now + kStateEvery;
  int64_t left_ms = *time_ends_ - HostSteadyMs();
  if (left_ms <= 0) return now + kStateEvery;
  return now + std::chrono::milliseconds((left_ms - 1) % 1000 + 1);
}

// Called by the thread with mu_ held.
std::string MonitorServer::StateFrame() {
  MonitorState s = state_;
  if (time_ends_) {
    int64_t left_ms = *time_ends_ - HostSteadyMs();
    s.time_left = static_cast<int32_t>(left_ms <= 0 ? 0 : (left_ms + 999) / 1000);
  }
  return EncodeFrame('J', StateJson(s));
}

struct MonitorServer::Loop {
  std::vector<std::unique_ptr<Watcher>> watchers;
  Screen sent;  // the screen as the watchers have it
  uint64_t sent_screen = 0, sent_state = 0;
  SteadyClock::time_point next_state = SteadyClock::now() + kStateEvery;
};

struct MonitorServer::Frames {
  std::string screen, state, greeting;  // greeting: for new watchers, if any wait
  bool stop = false;
};

// Waits for a wake-up, a new watcher, a watcher's bytes or room, or the
// next periodic state; fds[0] is the wake-up, fds[1] the socket, then one
// per watcher.
void MonitorServer::Poll(Loop& loop, std::vector<pollfd>* fds) {
  fds->clear();
  fds->push_back({wake_fd_, POLLIN, 0});
  fds->push_back({socket_.fd, POLLIN, 0});
  for (auto& w : loop.watchers) {
    fds->push_back({w->fd, static_cast<short>(POLLIN | (w->pending() ? POLLOUT : 0)), 0});
  }
  int timeout = -1;
  if (!loop.watchers.empty()) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop.next_state - SteadyClock::now());
    timeout = ms.count() < 0 ? 0 : static_cast<int>(ms.count()) + 1;
  }
  ::poll(fds->data(), fds->size(), timeout);
  if ((*fds)[0].revents & POLLIN) {
    Drain(wake_fd_);
    std::this_thread::sleep_for(kGather);
  }
}

// What changed since the last pass, taken under the lock.
MonitorServer::Frames MonitorServer::TakeFrames(Loop& loop, bool greet) {
  Frames f;
  std::lock_guard<std::mutex> lock(mu_);
  f.stop = stop_;
  wake_pending_ = false;
  if (screen_version_ != loop.sent_screen) {
    f.screen = EncodeChanges(loop.sent, screen_);
    loop.sent = screen_;
    loop.sent_screen = screen_version_;
  }
  if (state_version_ != loop.sent_state || SteadyClock::now() >= loop.next_state) {
    f.state = StateFrame();
    loop.sent_state = state_version_;
    loop.next_state = NextStateAt();
  }
  if (greet) f.greeting = EncodeScreen(loop.sent) + StateFrame();
  return f;
}

// A watcher's bytes: its key frames; a broken frame or a closed or failed
// connection marks it gone.
void MonitorServer::ReadKeys(Watcher& w, short revents) {
  if (revents & POLLIN) {
    char buf[4096];
    ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      w.in.Feed(std::string_view(buf, static_cast<size_t>(n)));
      while (auto f = w.in.Next()) {
        if (f->type == 'K') AddKeys(f->payload);
      }
      if (w.in.bad()) w.gone = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      w.gone = true;
    }
  } else if (revents & (POLLHUP | POLLERR)) {
    w.gone = true;
  }
}

// Every watcher waiting on the socket, greeted with the whole screen.
void MonitorServer::Accept(Loop& loop, const std::string& greeting) {
  for (;;) {
    int fd = ::accept4(socket_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    int size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    auto w = std::make_unique<Watcher>();
    w->fd = fd;
    w->Queue(greeting);
    w->Flush();
    loop.watchers.push_back(std::move(w));
  }
}

void MonitorServer::Run() {
  Loop loop;
  std::vector<pollfd> fds;
  for (;;) {
    Poll(loop, &fds);
    Frames frames = TakeFrames(loop, (fds[1].revents & POLLIN) != 0);
    for (size_t i = 0; i < loop.watchers.size(); ++i) {
      Watcher& w = *loop.watchers[i];
      if (!frames.screen.empty()) w.Queue(frames.screen);
      if (!frames.state.empty()) w.Queue(frames.state);
      ReadKeys(w, fds[2 + i].revents);
      w.Flush();
    }
    if (!frames.greeting.empty()) Accept(loop, frames.greeting);
    std::erase_if(loop.watchers, [](const std::unique_ptr<Watcher>& w) {
      if (w->gone) ::close(w->fd);
      return w->gone;
    });
    if (frames.stop) break;
  }
  for (auto& w : loop.watchers) {
    w->Flush();  // what the door showed last, for a watcher that keeps up
    ::close(w->fd);
  }
}

}  // namespace qx
