// The local keyboard's escape decoder over arbitrary bytes arriving at
// arbitrary moments.  The input is a series of (time step in ms, piece
// length, piece).  Checked: the keys are well formed (every 0 is followed by
// a known extended code), bytes arriving at one moment decode the same
// whether fed in one piece or several, and once its timeout has passed
// nothing is left pending.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix/console/key_decoder.h"

namespace qx {
namespace {

bool KnownExtended(uint8_t code) {
  return code == 3 || (code >= 59 && code <= 68) || code == 71 || code == 72 || code == 73 ||
         code == 75 || code == 77 || (code >= 79 && code <= 83);
}

void CheckKeys(const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != '\0') continue;
    FuzzCheck(i + 1 < keys.size(), "an extended key has its code");
    FuzzCheck(KnownExtended(static_cast<uint8_t>(keys[i + 1])), "a known extended code");
    ++i;
  }
}

struct Piece {
  int64_t at;
  std::string bytes;
};

std::string Decode(const std::vector<Piece>& pieces, bool tick) {
  KeyDecoder k;
  std::string out;
  int64_t last = 0;
  for (const Piece& p : pieces) {
    if (tick) k.Tick(p.at, &out);
    k.Feed(p.bytes, p.at, &out);
    last = p.at;
  }
  k.Tick(last + KeyDecoder::kEscTimeoutMs, &out);
  FuzzCheck(!k.pending(), "nothing pending after the timeout");
  return out;
}

}  // namespace
}  // namespace qx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzedDataProvider in(data, size);
  std::vector<Piece> pieces, merged;
  int64_t now = 0;
  while (in.remaining_bytes() > 0) {
    now += in.ConsumeIntegralInRange<int64_t>(0, 3) * 20;  // 0, 20, 40 or 60 ms
    Piece p{now, in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 16))};
    if (!merged.empty() && merged.back().at == now) {
      merged.back().bytes += p.bytes;
    } else {
      merged.push_back(p);
    }
    pieces.push_back(std::move(p));
  }
  const std::string keys = Decode(pieces, false);
  CheckKeys(keys);
  FuzzCheck(Decode(merged, false) == keys, "one moment's bytes in one piece or several");
  FuzzCheck(Decode(pieces, true) == keys, "a tick before each piece changes nothing");
  return 0;
}
