// Tests of @-code expansion, the word and case operations, and coloured
// output through the door (local mode: what the local screen shows).
#include "bbsdata/macros.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/test_machine.h"

namespace qx {
namespace {

// Checks the text side of the door's display strings in two halves. The Macros tests call pure
// functions: ExpandMacros fills @-codes from a MacroContext, while the case and word helpers work
// on plain text. The Coloured tests run a door on a fake machine and read back characters,
// attributes and the caller's bytes. The last part joins both halves, since ShowPausePrompt
// expands its codes, writes in colour, waits for a key and then backs over what ShownLength
// counts.
TEST(Macros, Expansion) {
  MacroContext c{"BIG BAD WOLF", "JANE Q DOE", "7"};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"@B", "QUENDRIX"},
      {"@Y", "QUENDRIX #0"},
      {"@@B", "@QUENDRIX"},
      {"@b @E @G @K @O @Q @S @W @Z @1 @", "@b @E @G @K @O @Q @S @W @Z @1 @"},
      {"Hi @F!", "Hi JANE!"},
      {"@L", "DOE"},
      {"@R", "JANE Q DOE"},
      {"@H/@N", "Big Bad Wolf/Big Bad Wolf"},
      {"@A@C@T@U @D@J @I@V@X @P", "0000 QUENDRIXQUENDRIX !/?60 7"},
      {"a@Mb", "a\r\nb"},
      {"@N@N", "Big Bad WolfBig Bad Wolf"},
  };
  // Letters without a code, lower-case letters and a lone @ pass through unchanged. In "@@B" the
  // first @ starts no code, so it stays and the second still forms @B.
  for (const Case& k : cases) EXPECT_EQ(ExpandMacros(k.in, c), k.out) << k.in;
}

TEST(Macros, ReplacementsAndOrder) {
  // A code inside a replacement is not expanded again by itself, but later
  // codes of the order are.
  MacroContext c{"X", "A@R@Y@B", ""};
  // Codes are replaced one letter after another over the whole text. @B is done before @R puts in
  // the name, so the name's @B survives, while @Y comes later and is replaced. The name's own @R
  // is not looked at again.
  EXPECT_EQ(ExpandMacros("@R", c), "A@RQUENDRIX #0@B");
  // @F takes the first blank-separated word, here "X@M@F". The later @M then becomes a line end,
  // and the @F that came with the name stays.
  MacroContext first{"X", "X@M@F Y", ""};
  EXPECT_EQ(ExpandMacros("@F", first), "X\r\n@F");
  MacroContext spaced{"", "  JANE   DOE ", ""};
  EXPECT_EQ(ExpandMacros("@F|@L", spaced), "JANE|DOE");
  MacroContext empty{"", "", ""};
  EXPECT_EQ(ExpandMacros("[@F][@L][@N]", empty), "[][][]");
  // Cut at 255 after each replacement; later codes beyond the cut are gone.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "@B";
  many += "@I";
  ShortString r = ExpandMacros(ShortString(many), empty);
  EXPECT_EQ(r.size(), 255);
  EXPECT_EQ(r.find('!'), -1);
  EXPECT_EQ(r.substr(0, 16), "QUENDRIXQUENDRIX");
}

TEST(Macros, CaseOperations) {
  struct Case {
    const char* in;
    const char* proper;
  };
  // The first letter of a blank-separated word is raised even when other characters precede it, as
  // in "3Com". Later letters are lowered, and an apostrophe or hyphen starts no new word.
  const Case cases[] = {{"JOHN SMITH", "John Smith"},
                        {"o'brien", "O'brien"},
                        {"3com", "3Com"},
                        {"jean-luc", "Jean-luc"},
                        {"  two  spaces ", "  Two  Spaces "},
                        {"", ""},
                        {"\x84LAN", "\x84Lan"}};  // only a..z are letters
  for (const Case& c : cases) EXPECT_EQ(ProperCase(c.in), c.proper) << c.in;
  EXPECT_EQ(LowerCaseText("ABC xyz \x8E[Z]"), "abc xyz \x8E[z]");
  EXPECT_TRUE(kCaseMap.IsUpper('Q'));
  EXPECT_FALSE(kCaseMap.IsLower('Q'));
  // '{' is the character right behind 'z', so this catches a range test that reaches one too far.
  EXPECT_EQ(kCaseMap.Upper('{'), '{');
}

