// The door's local screen, published live on a Unix-domain socket (the
// QUENDRIX_MONITOR setting), and keys taken from whoever watches it.
//
// A thread of its own accepts watchers and writes to them, so that the
// door never waits for a watcher and watching goes on while the transfer
// program runs.  The door hands over copies: the screen at each Publish
// (the console's Present), the state at each Monitor call; the thread sends
// each new watcher the whole screen and the state, then every change, and
// the state again once a second (the time left counts down).  A watcher's
// frames queue in memory, up to kMaxQueue bytes or kMaxQueuedFrames frames
// beyond what the kernel holds for it; one that stops reading until its
// queue is full is dropped.  Keys that watchers send (frames of
// monitor_protocol.h) are decoded as the local terminal's and wait in a
// queue for the door's keyboard; KeyFd() is readable while one waits.
// The socket file's permissions are the access control (monitor_socket.h).
// Nothing here lives in the run-state arena.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/monitor.h"
#include "platform/posix/monitor/monitor_protocol.h"
#include "platform/posix/monitor/monitor_socket.h"
#include "platform/screen.h"

namespace qx {

class MonitorServer final : public Monitor {
 public:
  // A watcher's queue is full at two whole screens or 64 frames (the state
  // alone sends one a second): a watcher further behind does not keep up.
  static constexpr size_t kMaxQueue = 8 * 1024;
  static constexpr size_t kMaxQueuedFrames = 64;
  static constexpr size_t kMaxKeys = 4096;  // keys beyond are dropped

  // Listens at path and starts the thread; nullptr and a message when the
  // socket cannot be made.
  static std::unique_ptr<MonitorServer> Open(const std::string& path, std::string* error);
  ~MonitorServer() override;  // Close()
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  void SetCaller(std::string_view name, int node) override;
  void SetTimeEnds(int64_t steady_ms) override;
  void SetActivity(Activity activity, int file, int files) override;

  void Publish(const Screen& screen);  // the local screen as it is now

  bool KeyWaiting();
  uint8_t TakeKey();  // 0 when none waits
  int KeyFd() const { return key_fd_; }

  // Stops the thread, ends every watcher's connection and removes the
  // socket file; later calls do nothing.
  void Close();

 private:
  MonitorServer(const std::string& path, const MonitorSocket& socket, int wake_fd, int key_fd);
  struct Watcher;
  struct Loop;    // the serving thread's own state
  struct Frames;  // what one pass sends
  void Run();
  void Poll(Loop& loop, std::vector<pollfd>* fds);
  Frames TakeFrames(Loop& loop, bool greet);
  void ReadKeys(Watcher& w, short revents);
  void Accept(Loop& loop, const std::string& greeting);
  void Wake();  // with mu_ held
  void AddKeys(std::string_view terminal_bytes);
  std::string StateFrame();
  std::chrono::steady_clock::time_point NextStateAt() const;

  std::string path_;
  MonitorSocket socket_;
  int wake_fd_, key_fd_;
  std::thread thread_;
  bool closed_ = false;

  std::mutex mu_;  // guards what follows
  bool stop_ = false;
  bool wake_pending_ = false;  // the thread has a wake-up it has not acted on
  Screen screen_;
  uint64_t screen_version_ = 0;
  MonitorState state_;
  std::optional<int64_t> time_ends_;  // HostSteadyMs()
  uint64_t state_version_ = 0;
  std::deque<uint8_t> keys_;
};

}  // namespace qx
