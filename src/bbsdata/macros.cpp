// @-code expansion and the word and case operations.  Positions count from
// 1 as the texts' own; ShortString indexes from 0, so text[p - 1] is the
// character at position p.
#include "bbsdata/macros.h"

#include <string_view>

namespace qx {
namespace {

// Replaces every occurrence of `code`, left to right, never searching the
// replacement it just put in.
void ReplaceAll(ShortString& text, std::string_view code, const ShortString& replacement) {
  int from = 0;
  for (;;) {
    // find() counts from the start of the substring, so `from` is added back before `at` is used
    // on the whole text.
    int at = text.substr(from).find(code);
    if (at < 0) return;
    at += from;
    text = text.substr(0, at) + replacement + text.substr(at + static_cast<int>(code.size()));
    from = at + replacement.size();
    // The cut at 255 can leave `from` beyond the end of the text; the loop stops before searching
    // there.
    if (from >= text.size()) return;
  }
}

}  // namespace

ShortString ExpandMacros(const ShortString& text, const MacroContext& c) {
  // A blank RealName has a WordCount of 0, for which ExtractWords gives an empty text.
  const ShortString last_word = ExtractWords(WordCount(c.RealName), 1, c.RealName);
  const struct {
    const char* code;
    ShortString replacement;
  } codes[] = {
      {"@A", "0"},
      {"@B", "QUENDRIX"},
      {"@C", "0"},
      {"@D", "QUENDRIX"},
      {"@F", ExtractWords(1, 1, c.RealName)},
      {"@H", ProperCase(c.UserName)},
      {"@I", "!"},
      {"@J", "QUENDRIX"},
      {"@L", last_word},
      {"@M", "\r\n"},
      {"@N", ProperCase(c.UserName)},
      {"@P", c.FileBase},
      {"@R", c.RealName},
      {"@T", "0"},
      {"@U", "0"},
      {"@V", "/?"},
      {"@X", "60"},
      {"@Y", "QUENDRIX #0"},
  };
  ShortString r = text;
  // Row order matters: a FILEBASE# argument containing "@R" is expanded after @P brings it in, but
  // "@A" in it stays, its row having passed.
  for (const auto& code : codes) ReplaceAll(r, code.code, code.replacement);
  return r;
}

ShortString LowerCaseText(const ShortString& text) {
  ShortString r = text;
  for (int i = 0; i < r.size(); ++i) r[i] = kCaseMap.Lower(r[i]);
  return r;
}

ShortString ProperCase(const ShortString& text) {
  ShortString r = LowerCaseText(text);
  bool waiting = true;
  for (int i = 0; i < r.size(); ++i) {
    // Characters other than letters do not end the wait, so "3com" becomes "3Com".
    if (waiting && kCaseMap.IsLower(r[i])) {
      r[i] = kCaseMap.Upper(r[i]);
      waiting = false;
    } else if (!waiting && r[i] == ' ') {
      waiting = true;
    }
  }
  return r;
}

int WordCount(const ShortString& text) {
  int count = 0;
  for (int i = 0; i < text.size(); ++i) {
    // Counts word beginnings, so runs of blanks add nothing.
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++count;
  }
  return count;
}

int WordPosition(int start, int n, const ShortString& text) {
  if (text.empty() || n < 1 || start > text.size()) return 0;
  if (start < 1) start = 1;
  // Starting as if after a blank makes a non-blank at `start` count as word 1, on which
  // ExtractWords relies.
  bool between = true;
  int count = 0;
  for (int p = start; p <= text.size(); ++p) {
    if (text[p - 1] == ' ') {
      between = true;
    } else if (between) {
      between = false;
      if (++count == n) return p;
    }
  }
  return 0;
}

ShortString ExtractWords(int first, int count, const ShortString& text) {
  if (text.empty()) return ShortString();
  int p = WordPosition(1, first, text);
  if (p == 0) return ShortString();
  // Counting from p, the word itself is number 1, so count + 1 is the first word not wanted. For
  // word 1 of "JOHN Q PUBLIC", q is 6, steps back to 5 and past the blank to 4, giving "JOHN".
  int q = WordPosition(p, count + 1, text);
  // With no further word, one past the end lets the same step back land on the last character.
  if (q == 0) q = text.size() + 1;
  --q;
  while (q >= p && text[q - 1] == ' ') --q;
  return text.substr(p - 1, q - p + 1);
}

}  // namespace qx
