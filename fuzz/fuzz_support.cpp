/*
 * Builds the fixture a fuzz input runs on and reports broken invariants. A FuzzSession takes the
 * process-wide host by reference and wires new services around it into a Machine; a FuzzDoor then
 * sets up a door on that session. The check helpers print to stderr and abort, which the fuzzer
 * records as a crash.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace qx {

TestMachine& FuzzHost() {
  // Leaked on purpose: the temporary directory is removed by atexit below,
  // after the fuzzer's last input.
  static TestMachine* host = [] {
    auto* tm = new TestMachine();
    // atexit takes a plain function pointer, so the lambda cannot capture tm and fetches it again
    // through FuzzHost().
    std::atexit([] { delete &FuzzHost(); });
    return tm;
  }();
  return *host;
}

FuzzSession::FuzzSession()
    : host(FuzzHost()),
      clock(DateTime{1992, 3, 7, 10, 15, 19, 25}),
      wait(clock),
      keys(&clock),
      caller([this] { return clock.elapsed_ms(); }),
      console(nullptr),
      m{host.dos,   console,  keys,        clock,      wait,     caller,
        host.child, host.ems, host.memory, host.chain, host.env, host.signals} {
  // The chain belongs to the shared host, so entries from an earlier input would otherwise still
  // be there.
  host.chain.set_current(ExitProc{});
}

FuzzDoor::FuzzDoor(bool local, bool ansi) : d{session.m, state} {
  const int32_t baud = local ? 0 : 2400;
  DoorSetup(d, 1, baud, baud, 10, "JOHN DOE", "QUENDRIX", ansi, 25);
  state.HaltOnCarrierLoss = false;
}

void FuzzCheck(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

static void ShowEscaped(const char* label, std::string_view s) {
  std::fprintf(stderr, "  %s (%zu bytes): ", label, s.size());
  for (unsigned char c : s) {
    // The backslash is escaped too, as \x5C, so a printed \x always starts an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fputc('\n', stderr);
}

void FuzzCheckEqual(std::string_view actual, std::string_view expected, std::string_view what) {
  if (actual == expected) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  ShowEscaped("actual  ", actual);
  ShowEscaped("expected", expected);
  std::abort();
}

}  // namespace qx
