// The door layer's use of the FOSSIL driver: the start at set-up with the
// driver's identification, the shutdown that ends the run with exit code 0,
// and the default reaction to a lost carrier.  Local mode (speed 0) never
// touches the driver.  Waits are in milliseconds.
#include "door/door.h"
#include "door/door_port.h"
#include "platform/pc_colours.h"

namespace qx {
namespace {

constexpr int kIdentMax = 80;
constexpr int kStartPauseMs = 750;
constexpr int kBeforeDeinitMs = 800;
constexpr int kAfterDeinitMs = 200;

}  // namespace

void FossilStart(Door& d) {
  if (d.s.LocalMode) return;
  LocalNotice(d, "Initializing Fossil Communications ... ", 1);
  if (d.m.fossil.Init(d.s.FossilPort) == kFossilSignature) {
    FossilReadIdent(d);
    LocalNotice(d, "Done: " + d.s.DriverIdent, 2);
  }
  DoorDelay(d, kStartPauseMs);
}

void FossilReadIdent(Door& d) {
  const char* ident = d.m.fossil.DriverIdent(d.s.FossilPort);
  ShortString text;
  // Only the first 80 characters are kept, so the scan stops there.
  for (int i = 0; ident != nullptr && i < kIdentMax && ident[i] != '\0'; ++i) {
    text.push_back(static_cast<uint8_t>(ident[i]));
  }
  d.s.DriverIdent = text;
}

void DoorShutdown(Door& d) {
  if (!d.s.LocalMode) {
    FlushToCaller(d);
    Console& con = d.m.console;
    con.NewLine();
    LocalNotice(d, "Uninitializing Fossil Driver ...", 0);
    d.m.clock.Delay(kBeforeDeinitMs);
    d.m.fossil.Deinit(d.s.FossilPort);
    d.m.clock.Delay(kAfterDeinitMs);
    con.Write("Done.");
    con.NewLine();
    con.NewLine();
  }
  d.m.console.SetForeground(kCyan);
  d.m.console.Present();
  Halt(d.m.exit_chain, 0);
}

void DefaultCarrierLostHook(Door& d) {
  d.s.HungUp = true;
  if (d.s.HaltOnCarrierLoss) DoorShutdown(d);
}

}  // namespace qx
