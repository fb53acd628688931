// The built door with a caller who types hostile bytes into the
// description dialogue: NULs, 0xFF, lone ESCs and the starts of escape
// sequences, every control byte, bytes above 0x7F, telnet commands in the
// middle of a description on a raw telnet line, and bursts of 1 MiB (at the
// description prompt, and while the transfer program runs and nobody reads
// the line).
//
// The outcome owed: exit code 0 in time; the stored description and
// extended line are exactly what the door's line editor makes of the keys
// (only its accepted characters, backspace and Ctrl-X applied, cut at the
// field's length), which EditLine below recomputes; the file base passes
// --check; nothing changed outside the BBS's directories.
#include <sys/socket.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_hostile_kit.h"

namespace qx::e2e {
namespace {

using namespace hostile;  // NOLINT: the shared test kit

constexpr size_t kDescriptionMax = 54;
constexpr size_t kVerboseMax = 50;

// The characters the door's line editor accepts besides its control keys.
bool Accepted(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '`' && c != '|';
}

// What the line editor makes of keys, up to the first Enter.
std::string EditLine(std::string_view keys, size_t max) {
  std::string line;
  for (unsigned char c : keys) {
    if (c == 13) break;
    if (line.size() == max && c != 8) continue;  // full: only backspace and Enter count
    if (c == 8) {
      if (!line.empty()) line.pop_back();
    } else if (c == 24) {
      line.clear();
    } else if (Accepted(c)) {
      line.push_back(static_cast<char>(c));
    }
  }
  return line;
}

std::string AllControlBytes() {
  std::string s = "ctl";
  for (int c = 1; c < 32; ++c) {
    if (c != 8 && c != 13 && c != 24) s.push_back(static_cast<char>(c));
  }
  return s + "end";
}

std::string HighBytes() {
  std::string s = "hi";
  for (int c = 0x7F; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
  return s + "gh";
}

// 1 MiB of random keys without Enter and without the two characters the
// dialogue's prompts are found by (':' and '"').
std::string Burst(uint32_t seed) {
  std::string b = RandomBytes(1 << 20, seed);
  for (char& c : b) {
    if (c == '\r' || c == ':' || c == '"') c = 'x';
  }
  return b;
}

const std::string kIac = "\xFF";

enum class When { kAtPrompt, kDuringTransfer };

struct Case {
  const char* name;
  bool telnet;
  std::string description;  // bytes on the line at the description prompt
  std::string verbose;      // the first extended line's bytes (a plain line)
  std::string expected;     // the stored description
  When burst_when = When::kAtPrompt;
  bool burst = false;  // description: 1 MiB of keys, then Enter
};

std::vector<Case> Cases() {
  std::string burst = Burst(7);
  return {
      {"Nuls", false, std::string("ab\0\0cd\0", 7), std::string("v\0w", 3), "abcd"},
      {"Ffs", false, "x\xFF\xFFy\xFF", "\xFF\xFFz", "xy"},
      {"LoneEsc", false, "p\x1bq\x1b[Af\x1b", "\x1b\x1b", "pq[Af"},
      {"ControlBytes", false, AllControlBytes(), AllControlBytes(), "ctlend"},
      {"HighBytes", false, HighBytes(), HighBytes(), "high"},
      {"EditingKeys", false, "abc\x08\x08Z\x18keep\x08p", "one\x18two", "keep"},
      {"TelnetCommands", true,
       "ab" + kIac + "\xF1" + "cd" + kIac + "\xFD\x01" + "ef" + kIac +
           std::string("\xFA\x18\x00xterm", 8) + kIac + "\xF0" + "gh" + kIac + kIac + "i" + kIac +
           "\xFB\x03",
       "plain line", "abcdefghi"},
      {"BurstAtPrompt", false, burst, "after the burst", EditLine(burst, kDescriptionMax),
       When::kAtPrompt, true},
      {"BurstDuringTransfer", false, burst, "after the burst", "", When::kDuringTransfer, true},
  };
}

// The case's name, for test names and messages (its bytes are no sight).
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class HostileBytes : public ::testing::TestWithParam<Case> {};

TEST_P(HostileBytes, StoredTextIsWhatTheEditorKeeps) {
  const Case& c = GetParam();
  BecomeSubreaper();
  Bed bed("hostile-bytes");
  const Bbs& bbs = bed.bbs();
  ASSERT_TRUE(WriteFile(bbs.receive() + "/BYTES.TXT", RandomBytes(5000, 3)));
  if (c.burst_when == When::kDuringTransfer) {
    ASSERT_TRUE(InstallTransferScript(bbs, "#!/bin/sh\nsleep 2\nexit 0\n"));
  }
  ASSERT_TRUE(bed.Start(c.telnet));
  Dialogue talk(bed.caller(), c.telnet);
  std::thread writer;
  // A burst sent while the transfer runs answers the prompts itself: it may
  // still be going, and the caller may still answer a prompt it saw late,
  // when the door has ended and stopped reading.
  bool may_fail = c.burst_when == When::kDuringTransfer;
  talk.tolerate_gone = may_fail;
  auto send_burst = [&] {
    writer = std::thread([&] { talk.Send(c.description + "\r", may_fail); });
  };
  if (c.burst && c.burst_when == When::kDuringTransfer) send_burst();
  bool burst_at_prompt = c.burst && c.burst_when == When::kAtPrompt;
  talk.describe = [&](const std::string&) {
    // A burst goes from its own thread, so the caller keeps reading the echo.
    return Reply{c.description, {c.verbose}, true, burst_at_prompt};
  };
  talk.before = [&](const std::string& prompt, const std::string&) {
    if (burst_at_prompt && prompt == Dialogue::kDescription && !writer.joinable()) send_burst();
  };
  int64_t start = MonoMs();
  ::testing::AssertionResult ran = talk.Run(3 * kWaitMs);
  talk.StopSending();
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(ran) << bed.Diagnostics();
  ASSERT_EQ(bed.Finish(), 0) << bed.Diagnostics();
  if (c.burst)
    std::printf("[ %s ] session with 1 MiB: %lld ms\n", c.name, (long long)(MonoMs() - start));

  nlohmann::json listing = Inspect(bbs, 0);
  ASSERT_FALSE(listing["entries"].empty());
  const nlohmann::json& entry = listing["entries"][0];
  ASSERT_EQ(entry["FileName"], "BYTES   .TXT");
  std::string description = entry["Description"];
  if (c.burst_when == When::kDuringTransfer) {
    // Which keys met which prompt is not fixed; the text is still well formed.
    EXPECT_LE(description.size(), kDescriptionMax);
    for (unsigned char ch : description) EXPECT_TRUE(Accepted(ch)) << int(ch);
  } else {
    EXPECT_EQ(description, c.expected.empty() ? "retry" : c.expected);
    std::string verbose_expected = EditLine(c.verbose, kVerboseMax);
    if (verbose_expected.empty()) {
      EXPECT_EQ(entry["VerbosePointer"], -1);
    } else {
      ASSERT_FALSE(entry["verbose"].empty());
      EXPECT_EQ(entry["verbose"][0], verbose_expected);
    }
  }
  EXPECT_EQ(Problems(bbs), std::vector<std::string>{});
  EXPECT_EQ(bed.Forbidden(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Caller, HostileBytes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qx::e2e
