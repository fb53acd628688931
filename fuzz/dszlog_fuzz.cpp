// The transfer-log filter over a real file: the input is the log's content.
// Checked against a model of the text-file reader: lines end at CR LF, CR or
// LF (the last may have no end), a line keeps its first 255 bytes, and the
// filtered log holds exactly the lines beginning with "e", "h" or "l", each
// with CR LF; the work file is gone afterwards.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mainseq/process_uploads.h"

namespace qx {
namespace {

std::string Expected(const std::string& in) {
  std::string out, line;
  size_t i = 0;
  while (i < in.size()) {
    line.clear();
    while (i < in.size() && in[i] != '\r' && in[i] != '\n') {
      if (line.size() < 255) line += in[i];
      ++i;
    }
    if (i < in.size()) {
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      ++i;
    }
    if (!line.empty() && (line[0] == 'e' || line[0] == 'h' || line[0] == 'l')) {
      out += line + "\r\n";
    }
  }
  return out;
}

}  // namespace
}  // namespace qx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  FuzzSession s;
  const std::string log = s.host.dir.Sub("DSZ.LOG");
  const std::string in(reinterpret_cast<const char*>(data), size);
  WriteFile(log, in);
  int code = RunToEnd([&] { FilterTransferLog(s.m, "C:\\DSZ.LOG"); });
  FuzzCheck(code == -1, "the filter ends the run");
  FuzzCheck(ReadFile(log) == Expected(in), "the filtered log");
  FuzzCheck(!PathExists(s.host.dir.Sub("HSLINK.$$1")), "the work file is removed");
  return 0;
}
