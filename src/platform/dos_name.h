// DOS 8.3 names: which host names DOS can show as they are, the alias
// (BASE~N.EXT) a host name gets otherwise, and DOS wildcard matching.
//
// Names are byte strings.  Case is ASCII only: a-z and A-Z are the same
// letter, every other byte is itself.  A valid 8.3 name has a base of 1 to 8
// and an optional extension of 1 to 3 characters after one point, every
// character a letter, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
// Bytes from 0x80 up never count as valid: host names are UTF-8, which DOS
// cannot show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

char UpperAscii(char c);
std::string UpperAscii(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

// A character an 8.3 name may hold (either case).
bool IsDosNameChar(uint8_t c);
// True when `name` is a valid 8.3 name (either case).
bool IsValid83(std::string_view name);

// The basis of an alias: the host name upper-cased, blanks and leading
// points dropped, characters DOS forbids made "_" (one per UTF-8 character),
// the base cut to 8 and the extension (after the last point) to 3.
struct AliasBasis {
  std::string base, ext;
  friend bool operator<(const AliasBasis& a, const AliasBasis& b) {
    return a.base != b.base ? a.base < b.base : a.ext < b.ext;
  }
};
AliasBasis AliasBasisOf(std::string_view host_name);
// BASE~N.EXT with the base cut so that base and tail fit 8 characters.
std::string AliasName(const AliasBasis& basis, int n);

// DOS wildcard matching as the directory search does it: both texts are
// put into the 11-character form (8 base, 3 extension, blank padded);
// "*" fills the rest of its field with "?", and "?" matches any character,
// the padding included.  So "*.*" matches every name and "*" only names
// without an extension.  Case-blind.
bool MatchDosPattern(std::string_view pattern, std::string_view dos_name);

bool HasWildcard(std::string_view s);

// A name DOS would accept for a new file: no control characters and none
// of "*:<>?|.
bool CreatableName(const std::string& name);

}  // namespace qx
