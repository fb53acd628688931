// The text screen as bytes for a terminal or a file.
#pragma once

#include <string>
#include <string_view>

#include "platform/screen.h"

namespace qx {

// Renderers: pure functions from screen values to bytes.
// The local terminal's bytes that turn `before` into `after` (UTF-8, ANSI
// colours, cursor placed last).  With before == nullptr, a full redraw.
std::string RenderDiff(const Screen* before, const Screen& after);
// 25 lines of 80 columns, UTF-8, each ended with "\n".
std::string DumpText(const Screen& s);
// CP437 with ANSI colour sequences, CR LF line ends.
std::string DumpAnsi(const Screen& s);
// An HTML page with the PC colours.
std::string DumpHtml(const Screen& s);

// The files a screen is written to, told by the name's extension (in any
// case): .txt DumpText, .ans DumpAnsi, .html and .htm DumpHtml.
struct ScreenFormat {
  std::string_view extension;  // with its point
  std::string (*render)(const Screen&);
};
// The format the end of path names, or nullptr.
const ScreenFormat* ScreenFormatOf(std::string_view path);
// The extensions as a message lists them: ".txt, .ans, .html or .htm".
std::string ScreenFormatNames();

}  // namespace qx
