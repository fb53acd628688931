// DOS 8.3 name rules, aliases and wildcard matching; see dos_name.h.
#include "platform/dos_name.h"

#include <array>
#include <cstring>

namespace qx {

char UpperAscii(char c) {
  // Bytes from 0x80 up lie outside a-z whether char is signed or not, so they pass through
  // unchanged.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAscii(c);
  return r;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsDosNameChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its list, so without the test for 0 a NUL byte would
  // count as valid.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

static bool AllDosChars(std::string_view s) {
  for (char c : s) {
    if (!IsDosNameChar(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

bool IsValid83(std::string_view name) {
  size_t dot = name.find('.');
  // With no point, dot is npos and substr takes the whole name as the base.
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8 || !AllDosChars(base)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view ext = name.substr(dot + 1);
  // A second point lands in the extension and fails the character test, so "A.B.C" is refused;
  // "NAME." fails on its empty extension.
  return !ext.empty() && ext.size() <= 3 && AllDosChars(ext);
}

// Appends the alias characters for `s`: blanks and points dropped, a UTF-8
// character or a forbidden one becomes one "_".
static void AppendBasisChars(std::string_view s, std::string* out) {
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80 && c < 0xC0) continue;  // UTF-8 continuation byte
    out->push_back(IsDosNameChar(c) ? UpperAscii(ch) : '_');
  }
}

// Only the last point separates the extension; earlier ones are dropped from the base. "my
// file.tar.gz" gives MYFILETAR, cut to MYFILETA, with extension GZ.
AliasBasis AliasBasisOf(std::string_view host_name) {
  // Skipping leading points makes ".profile" a base of its own; otherwise its only point would
  // leave the base empty and turn the name into an extension.
  size_t first = host_name.find_first_not_of('.');
  std::string_view s = first == std::string_view::npos ? "" : host_name.substr(first);
  size_t dot = s.rfind('.');
  AliasBasis b;
  AppendBasisChars(s.substr(0, dot), &b.base);
  if (dot != std::string_view::npos) AppendBasisChars(s.substr(dot + 1), &b.ext);
  if (b.base.size() > 8) b.base.resize(8);
  if (b.ext.size() > 3) b.ext.resize(3);
  // A name of only points or blanks leaves nothing, and an alias needs at least one base
  // character.
  if (b.base.empty()) b.base = "_";
  return b;
}

std::string AliasName(const AliasBasis& basis, int n) {
  std::string tail = "~" + std::to_string(n);
  // The base gives way to the tail: LONGNAME becomes LONGNA~1 for 1 and LONGN~12 for 12. The limit
  // of 7 keeps one base character and stops the unsigned subtraction from wrapping.
  std::string name = basis.base.substr(0, 8 - std::min<size_t>(tail.size(), 7)) + tail;
  if (!basis.ext.empty()) name += "." + basis.ext;
  return name;
}

// The 11-character form of a name or pattern.
static std::array<char, 11> FcbForm(std::string_view s) {
  std::array<char, 11> f;
  f.fill(' ');
  size_t dot = s.find('.');
  // Copies one field, ignoring characters beyond its width. A "*" ends the field, so whatever
  // follows it there has no effect: "A*B.C" becomes A, seven "?", C and two blanks.
  auto fill = [&f](std::string_view part, int at, int width) {
    for (int i = 0; i < width && i < static_cast<int>(part.size()); ++i) {
      if (part[i] == '*') {
        for (int j = i; j < width; ++j) f[at + j] = '?';
        return;
      }
      f[at + i] = UpperAscii(part[i]);
    }
  };
  fill(s.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(s.substr(dot + 1), 8, 3);
  return f;
}

bool MatchDosPattern(std::string_view pattern, std::string_view dos_name) {
  std::array<char, 11> p = FcbForm(pattern), n = FcbForm(dos_name);
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

bool CreatableName(const std::string& name) {
  for (char ch : name) {
    auto c = static_cast<uint8_t>(ch);
    // The control character test comes first, so strchr never sees a zero byte, which it would
    // find as the list's terminator. Length and points are not checked here.
    if (c < 0x20 || std::strchr("\"*:<>?|", c) != nullptr) return false;
  }
  return true;
}

}  // namespace qx
