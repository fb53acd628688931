// DOS attributes from modes, names and user.DOSATTRIB; see dos_attrib.h.
#include "platform/posix/files/dos_attrib.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos.h"

namespace qx {

// Reads a little-endian number by starting at its highest byte: 03 00 gives 3. The caller must
// have checked that at + bytes lies within v.
static uint32_t Le(std::string_view v, size_t at, int bytes) {
  uint32_t r = 0;
  for (int i = bytes - 1; i >= 0; --i) r = (r << 8) | static_cast<uint8_t>(v[at + i]);
  return r;
}

static std::optional<uint8_t> ParseText(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return {};
  uint32_t v = 0;
  for (char c : text.substr(2)) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // The limit is tested before the multiplication, so v never overflows 32 bits: eight
    // significant digits pass, a ninth is refused, and leading zeros do not count.
    if (d < 0 || v > 0xFFFFFFF) return {};
    v = v * 16 + d;
  }
  // Only the low byte is kept, so "0x122" gives 0x22.
  return static_cast<uint8_t>(v & 0xFF);
}

static std::optional<uint8_t> ParseBinary(std::string_view v) {
  // Sixteen bytes reach to the end of the last field, at offset 12, so the Le calls below stay in
  // bounds.
  if (v.size() < 16) return {};
  uint32_t version = Le(v, 2, 2), level = Le(v, 4, 2);
  if (version < 3 || version > 5 || level != version) return {};
  if ((Le(v, 8, 4) & 1) == 0) return {};
  return static_cast<uint8_t>(Le(v, 12, 4) & 0xFF);
}

std::optional<uint8_t> ParseDosAttrib(std::string_view value) {
  // Without a NUL, find gives npos and substr takes the whole value. A leading NUL leaves the text
  // empty and selects the binary form; a value of no bytes at all gives nullopt.
  size_t nul = value.find('\0');
  std::string_view text = value.substr(0, nul);
  if (!text.empty()) return ParseText(text);
  return nul == 0 ? ParseBinary(value) : std::nullopt;
}

std::string FormatDosAttrib(uint8_t attr) {
  // The longest result is "0xff", five bytes with its NUL.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%x", attr);
  return buf;
}

static std::optional<uint8_t> FromRead(const char* buf, ssize_t n) {
  // Every failed read counts as no attribute, whether it is missing, unsupported or longer than
  // the caller's 256-byte buffer.
  if (n < 0) return {};
  return ParseDosAttrib(std::string_view(buf, static_cast<size_t>(n)));
}

std::optional<uint8_t> ReadDosAttrib(const std::string& path, bool follow) {
  char buf[256];
  ssize_t n = follow ? ::getxattr(path.c_str(), kDosAttribXattr, buf, sizeof buf)
                     : ::lgetxattr(path.c_str(), kDosAttribXattr, buf, sizeof buf);
  return FromRead(buf, n);
}

std::optional<uint8_t> ReadDosAttrib(int fd) {
  char buf[256];
  return FromRead(buf, ::fgetxattr(fd, kDosAttribXattr, buf, sizeof buf));
}

static bool Unsupported(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

bool WriteDosAttrib(int fd, uint8_t attr) {
  std::string v = FormatDosAttrib(attr);
  // Flags 0 creates the attribute or replaces an old one. errno is looked at only when the call
  // failed.
  return ::fsetxattr(fd, kDosAttribXattr, v.data(), v.size(), 0) == 0 || Unsupported(errno);
}

bool WriteDosAttrib(const std::string& path, uint8_t attr) {
  std::string v = FormatDosAttrib(attr);
  return ::setxattr(path.c_str(), kDosAttribXattr, v.data(), v.size(), 0) == 0 ||
         Unsupported(errno);
}

bool IsReadOnly(const struct stat& st, std::optional<uint8_t> xattr) {
  // Either source is enough, so a DOS attribute without the read-only bit cannot make a
  // write-protected file writable.
  return (st.st_mode & S_IWUSR) == 0 || (xattr && (*xattr & kAttrReadOnly));
}

uint8_t DosAttrOf(const struct stat& st, std::string_view host_name, std::optional<uint8_t> xattr) {
  // Directory or archive comes from the mode alone; stored bits for them are ignored.
  uint8_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(st, xattr)) a |= kAttrReadOnly;
  if (!host_name.empty() && host_name[0] == '.') a |= kAttrHidden;
  // A stored value can add hidden and system but not clear the hidden bit that a leading dot gave.
  if (xattr) a |= *xattr & (kAttrHidden | kAttrSystem);
  return a;
}

}  // namespace qx
