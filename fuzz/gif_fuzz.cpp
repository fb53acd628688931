// The GIF probe over a real file whose content is the input; the input is
// also tried as a file name for the GIF name test.  Checked: the empty text
// for a file under 11 bytes, else "(WxH,Nc)" from bytes 6..10, padded to 15.
#include <cstdint>
#include <string>

#include "bbsdata/gif_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzSession s;
  const std::string in(reinterpret_cast<const char*>(data), size);
  WriteFile(s.host.dir.Sub("PROBE.GIF"), in);
  ShortString shown;
  int code = RunToEnd([&] { shown = GifSpecification(s.m, "C:\\PROBE.GIF"); });
  FuzzCheck(code == -1, "the probe ends the run");
  if (size < 11) {
    FuzzCheck(shown.empty(), "a short file has no specification");
  } else {
    const int w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
    std::string text = "(" + std::to_string(w) + "x" + std::to_string(h) + "," +
                       std::to_string(1 << ((data[10] & 7) + 1)) + "c)";
    if (text.size() < 15) text.resize(15, ' ');
    FuzzCheck(shown == text, "the specification");
  }
  (void)IsGifName(ShortString(in));
  return 0;
}
