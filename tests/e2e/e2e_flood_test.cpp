// The built door under a caller who sends as fast as the line takes it, at
// the description prompt or while the transfer program runs: plain bytes,
// or a flood of telnet IAC DO commands (each of which the door answers),
// with the caller reading meanwhile, reading slowly (1 KiB a tenth of a
// second) or not at all.  The transfer program
// here reads nothing and writes a steady stream, so on a telnet line the
// door's relay has a child behind on input and, when the caller does not
// read, a caller behind on output.  The door's buffers are bounded like a
// FOSSIL driver's, the relay's too, so the sender is pushed back and the
// door's memory stays flat: its resident size is sampled throughout and
// must stay under kRssBoundKb (and grow by less than kGrowthBoundKb, which
// also holds under the sanitizers).  Afterwards the session still ends
// normally: exit code 0, the file entered, the file base sound.
//
// The flood lasts QX_FLOOD_SECONDS (3 unless set; scripts/harden-e2e flood
// runs it for 60).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr long kRssBoundKb = 16 * 1024;
constexpr long kGrowthBoundKb = 8 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      break;
    }
    in.ignore(1 << 20, '\n');
  }
  return value;
}

int FloodSeconds() {
  const char* v = std::getenv("QX_FLOOD_SECONDS");
  int s = v ? std::atoi(v) : 0;
  return s > 0 ? s : 3;
}

enum class Reading { kNot, kAll, kSlowly };

struct Case {
  const char* name;
  bool telnet;
  Reading reading;
  bool during_transfer = false;
};

// What the transfer program prints first, when the flood begins.
constexpr const char* kTransferStarted = "QX-FLOOD-TRANSFER";

// A transfer program that reads nothing and writes 16 KiB every tenth of a
// second for `seconds` (while its output is taken).
std::string TransferScript(int seconds) {
  return "#!/bin/sh\nprintf '" + std::string(kTransferStarted) + "\\r\\n'\nend=$(( $(date +%s) + " +
         std::to_string(seconds) +
         " ))\nwhile [ \"$(date +%s)\" -lt \"$end\" ]; do\n  head -c 16384 /dev/zero\n"
         "  sleep 0.1\ndone\nexit 0\n";
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Flood : public ::testing::TestWithParam<Case> {};

TEST_P(Flood, MemoryStaysFlatAndTheSessionEnds) {
  const Case& c = GetParam();
  BecomeSubreaper();
  Bed bed("flood");
  ASSERT_TRUE(WriteFile(bed.bbs().receive() + "/FLOOD.TXT", RandomBytes(4000, 7)));
  // It outlasts the flood a little, so the flood ends while it runs.
  if (c.during_transfer) {
    ASSERT_TRUE(InstallTransferScript(bed.bbs(), TransferScript(FloodSeconds() + 1)));
  }
  // Under the address sanitizer freed memory is held back in a quarantine,
  // which would count as growth here; the door is run without it.
  std::map<std::string, std::string> env;
  if (kSanitized) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=0";
  }
  ASSERT_TRUE(bed.Start(c.telnet, 0, env));
  Caller& caller = bed.caller();
  caller.Watch(&bed.door());
  Dialogue talk(caller, c.telnet);
  talk.tolerate_gone = true;  // a caller who does not read may be given up
  talk.describe = [](const std::string&) { return Reply{"after the flood", {}}; };

  // The telnet flood asks for an option the door refuses, so each command
  // owes an answer; the plain one fills the field and then goes unechoed.
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += c.telnet ? std::string("\xFF\xFD\x2A") : "a";
  long before_kb = 0, max_kb = 0;
  size_t sent = 0;
  auto flood = [&] {
    before_kb = RssKb(bed.door().pid());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        ssize_t n = ::write(caller.fd(), chunk.data(), chunk.size());
        if (n > 0) sent += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{caller.fd(), POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    });
    std::thread reader([&] {
      char buf[1024];
      while (c.reading == Reading::kAll && !stop) caller.Collect(10);
      while (c.reading == Reading::kSlowly && !stop) {
        if (::read(caller.fd(), buf, sizeof buf) == 0) break;  // bytes dropped: nothing to see
        PauseMs(100);
      }
    });
    int64_t end = MonoMs() + FloodSeconds() * 1000LL;
    while (MonoMs() < end && bed.door().running()) {
      long kb = RssKb(bed.door().pid());
      if (kb > max_kb) max_kb = kb;
      PauseMs(50);
    }
    stop = true;
    writer.join();
    reader.join();
  };
  if (c.during_transfer) {
    ASSERT_TRUE(caller.WaitFor(kTransferStarted)) << bed.Diagnostics();
    flood();
  } else {
    talk.before = [&](const std::string& prompt, const std::string&) {
      if (prompt == Dialogue::kDescription && before_kb == 0) flood();
    };
  }
  ASSERT_TRUE(talk.Run(FloodSeconds() * 1000 + 3 * kWaitMs)) << bed.Diagnostics();
  EXPECT_EQ(bed.Finish(), 0) << bed.Diagnostics();
  std::printf("[ %s ] %zu bytes sent in %d s; resident %ld KiB before, at most %ld KiB\n", c.name,
              sent, FloodSeconds(), before_kb, max_kb);
  ASSERT_GT(before_kb, 0);
  EXPECT_GT(sent, size_t{100000});
  EXPECT_LT(max_kb - before_kb, kGrowthBoundKb);
  if (!kSanitized) {
    EXPECT_LT(max_kb, kRssBoundKb);
  }

  nlohmann::json listing = Inspect(bed.bbs(), 0);
  ASSERT_FALSE(listing["entries"].empty());
  EXPECT_EQ(listing["entries"][0]["FileName"], "FLOOD   .TXT");
  EXPECT_EQ(Problems(bed.bbs()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Caller, Flood,
    ::testing::Values(Case{"Plain", false, Reading::kNot},
                      Case{"PlainWhileReading", false, Reading::kAll},
                      Case{"TelnetDo", true, Reading::kNot},
                      Case{"TelnetDoWhileReading", true, Reading::kAll},
                      Case{"TelnetDoReadSlowly", true, Reading::kSlowly},
                      Case{"PlainInTransfer", false, Reading::kNot, true},
                      Case{"PlainInTransferWhileReading", false, Reading::kAll, true},
                      Case{"TelnetDoInTransfer", true, Reading::kNot, true},
                      Case{"TelnetDoInTransferWhileReading", true, Reading::kAll, true},
                      Case{"TelnetDoInTransferReadSlowly", true, Reading::kSlowly, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::e2e
