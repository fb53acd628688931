// A door on the test machine.  The clock starts at 10:15:19.25, so that a
// door set up with a speed (whose FOSSIL start waits 750 ms) begins its
// first wait on the whole second 10:15:20 (its time limit started at
// set-up, 10:15:19); `wait_start_ms` is that moment in the clock's elapsed
// milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "fakes/test_machine.h"

namespace qx {

// The machine, the door and what tests read of them; a test that needs a
// second door makes one of these.
struct DoorRig {
  explicit DoorRig(DateTime start = DateTime{1992, 3, 7, 10, 15, 19, 25})
      : tm(start), m(tm.machine()), d{m, s} {}

  void Setup(int32_t baud = 2400, int32_t minutes = 10, int16_t row = 25, bool ansi = true) {
    DoorSetup(d, 1, baud, baud, minutes, "JOHN DOE", "QUENDRIX 1.00b5", ansi, row);
    wait_start_ms = tm.clock.elapsed_ms();
  }
  // DoorSetup followed by what the main sequence does next.
  void SetupOnLine(int32_t minutes = 10) {
    Setup(2400, minutes);
    s.HaltOnCarrierLoss = false;
  }

  const std::string& Sent() const { return tm.caller.received(); }
  // What the caller got and the local console showed since the last Mark().
  void Mark() {
    sent_mark = Sent().size();
    local_mark = Local().size();
  }
  std::string NewSent() const { return Sent().substr(sent_mark); }
  std::string NewLocal() const { return Local().substr(local_mark); }
  const std::string& Local() const { return tm.console.transcript(); }
  const Screen& screen() const { return tm.console.screen(); }
  // The characters of screen row `row`, columns `col` to `col` + n - 1.
  std::string Cells(int row, int col, int n) const {
    std::string out;
    for (int c = col; c < col + n; ++c) out.push_back(static_cast<char>(screen().at(c, row).ch));
    return out;
  }
  int Calls(uint8_t function) const {
    int n = 0;
    for (uint8_t f : tm.caller.calls()) n += f == function;
    return n;
  }

  TestMachine tm;
  Machine m;
  DoorState s;
  Door d;
  int64_t wait_start_ms = 0;
  size_t sent_mark = 0, local_mark = 0;
};

class DoorTest : public ::testing::Test, public DoorRig {
 protected:
  using DoorRig::DoorRig;
  using DoorRig::Setup;  // not the gtest base's misspelling trap
};

}  // namespace qx
