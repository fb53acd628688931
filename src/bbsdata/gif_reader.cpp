// The GIF name test and specification reader.  The probe opens the file as
// a file of bytes with read-and-write access, as every typed file is opened,
// without following a link, and reads it only when it is one regular file
// with one name (the one the search saw, when known); a failed open is
// tested here and only gives the empty text.
#include "bbsdata/gif_reader.h"

#include "bbsdata/records.h"
#include "platform/record_file.h"
#include "util/text_utils.h"

namespace qx {

bool IsGifName(const ShortString& file_name) {
  ShortString name = UpperCase(PaddedFileName(RemoveSpaces(file_name)));
  ShortString ext = name.substr(name.size() - 3);
  return ext == "GIF" || ext == "GYF";
}

ShortString GifSpecification(Machine& m, const ShortString& path, const FileIdentity* seen) {
  constexpr uint32_t kProbeBytes = 11;
  uint8_t head[kProbeBytes];
  ByteFile f(m);
  if (f.TryOpenNoFollow(RemoveSpaces(path)) != kDosOk) return ShortString();
  FileIdentity id;
  if (m.dos.Identify(f.handle(), &id) != kDosOk || !id.regular || id.links != 1 ||
      (seen != nullptr && !id.SameFile(*seen))) {
    return ShortString();
  }
  uint32_t got = f.BlockRead(head, kProbeBytes);
  f.Close();
  if (got < kProbeBytes) return ShortString();
  const uint16_t width = GetU16(head + 6), height = GetU16(head + 8);
  const int32_t colours = 1 << ((head[10] & 7) + 1);
  ShortString text =
      "(" + IntToStr(width) + "x" + IntToStr(height) + "," + IntToStr(colours) + "c)";
  return PadRight(text, 15, ' ');
}

}  // namespace qx
