// Relaying a child's socket to the caller's line; see line_relay.h.
#include "platform/posix/process/line_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qx {

namespace {

// The child's side is read in pieces of at most this much.
constexpr size_t kChunk = LinePort::kRelayBuffer;

bool Retry(ssize_t r) {
  return r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

LineRelay::LineRelay(const CallerLine& line, int child_sock, Signals& signals, int64_t stall_ms)
    : port_(line.setup(), signals, stall_ms, line.MakeTransport(), LinePort::Use::kRelay),
      sock_(child_sock) {
  ::fcntl(sock_, F_SETFL, ::fcntl(sock_, F_GETFL) | O_NONBLOCK);
  std::string ignored;
  if (!port_.Open(&ignored)) ShutChildInputWhenDone();
}

LineRelay::~LineRelay() {
  port_.Close();
}

void LineRelay::AddPollFds(std::vector<pollfd>* fds) {
  auto add = [fds](int fd, short events) {
    fds->push_back({fd, events, 0});
    return static_cast<int>(fds->size() - 1);
  };
  idx_caller_in_ = port_.wants_read() ? add(port_.in_fd(), POLLIN) : -1;
  idx_caller_out_ = port_.wants_write() ? add(port_.out_fd(), POLLOUT) : -1;
  short ev = 0;
  // A lost caller's share is dropped, so the child is never held then.
  if (child_open_ && (port_.transmit_room() > 0 || !port_.carrier())) ev |= POLLIN;
  if (!port_.received().empty() && !child_input_shut_) ev |= POLLOUT;
  idx_sock_ = ev != 0 ? add(sock_, ev) : -1;
}

void LineRelay::Service(const std::vector<pollfd>& fds) {
  auto rev = [&](int i) -> short { return i >= 0 ? fds[i].revents : 0; };
  const bool from_caller = rev(idx_caller_in_) & (POLLIN | POLLHUP | POLLERR);
  const bool to_caller = rev(idx_caller_out_) & (POLLOUT | POLLHUP | POLLERR);
  const bool from_child = rev(idx_sock_) & (POLLIN | POLLHUP | POLLERR);
  if (from_caller) {
    port_.Poll();  // sends first, then reads what fits
  } else if (to_caller) {
    port_.Flush();
  }
  if (from_child) ReadChild();  // sent on to the caller at once, as far as it takes it
  // What was just read goes on at once: the child's end does not block.
  if ((from_caller || (rev(idx_sock_) & POLLOUT)) && !port_.received().empty()) WriteChild();
  port_.CheckCarrier();  // a caller who reads nothing and sends nothing is seen too
  ShutChildInputWhenDone();
}

void LineRelay::ShutChildInputWhenDone() {
  if (port_.carrier() || !port_.received().empty() || child_input_shut_) return;
  ::shutdown(sock_, SHUT_WR);
  child_input_shut_ = true;
}

bool LineRelay::ReadChild() {
  const bool caller_there = port_.carrier();
  const size_t room = caller_there ? std::min(port_.transmit_room(), kChunk) : kChunk;
  if (room == 0) return false;
  buf_.resize(room);
  ssize_t r = ::read(sock_, buf_.data(), room);
  if (Retry(r)) return false;
  if (r <= 0) {
    child_open_ = false;
    return false;
  }
  if (caller_there) port_.Send(std::string_view(buf_.data(), static_cast<size_t>(r)));
  return true;
}

void LineRelay::WriteChild() {
  if (child_input_shut_) return;
  std::string_view data = port_.received();
  ssize_t w = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL);
  if (Retry(w)) return;
  if (w <= 0) {
    // The child no longer reads: what the caller sends goes nowhere.
    port_.Consume(data.size());
    child_input_shut_ = true;
    return;
  }
  port_.Consume(static_cast<size_t>(w));
}

void LineRelay::Finish(int timeout_ms) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  // The child's last output, as the caller makes room for it.
  while (child_open_ && port_.carrier()) {
    if (ReadChild()) continue;
    if (port_.transmit_room() > 0 || !child_open_) break;  // nothing more waiting
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{port_.out_fd(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) port_.Flush();
  }
  port_.SendAll(deadline);
}

}  // namespace qx
