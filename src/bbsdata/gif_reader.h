// GIF pictures: recognising them by name, and the size-and-colours
// specification read from the first 11 bytes (signature 0..5, logical
// screen width 6..7 and height 8..9 little-endian, packed byte 10 whose
// bits 0..2 give the colour count 2^(bits+1)).
#pragma once

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

// True for a padded 8.3 name whose extension is GIF or GYF, in any case.
bool IsGifName(const ShortString& file_name);

// "(WxH,Nc)" padded with blanks to at least 15 characters, or the empty
// text when the file cannot be opened or holds fewer than 11 bytes.  A
// link, a pipe, a file with several names or (when `seen` is given) a file
// other than the one the search saw is not read: the empty text.
ShortString GifSpecification(Machine& m, const ShortString& path,
                             const FileIdentity* seen = nullptr);

}  // namespace qx
