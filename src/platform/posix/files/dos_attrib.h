// DOS file attributes of host files.
//
//   read-only  the owner has no write permission, or the DOS attribute says so
//   hidden     the name begins with ".", or the DOS attribute says so
//   system     the DOS attribute says so
//   directory  a directory
//   archive    every regular file
//
// "The DOS attribute" is the extended attribute user.DOSATTRIB as Samba and
// DOS emulators keep it.  Read: the text form "0x22" (hexadecimal, may end
// in NUL), or Samba's binary form, when its leading text is empty: a NUL, a
// pad byte, the version (uint16 LE at offset 2), the level (uint16 LE at 4),
// then, for versions 3 to 5, valid flags (uint32 LE at 8, bit 0: the
// attribute is valid) and the attribute (uint32 LE at 12).  Anything else
// counts as no DOS attribute.  Written: the text form, without a NUL.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

inline constexpr char kDosAttribXattr[] = "user.DOSATTRIB";

// The attribute bits an xattr value gives, or nullopt.
std::optional<uint8_t> ParseDosAttrib(std::string_view value);
std::string FormatDosAttrib(uint8_t attr);

// The DOS attribute of a file: by path (following links or not) or open fd.
std::optional<uint8_t> ReadDosAttrib(const std::string& path, bool follow);
std::optional<uint8_t> ReadDosAttrib(int fd);
// Writes the DOS attribute; true also when the file system keeps no
// extended attributes (then there is nothing to keep it in).  errno on false.
bool WriteDosAttrib(int fd, uint8_t attr);
bool WriteDosAttrib(const std::string& path, uint8_t attr);

// The attribute DOS shows for a host file.
uint8_t DosAttrOf(const struct stat& st, std::string_view host_name, std::optional<uint8_t> xattr);
// Read-only by its mode or its DOS attribute.
bool IsReadOnly(const struct stat& st, std::optional<uint8_t> xattr);

}  // namespace qx
