// Relaying a child's socket to the caller's line; see line_relay.h.
#include "platform/posix/process/line_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/host/host_util.h"

namespace qx {

namespace {

// Reads and writes move up to 64 KiB at a time, and neither side reads
// more while 64 KiB wait for the other.  A caller's line that is no socket
// (a pipe, a terminal) may be blocking: after it polled writable it gets
// no more than a pipe takes without waiting.
constexpr size_t kChunk = 65536;
constexpr size_t kHighWater = 65536;
constexpr size_t kBlockingChunk = 4096;

bool Retry(ssize_t r) {
  return r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

LineRelay::LineRelay(int caller_in, int caller_out, int child_sock, LineCodec& codec)
    : caller_in_(caller_in), caller_out_(caller_out), sock_(child_sock), codec_(codec) {
  fcntl(sock_, F_SETFL, fcntl(sock_, F_GETFL) | O_NONBLOCK);
  int type = 0;
  socklen_t len = sizeof type;
  caller_out_socket_ = getsockopt(caller_out_, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

void LineRelay::AddPollFds(std::vector<pollfd>* fds) {
  idx_caller_in_ = idx_caller_out_ = idx_sock_ = -1;
  if (caller_open_ && to_child_.size() < kHighWater) {
    idx_caller_in_ = static_cast<int>(fds->size());
    fds->push_back({caller_in_, POLLIN, 0});
  }
  if (caller_open_ && !to_caller_.empty()) {
    idx_caller_out_ = static_cast<int>(fds->size());
    fds->push_back({caller_out_, POLLOUT, 0});
  }
  short ev = 0;
  if (child_open_ && to_caller_.size() < kHighWater) ev |= POLLIN;
  if (!to_child_.empty() && !child_input_shut_) ev |= POLLOUT;
  if (ev != 0) {
    idx_sock_ = static_cast<int>(fds->size());
    fds->push_back({sock_, ev, 0});
  }
}

void LineRelay::Service(const std::vector<pollfd>& fds) {
  auto rev = [&](int i) -> short { return i >= 0 ? fds[i].revents : 0; };
  const bool from_caller = rev(idx_caller_in_) & (POLLIN | POLLHUP | POLLERR);
  const bool from_child = rev(idx_sock_) & (POLLIN | POLLHUP | POLLERR);
  if (from_caller) ReadCaller();
  if (from_child) ReadChild();
  // What was just read goes on at once where that cannot block, without
  // waiting for another poll to say so.
  if ((from_caller || (rev(idx_sock_) & POLLOUT)) && !to_child_.empty() && !child_input_shut_) {
    WriteChild();
  }
  if ((rev(idx_caller_out_) & (POLLOUT | POLLERR | POLLHUP)) ||
      (from_child && caller_out_socket_ && caller_open_ && !to_caller_.empty())) {
    WriteCaller();
  }
  if (!caller_open_ && to_child_.empty() && !child_input_shut_) {
    shutdown(sock_, SHUT_WR);
    child_input_shut_ = true;
  }
}

void LineRelay::CallerGone() {
  caller_open_ = false;
  to_caller_.clear();
}

void LineRelay::ReadCaller() {
  buf_.resize(kChunk);
  ssize_t r = read(caller_in_, buf_.data(), buf_.size());
  if (Retry(r)) return;
  if (r <= 0) return CallerGone();
  codec_.Decode(std::string_view(buf_.data(), r), &to_child_);
  codec_.TakeReplies(&to_caller_);  // the codec's telnet answers go back to the caller
}

void LineRelay::ReadChild() {
  buf_.resize(kChunk);
  ssize_t r = read(sock_, buf_.data(), buf_.size());
  if (Retry(r)) return;
  if (r <= 0) {
    child_open_ = false;
    return;
  }
  if (caller_open_) codec_.Encode(std::string_view(buf_.data(), r), &to_caller_);
}

void LineRelay::WriteCaller() {
  ssize_t w;
  if (caller_out_socket_) {
    w = send(caller_out_, to_caller_.data(), std::min(to_caller_.size(), kChunk),
             MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    w = write(caller_out_, to_caller_.data(), std::min(to_caller_.size(), kBlockingChunk));
  }
  if (Retry(w)) return;
  if (w <= 0) return CallerGone();
  to_caller_.erase(0, w);
}

void LineRelay::WriteChild() {
  ssize_t w = send(sock_, to_child_.data(), to_child_.size(), MSG_NOSIGNAL);
  if (Retry(w)) return;
  if (w <= 0) {
    // The child no longer reads: what the caller sends goes nowhere.
    to_child_.clear();
    child_input_shut_ = true;
    return;
  }
  to_child_.erase(0, w);
}

void LineRelay::Finish(int timeout_ms) {
  while (child_open_) {
    size_t before = to_caller_.size();
    ReadChild();
    if (child_open_ && to_caller_.size() == before) break;  // nothing more waiting
  }
  int64_t deadline = MonotonicMs() + timeout_ms;
  while (caller_open_ && !to_caller_.empty()) {
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{caller_out_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0) WriteCaller();
  }
}

}  // namespace qx
