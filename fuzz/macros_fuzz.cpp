// ExpandMacros and WriteColoured over arbitrary texts, names and colour
// tables, on a door with a remote caller; also the word operations the
// codes use, at arbitrary positions.  Checked: without ANSI the caller gets
// exactly the shown characters (colour codes out) and the line ends; with
// ANSI, the same once colour sequences are taken out of both; ShownLength
// counts those characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/coloured_text.h"
#include "bbsdata/macros.h"
#include "fuzz_support.h"

namespace qx {
namespace {

std::string Shown(const ShortString& text) {
  std::string out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == kColourCode) {
      ++i;
    } else {
      out.push_back(static_cast<char>(text[i]));
    }
  }
  return out;
}

// `bytes` without anything shaped like a colour sequence (ESC "[", digits
// and ";", "m"): applied to both what the caller got and what is expected,
// as the text may hold such sequences of its own.
std::string WithoutColours(const std::string& bytes) {
  std::string out;
  for (size_t p = 0; p < bytes.size();) {
    if (bytes[p] == '\x1B' && p + 1 < bytes.size() && bytes[p + 1] == '[') {
      size_t q = p + 2;
      while (q < bytes.size() &&
             (isdigit(static_cast<unsigned char>(bytes[q])) || bytes[q] == ';')) {
        ++q;
      }
      if (q < bytes.size() && bytes[q] == 'm') {
        p = q + 1;
        continue;
      }
    }
    out.push_back(bytes[p++]);
  }
  return out;
}

}  // namespace
}  // namespace qx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzedDataProvider in(data, size);
  const bool ansi = in.ConsumeBool();
  const int16_t line_ends = in.ConsumeIntegralInRange<int16_t>(0, 3);
  const int first = in.ConsumeIntegralInRange<int>(-2, 300);
  const int count = in.ConsumeIntegralInRange<int>(-2, 300);
  std::array<uint8_t, 20> colours{};
  for (uint8_t& c : colours) c = in.ConsumeIntegral<uint8_t>();
  MacroContext context{in.ConsumeRandomLengthString(300), in.ConsumeRandomLengthString(300),
                       in.ConsumeRandomLengthString(300)};
  const ShortString text(in.ConsumeRemainingBytesAsString());

  const ShortString expanded = ExpandMacros(text, context);
  (void)ProperCase(expanded);
  (void)ExtractWords(first, count, expanded);
  (void)WordPosition(first, count, expanded);
  FuzzCheck(WordCount(expanded) <= (expanded.size() + 1) / 2, "word count");

  FuzzDoor door(false, ansi);
  const size_t mark = door.session.caller.received().size();
  int code = RunToEnd([&] { WriteColoured(door.d, colours, expanded, line_ends); });
  FuzzCheck(code == -1, "writing a text ends the run");
  const std::string sent = door.session.caller.received().substr(mark);
  std::string expected = Shown(expanded);
  FuzzCheck(static_cast<int>(expected.size()) == ShownLength(expanded), "ShownLength");
  for (int i = 0; i < line_ends; ++i) expected += "\r\n";
  if (ansi) {
    FuzzCheck(WithoutColours(sent) == WithoutColours(expected), "what the caller gets");
  } else {
    FuzzCheck(sent == expected, "what the caller gets");
  }
  return 0;
}
