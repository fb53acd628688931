// Screen dumps: the whole 80 x 25 screen as UTF-8 text, as a CP437 ANSI file
// (SGR colours, CR LF line ends where a row does not fill all 80 columns)
// and as an HTML page in the PC's colours.
#include <iterator>
#include <string>

#include "platform/pc_colours.h"
#include "platform/posix/console/screen_render.h"

namespace qx {
namespace {

// SGR for an attribute in the classic ANSI-file form: reset, bold for a
// bright foreground, blink, then foreground and background.
std::string AnsiFileSgr(uint8_t attr) {
  std::string s = "\x1b[0";
  if (AttrForeground(attr) & 8) s += ";1";
  if (AttrBlink(attr)) s += ";5";
  s += ";" + std::to_string(30 + AnsiColourIndex(AttrForeground(attr)));
  s += ";" + std::to_string(40 + AnsiColourIndex(AttrBackground(attr))) + "m";
  return s;
}

// Bytes that some ANSI file reader acts on (or drops) instead of showing,
// which would shift the rest of the row; they are dumped as blanks (0 is a
// blank on the PC anyway).
bool IsAnsiFileControl(uint8_t ch) {
  return ch < 0x20 || ch == 0x7F;
}

// A cell that looks like the end of an empty line: a blank on black.
bool IsTrailingBlank(const Cell& c) {
  return (c.ch == ' ' || c.ch == 0) && AttrBackground(c.attr) == 0 && !AttrBlink(c.attr);
}

void AppendHtmlGlyph(uint8_t ch, std::string* out) {
  switch (ch) {
    case '&':
      *out += "&amp;";
      break;
    case '<':
      *out += "&lt;";
      break;
    case '>':
      *out += "&gt;";
      break;
    default:
      out->append(Cp437Glyph(ch));
  }
}

std::string HtmlStyle() {
  std::string css =
      "body{background:#000;margin:0}"
      "pre{font-family:monospace;line-height:1.2;margin:0;padding:4px;display:inline-block}"
      ".k{animation:k 1s step-end infinite}@keyframes k{50%{color:transparent}}";
  for (int c = 0; c < 16; ++c) {
    css += ".f" + std::to_string(c) + "{color:" + PcColourHex(c) + "}";
  }
  for (int c = 0; c < 8; ++c) {
    css += ".b" + std::to_string(c) + "{background:" + PcColourHex(c) + "}";
  }
  return css;
}

std::string HtmlClass(uint8_t attr) {
  std::string cls =
      "f" + std::to_string(AttrForeground(attr)) + " b" + std::to_string(AttrBackground(attr));
  if (AttrBlink(attr)) cls += " k";
  return cls;
}

}  // namespace

std::string DumpText(const Screen& s) {
  std::string out;
  out.reserve(Screen::kRows * (Screen::kCols * 3 + 1));
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) out.append(Cp437Glyph(s.at(col, row).ch));
    out.push_back('\n');
  }
  return out;
}

std::string DumpAnsi(const Screen& s) {
  // A row that fills column 80 wraps by itself (at once on a PC, at the next
  // glyph on a VT terminal), so it gets no line end; every row prints at
  // least one glyph, which makes both kinds of reader agree after a full row.
  std::string out = "\x1b[0m";
  for (int row = 1; row <= Screen::kRows; ++row) {
    int last = Screen::kCols;
    while (last > 1 && IsTrailingBlank(s.at(last, row))) --last;
    int current = -1;
    for (int col = 1; col <= last; ++col) {
      const Cell& c = s.at(col, row);
      if (c.attr != current) {
        out += AnsiFileSgr(c.attr);
        current = c.attr;
      }
      out.push_back(IsAnsiFileControl(c.ch) ? ' ' : static_cast<char>(c.ch));
    }
    out += "\x1b[0m";
    if (last < Screen::kCols) out += "\r\n";
  }
  return out;
}

std::string DumpHtml(const Screen& s) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Local screen</title>"
      "<style>" +
      HtmlStyle() + "</style></head>\n<body><pre>";
  for (int row = 1; row <= Screen::kRows; ++row) {
    int col = 1;
    while (col <= Screen::kCols) {
      uint8_t attr = s.at(col, row).attr;
      out += "<span class=\"" + HtmlClass(attr) + "\">";
      for (; col <= Screen::kCols && s.at(col, row).attr == attr; ++col) {
        AppendHtmlGlyph(s.at(col, row).ch, &out);
      }
      out += "</span>";
    }
    out.push_back('\n');
  }
  out += "</pre></body></html>\n";
  return out;
}

namespace {

constexpr ScreenFormat kScreenFormats[] = {
    {".txt", DumpText},
    {".ans", DumpAnsi},
    {".html", DumpHtml},
    {".htm", DumpHtml},
};

bool EndsWithFolded(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  s.remove_prefix(s.size() - lower_suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace

const ScreenFormat* ScreenFormatOf(std::string_view path) {
  for (const ScreenFormat& f : kScreenFormats) {
    if (EndsWithFolded(path, f.extension)) return &f;
  }
  return nullptr;
}

std::string ScreenFormatNames() {
  std::string names;
  const size_t n = std::size(kScreenFormats);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) names += i + 1 == n ? " or " : ", ";
    names += kScreenFormats[i].extension;
  }
  return names;
}

}  // namespace qx
