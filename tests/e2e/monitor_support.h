// What the node monitor's end-to-end tests share: a watcher on a door's
// monitor socket (the screen and state as its frames leave them), a line
// reader for a program's output, and the browser driver
// (tests/browser/page_driver.mjs) as a child that answers JSON commands.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "platform/posix/monitor/monitor_protocol.h"
#include "platform/screen.h"

namespace qx::e2e {

// Polls until a socket is at path.
bool WaitForSocket(const std::string& path, int timeout_ms = kWaitMs);
// A connected Unix stream socket, or -1.
int ConnectUnix(const std::string& path);

// Reads everything the door sends, as it comes, in a thread of its own (a
// watcher that keeps up); the screen and state are read under its lock in
// WaitUntil's predicate.
class Watcher {
 public:
  explicit Watcher(const std::string& path);  // connects and starts reading
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  bool connected() const { return fd_ >= 0; }
  // Waits until `done` holds of this watcher; false on time-out, or when
  // the stream ended and it does not hold.
  bool WaitUntil(const std::function<bool(const Watcher&)>& done, int timeout_ms = kWaitMs);
  bool WaitForText(std::string_view cp437, int timeout_ms = kWaitMs);
  // For WaitUntil's predicate:
  const Screen& screen() const { return screen_; }
  bool has_screen() const { return has_screen_; }
  const nlohmann::json& state() const { return state_; }
  bool ended() const { return ended_; }
  std::string Text() const;  // the 25 rows, CP437, "\n" after each
  std::string StateText();   // the state, under the lock

 private:
  void Read();
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  FrameReader reader_;
  Screen screen_;
  bool has_screen_ = false, ended_ = false;
  nlohmann::json state_ = nlohmann::json::object();
};

// Lines a child writes to a pipe.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}  // owns fd
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  std::optional<std::string> Next(int timeout_ms = kWaitMs);

 private:
  int fd_;
  std::string buffer_;
};

// The browser driver: one JSON command, one JSON answer.
class Browser {
 public:
  Browser();  // starts node with the driver; check ready()
  ~Browser();
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  nlohmann::json Command(nlohmann::json command, int timeout_ms = kWaitMs);

 private:
  Process node_;
  int to_ = -1;
  std::unique_ptr<LineReader> from_;
  bool ready_ = false;
  std::string error_;
};

// `qxmonitor serve` over the sockets; its printed address, or "" on failure.
struct Server {
  Process process;
  std::string url;  // with the token
};
Server StartServe(const std::vector<std::string>& args);

}  // namespace qx::e2e
