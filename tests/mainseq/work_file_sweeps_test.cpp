// The two sweeps for what ended runs left (unfinished deliveries in the
// data directory, stale hidden copies in an area's directory) say on the
// local screen when they cannot list their directory, instead of passing
// over it in silence.
#include <gtest/gtest.h>

#include "bbsdata/records.h"
#include "fakes/test_machine.h"
#include "mainseq/delivery.h"
#include "mainseq/move_file.h"

namespace qx {
namespace {

TEST(WorkFileSweepsTest, ADirectoryThatCannotBeListedIsSaid) {
  struct Case {
    void (*sweep)(Machine&, const ShortString&);
    const char* line;
  } cases[] = {
      {[](Machine& m, const ShortString& dir) { RecoverDeliveries(m, kWideLayout, dir); },
       "Cannot look for unfinished deliveries in C:\\NOWHERE\\: DOS error 3.\r\n"},
      {SweepStaleCopies, "Cannot look for stale copies in C:\\NOWHERE\\: DOS error 3.\r\n"},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    Machine m = tm.machine();
    c.sweep(m, "C:\\NOWHERE\\");
    EXPECT_EQ(tm.console.transcript(), c.line);
    const size_t before = tm.console.transcript().size();
    c.sweep(m, "C:\\");  // a directory with nothing left in it: nothing to say
    EXPECT_EQ(tm.console.transcript().size(), before);
  }
}

}  // namespace
}  // namespace qx
