// ExpandMacros and WriteColoured over arbitrary texts, names and colour
// tables, on a door with a remote caller; also the word operations the
// codes use, at arbitrary positions.  Checked: without ANSI the caller gets
// exactly the shown characters (colour codes out) and the line ends; with
// ANSI, the same once the one colour sequence each code sends is taken out;
// ShownLength counts those characters.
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

// What the caller got with the one colour sequence (ESC "[", digits and
// ";", "m") that each colour code 0..9 of `text` sends taken out, at the
// code's place; the text's own bytes, sequences or not, stay.
std::string WithoutColours(const std::string& sent, const ShortString& text) {
  std::string out;
  size_t p = 0;
  for (int i = 0; i < text.size() && p < sent.size(); ++i) {
    if (text[i] != kColourCode) {
      out.push_back(sent[p++]);
      continue;
    }
    if (i + 1 >= text.size() || text[++i] > 9) continue;
    size_t q = p;
    if (sent.compare(q, 2, "\x1B[") != 0) continue;  // no sequence: a mismatch shows
    for (q += 2;
         q < sent.size() && (isdigit(static_cast<unsigned char>(sent[q])) || sent[q] == ';'); ++q) {
    }
    if (q < sent.size() && sent[q] == 'm') p = q + 1;
  }
  out += sent.substr(p);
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
    FuzzCheckEqual(WithoutColours(sent, expanded), expected, "what the caller gets");
  } else {
    FuzzCheckEqual(sent, expected, "what the caller gets");
  }
  return 0;
}
