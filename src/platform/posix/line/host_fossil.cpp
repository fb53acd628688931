// HostFossil: FOSSIL calls mapped onto the ports (see host_fossil.h).
#include "platform/posix/line/host_fossil.h"

#include <unistd.h>

#include "platform/posix/host/host_util.h"
#include "platform/posix/line/host_caller_line.h"
#include "platform/posix/line/line_port.h"

namespace qx {
namespace {

// Routes FOSSIL calls to the LinePort in the slot for their port number; only the caller's own COM
// can fill a slot. Init fills it, Deinit and Restore close and empty it, and calls on an empty
// slot get harmless answers. Transmitted bytes are also gathered for the transcript, which is
// written at 4096 bytes or when a call such as Receive, Status or Drain comes first.
constexpr size_t kTranscriptFlushAt = 4096;

}  // namespace

HostFossil::HostFossil(const CallerLine& line, Signals& signals, std::chrono::milliseconds stall)
    : line_(line), signals_(signals), stall_ms_(stall.count()) {}

HostFossil::~HostFossil() {
  Restore();
}

LinePort* HostFossil::Port(uint16_t port) const {
  return port < kPorts ? ports_[port].get() : nullptr;
}

void HostFossil::Restore() {
  for (auto& p : ports_) {
    if (p) p->Close();
    p.reset();
  }
  FlushTranscript();
}

void HostFossil::SetTranscript(int fd) {
  // Bytes gathered so far belong to the old descriptor, so they go out before the switch.
  FlushTranscript();
  transcript_fd_ = fd;
}

void HostFossil::FlushTranscript() {
  // A broken tap must not stop the door: it is dropped.
  if (transcript_fd_ >= 0 && !WriteAll(transcript_fd_, transcript_)) transcript_fd_ = -1;
  transcript_.clear();
}

void HostFossil::Transmit(uint16_t port, uint8_t ch) {
  if (transcript_fd_ >= 0) {
    transcript_.push_back(static_cast<char>(ch));
    if (transcript_.size() >= kTranscriptFlushAt) FlushTranscript();
  }
  // The transcript has the byte even when no port is open. Queue may block here while the port's
  // transmit buffer is full.
  if (LinePort* p = Port(port)) p->Queue(static_cast<char>(ch));
}

uint8_t HostFossil::Receive(uint16_t port) {
  FlushTranscript();
  LinePort* p = Port(port);
  if (!p) return 0;
  // Queued output goes first, so a prompt reaches the caller before the program looks for the
  // answer. With nothing received the result is 0, the same as a real NUL byte; Status tells them
  // apart.
  p->Flush();
  if (!p->data_waiting()) p->Poll();
  return p->Pop();
}

uint16_t HostFossil::Status(uint16_t port) {
  FlushTranscript();
  LinePort* p = Port(port);
  if (!p) return 0;
  p->Poll();
  uint16_t status = 0;
  // Losing the carrier discards queued output but not received bytes, so data waiting can be
  // reported without carrier.
  if (p->data_waiting()) status |= kFossilDataWaiting;
  if (p->carrier()) status |= kFossilCarrier;
  return status;
}

uint16_t HostFossil::Init(uint16_t port) {
  if (port >= kPorts) {
    error_ = "COM" + std::to_string(port + 1) + ": no such port";
    return 0;
  }
  // A repeated Init keeps the open port with its queues.
  if (ports_[port]) return kFossilSignature;
  // FOSSIL ports count from 0: a line on COM3 answers only to port 2.
  if (line_.local() || port + 1 != line_.com()) {
    error_ = "COM" + std::to_string(port + 1) + ": not the caller's line";
    return 0;
  }
  auto p = std::make_unique<LinePort>(line_.setup(), signals_, stall_ms_, line_.MakeTransport());
  std::string why;
  if (!p->Open(&why)) {
    error_ = "COM" + std::to_string(port + 1) + ": " + why;
    return 0;
  }
  error_.clear();
  ports_[port] = std::move(p);
  return kFossilSignature;
}

void HostFossil::Deinit(uint16_t port) {
  FlushTranscript();
  if (port >= kPorts || !ports_[port]) return;
  ports_[port]->Close();
  ports_[port].reset();
}

const char* HostFossil::DriverIdent(uint16_t port) {
  if (LinePort* p = Port(port)) return p->ident().c_str();
  // Kept in a member because the returned pointer must outlive this call; the next call for a
  // closed port overwrites it.
  closed_ident_ = "QUENDRIX line driver: COM" + std::to_string(port + 1) + " not open";
  return closed_ident_.c_str();
}

void HostFossil::Drain() {
  FlushTranscript();
  for (auto& p : ports_) {
    if (p) p->Flush();
  }
}

bool HostFossil::TransmitRoom(uint16_t port) {
  LinePort* p = Port(port);
  // A port that is not open reports room, so a program waiting to transmit does not wait forever.
  return !p || p->room();
}

bool HostFossil::TransmitEmpty(uint16_t port) {
  LinePort* p = Port(port);
  return !p || p->drained();
}

int HostFossil::WaitFd() const {
  for (const auto& p : ports_) {
    if (p && p->in_fd() >= 0) return p->in_fd();
  }
  return -1;
}

bool HostFossil::WantsWrite() const {
  for (const auto& p : ports_) {
    if (p && p->wants_write()) return true;
  }
  return false;
}

int HostFossil::OutputFd() const {
  for (const auto& p : ports_) {
    if (p && p->wants_write()) return p->out_fd();
  }
  return -1;
}

}  // namespace qx