TEST(Macros, Words) {
  EXPECT_EQ(WordCount(""), 0);
  EXPECT_EQ(WordCount("   "), 0);
  EXPECT_EQ(WordCount(" a  bc d "), 3);
  struct Pos {
    int start, n;
    const char* text;
    int pos;
  };
  // Positions count from 1, and 0 means there is no such word. A start inside a word counts the
  // rest as word one: from 2, "ab cd" gives 2.
  const Pos positions[] = {
      {1, 1, "ab cd", 1}, {1, 2, "ab cd", 4}, {1, 3, "ab cd", 0},
      {2, 1, "ab cd", 2}, {3, 1, "ab cd", 4}, {1, 0, "ab", 0},
      {3, 1, "ab", 0},    {1, 1, "", 0},      {1, 1, "  x", 3},
  };
  for (const Pos& p : positions) {
    EXPECT_EQ(WordPosition(p.start, p.n, p.text), p.pos) << p.text << " " << p.start << "," << p.n;
  }
  struct Extract {
    int first, count;
    const char* text;
    const char* out;
  };
  // A count past the last word stops at that word. Blanks around the extract are dropped, but
  // those between its words are kept as they stand.
  const Extract extracts[] = {
      {1, 1, "JANE Q DOE", "JANE"},
      {2, 2, "JANE Q DOE", "Q DOE"},
      {3, 5, "JANE Q DOE", "DOE"},
      {0, 1, "JANE", ""},
      {1, 1, "", ""},
      {2, 1, "  A   B  ", "B"},
      {1, 2, "  A   B  ", "A   B"},
      {4, 1, "A B", ""},
  };
  for (const Extract& e : extracts) {
    EXPECT_EQ(ExtractWords(e.first, e.count, e.text), e.out) << e.text << " " << e.first;
  }
}

TEST(ColouredText, StripColourCodes) {
  struct Case {
    std::string in, out;
  };
  // A colour code is two characters, and a lead character at the end of the text goes alone. In
  // "\x03^A" the caret is used up as the second half of the \x03 code, so the A remains.
  const Case cases[] = {
      {"A^1B", "AB"}, {std::string("\x03\x04Hi"), "Hi"}, {std::string("x\x03"), "x"},
      {"x^", "x"},    {std::string("\x03^A"), "A"},      {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(StripColourCodes(ShortString(c.in)), c.out) << c.in;
}

class Coloured : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so t must stay ahead of m, and both m and
  // state ahead of d. The colours are 0x10 + index, so an attribute on the screen tells which
  // entry was used.
  Coloured() : m(t.machine()), d{m, state} {
    for (int i = 0; i < 20; ++i) colours[i] = static_cast<uint8_t>(0x10 + i);
  }
  // The local screen's row 1 from column 1 as characters and attributes.
  Cell At(int col) const { return t.console.screen().at(col, 1); }
  TestMachine t;
  Machine m;
  DoorState state;
  Door d;
  std::array<uint8_t, 20> colours;
};

TEST_F(Coloured, WriteColouredSwitchesThroughTheSecondSet) {
  // The length 9 is needed because the text holds a zero byte. Code 4 picks entry 10 + 4 and code
  // 0 picks entry 10, while the caret pair is written as plain characters.
  WriteColoured(d, colours, ShortString(std::string("\x03\x04Hi^1\x03\x00!", 9)), 1);
  EXPECT_EQ(t.console.transcript(), "Hi^1!\r\n");
  EXPECT_EQ(At(1).attr, 0x10 + 14);
  EXPECT_EQ(At(2).attr, 0x10 + 14);
  EXPECT_EQ(At(3).ch, '^');
  EXPECT_EQ(At(5).attr, 0x10 + 10);
}

TEST_F(Coloured, FaultyCodesAreDroppedWithoutAColourChange) {
  t.console.SetTextAttr(7);
  // Code 10 would be entry 20, one past the table. The literal is split because a b or c right
  // after a hex escape would be read as part of it.
  WriteColoured(d, colours,
                ShortString(std::string("a\x03\x0A"
                                        "b\x03\xFF"
                                        "c\x03",
                                        8)),
                0);
  EXPECT_EQ(t.console.transcript(), "abc");
  EXPECT_EQ(At(3).attr, 7);
  WriteColoured(d, colours, "", 2);
  EXPECT_EQ(t.console.transcript(), "abc\r\n\r\n");
}

TEST_F(Coloured, PausePromptIsErasedOverWhatWasShown) {
  // ANSI is off, so colour changes send the caller nothing and the bytes compared below are text
  // and erasing alone.
  DoorSetup(d, 1, 2400, 2400, 10, "JOHN DOE", "TITLE", false, 25);
  state.HaltOnCarrierLoss = false;
  size_t mark = t.caller.received().size();
  MacroContext c{"SYSOP", "", "1"};
  // Two colour codes and "QUENDRIX" from @B: 13 characters shown.
  ShortString prompt(std::string("\x03\x05[@B]\x03\x01 ok", 11));
  // The key is queued before the prompt is shown, so the wait inside ends without a timeout.
  t.caller.Send("x");
  ShowPausePrompt(d, colours, prompt, c);
  std::string erase;
  for (int i = 0; i < 13; ++i) erase += "\b \b";
  EXPECT_EQ(t.caller.received().substr(mark), "[QUENDRIX] ok" + erase);
  // A caret pair is shown, so it is erased as well.
  EXPECT_EQ(ShownLength("a^1"), 3);
  EXPECT_EQ(ShownLength(ShortString(std::string("\x03\x01x\x03", 4))), 1);
}

TEST_F(Coloured, PausePromptAfterHangUpIsLeftStanding) {
  state.HungUp = true;
  // No key is queued. With the hang-up flag set the call returns anyway, and no backspaces follow
  // the prompt.
  ShowPausePrompt(d, colours, "Press a key", MacroContext{});
  EXPECT_EQ(t.console.transcript(), "Press a key");
}

}  // namespace
}  // namespace qx
