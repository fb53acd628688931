// FaultyDos: counting a session's operations and failing each in turn.
#include <gtest/gtest.h>

#include "fakes/faulty_dos.h"
#include "fakes/test_machine.h"
#include "platform/record_file.h"

namespace qx {
namespace {

// A small session of the kind the program runs on a record file: open,
// count, read a record, rewrite it, close.
void Session(Machine& m) {
  RecordFile f(m, 4);
  f.Open("C:\\DATA.DAT");
  int32_t n = f.Count();
  f.Seek(n - 1);
  char rec[4];
  f.Read(rec);
  f.Seek(n - 1);
  f.Write("ZZZZ");
  f.Close();
}

struct FilesFaultyTest : ::testing::Test {
  TestMachine tm;
  FaultyDos faulty{tm.dos};
  Machine m = tm.machine(faulty);
  FilesFaultyTest() { WriteFile(tm.dir.Sub("DATA.DAT"), "AAAABBBB"); }
};

TEST_F(FilesFaultyTest, EveryOperationOfASessionFailsInTurnWithItsOwnStop) {
  // First run: count the operations.
  ASSERT_EQ(RunToEnd([&] { Session(m); }), -1);
  std::vector<DosOp> ops = faulty.log();
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_EQ(ops[0], DosOp::kOpen);
  EXPECT_EQ(ops[4], DosOp::kSeek);
  EXPECT_EQ(ops[6], DosOp::kClose);
  for (int i = 1; i <= static_cast<int>(ops.size()); ++i) {
    WriteFile(tm.dir.Sub("DATA.DAT"), "AAAABBBB");
    FaultyDos one(tm.dos);
    one.FailCall(i, Fault::kAccessDenied);
    Machine om = tm.machine(one);
    EXPECT_EQ(RunToEnd([&] { Session(om); }), 5) << DosOpName(ops[i - 1]);
    EXPECT_EQ(one.faults_injected(), 1);
  }
}

TEST_F(FilesFaultyTest, FaultsTakeTheFormsDosGivesThem) {
  struct Case {
    DosOp op;
    Fault fault;
    int code;  // the run's end
  } cases[] = {
      {DosOp::kOpen, Fault::kFileNotFound, 2},
      {DosOp::kRead, Fault::kShortRead, 100},  // a record read that gets half a record
      {DosOp::kRead, Fault::kIoError, 30},
      {DosOp::kWrite, Fault::kDiskFull, 101},  // nothing stored: the record write stops
      {DosOp::kWrite, Fault::kIoError, 101},
      {DosOp::kWrite, Fault::kCutWrite, 101},  // half a record stored: the run stops
      {DosOp::kSeek, Fault::kCutWrite, -1},    // not a write: passes
      {DosOp::kClose, Fault::kIoError, 101},
      {DosOp::kSeek, Fault::kShortRead, -1},  // not a read: passes
  };
  for (const Case& c : cases) {
    WriteFile(tm.dir.Sub("DATA.DAT"), "AAAABBBB");
    FaultyDos one(tm.dos);
    one.FailCall(c.op, 1, c.fault);
    Machine om = tm.machine(one);
    EXPECT_EQ(RunToEnd([&] { Session(om); }), c.code) << DosOpName(c.op);
  }
  // The failed Close still released the handle: the file is not held open.
  DosHandle h;
  ASSERT_EQ(tm.dos.Open("C:\\DATA.DAT", OpenMode::kReadWrite, &h), kDosOk);
  EXPECT_LE(h, 6);
  tm.dos.Close(h);
}

TEST_F(FilesFaultyTest, ADiskFullReplacementFailsAndTheNthOfAKindIsCounted) {
  DosHandle h;
  ASSERT_EQ(faulty.Open("C:\\DATA.DAT", OpenMode::kReadWrite, &h), kDosOk);
  faulty.FailCall(DosOp::kReplace, 2, Fault::kDiskFull);
  std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  EXPECT_EQ(faulty.ReplaceContents(h, "C:\\DATA.DAT", bytes), kDosOk);
  EXPECT_EQ(faulty.ReplaceContents(h, "C:\\DATA.DAT", bytes), kDosDiskWriteError);
  EXPECT_EQ(faulty.DiskFreeBytes(3) > 0, true);
  faulty.FailCall(DosOp::kDiskFree, 2, Fault::kIoError);
  EXPECT_EQ(faulty.DiskFreeBytes(3), -1);
  faulty.Close(h);
  EXPECT_EQ(ReadFile(tm.dir.Sub("DATA.DAT")), "new");
}

}  // namespace
}  // namespace qx
