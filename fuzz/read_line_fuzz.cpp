// DoorReadLine fed arbitrary keys: from the caller's line, from the local
// keyboard (plain and extended keys), at arbitrary moments, until the caller
// hangs up.  The first bytes pick the line length, upper case and the
// characters allowed.  Checked: the line is never longer than asked (nor
// than 255), holds only allowed characters (in upper case when asked), and
// a local session ends the same way without a caller line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "door/door.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzedDataProvider in(data, size);
  const bool local = in.ConsumeBool();
  const bool upper = in.ConsumeBool();
  const auto max_length = in.ConsumeIntegralInRange<int16_t>(-1, 300);
  FuzzDoor door(local);
  Door& d = door.d;
  FuzzSession& s = door.session;
  d.s.AllowedChars = in.ConsumeBool() ? ShortString(in.ConsumeRandomLengthString(64))
                                      : ShortString(" abcXYZ019!\xFE");
  int64_t at = s.clock.elapsed_ms();
  while (in.remaining_bytes() > 0) {
    at += in.ConsumeIntegralInRange<int64_t>(0, 2000);
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    const std::string bytes = in.ConsumeRandomLengthString(32);
    if (how % 4 == 0) {
      for (char c : bytes) s.keys.PushExtended(static_cast<uint8_t>(c));
    } else if (how % 4 == 1 || local) {
      s.keys.PushAt(at, bytes);
    } else {
      s.caller.SendAt(at, bytes);
    }
  }
  s.caller.DropCarrierAt(at + 1000);
  if (local) s.keys.PushAt(at + 1000, "\r");

  ShortString line;
  int code = RunToEnd([&] { line = DoorReadLine(d, max_length, upper); });
  // The door's own ends (the time limit, three minutes without a key) are
  // legal outcomes of a slow caller: exit code 0.
  FuzzCheck(code == -1 || code == 0, "the run ends only through the door");
  if (code != -1) return 0;
  FuzzCheck(line.size() <= std::max<int>(0, max_length), "the line fits");
  for (int i = 0; i < line.size(); ++i) {
    FuzzCheck(line[i] != 8 && line[i] != 13 && line[i] != 24 && line[i] != 0,
              "no editing keys in the line");
    uint8_t c = line[i];
    bool allowed = false;
    for (int j = 0; j < d.s.AllowedChars.size(); ++j) {
      uint8_t a = d.s.AllowedChars[j];
      if (a == c || (upper && a >= 'a' && a <= 'z' && a - 'a' + 'A' == c)) allowed = true;
    }
    FuzzCheck(allowed, "only allowed characters");
    if (upper) FuzzCheck(!(c >= 'a' && c <= 'z'), "upper case");
  }
  return 0;
}
