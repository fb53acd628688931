// The caller line's input decoder (telnet, utf8, both, or a binary relay)
// over arbitrary line bytes fed in arbitrary pieces.  The first byte picks
// the options; then each piece is a length byte and that many bytes.
// Checked: the program gets the same bytes however the input is split, and
// a binary relay gives back exactly what its encoder escaped, and the
// program never gets more bytes than the line carried.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix/line/line_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzedDataProvider in(data, size);
  const uint8_t options = in.ConsumeIntegral<uint8_t>();
  LineSpec setup;
  setup.telnet = (options & 1) || !(options & 2);
  setup.utf8 = (options & 2) != 0;
  const bool binary = (options & 4) != 0;

  std::vector<std::string> pieces;
  std::string whole;
  while (in.remaining_bytes() > 0) {
    pieces.push_back(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64)));
    whole += pieces.back();
  }

  std::string at_once, replies;
  MakeLineCodec(setup, binary)->Decode(whole, &at_once);

  auto split = MakeLineCodec(setup, binary);
  std::string in_pieces;
  for (const std::string& p : pieces) {
    split->Decode(p, &in_pieces);
    split->TakeReplies(&replies);
  }
  FuzzCheck(in_pieces == at_once, "the same bytes however the input is split");
  FuzzCheck(at_once.size() <= whole.size(), "never more bytes than the line carried");

  if (binary && setup.telnet) {
    auto relay = MakeLineCodec(setup, true);
    std::string line, back;
    relay->Encode(whole, &line);
    MakeLineCodec(setup, true)->Decode(line, &back);
    FuzzCheck(back == whole, "a binary relay gives back what it escaped");
  }
  return 0;
}
