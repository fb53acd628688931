// QUENDRIX_SCREEN_FILE: the local screen kept in a file, for a sysop's
// script, a status page or a second terminal (`watch cat`).  Each change is
// written to a new file beside it and renamed over it, so a reader sees one
// whole screen or the one before, never a part.  The view never stops the
// run: a write that fails is tried again at the next change.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/posix/console/screen_render.h"
#include "platform/posix/console/screen_views.h"
#include "platform/posix/host/host_util.h"

namespace qx {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

class ScreenFileView final : public ConsoleSink {
 public:
  ScreenFileView(std::string path, const ScreenFormat& format)
      : path_(std::move(path)), format_(format) {}

  void Show(const Screen& screen) override {
    if (written_ && *written_ == screen) return;
    if (Replace(format_.render(screen))) written_ = screen;
  }
  void Bell() override {}
  void Text(std::string_view) override {}
  void Forget() override { written_.reset(); }

 private:
  bool Replace(const std::string& bytes) {
    std::string temp = path_ + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
  }

  std::string path_;
  const ScreenFormat& format_;
  std::optional<Screen> written_;  // what the file holds
};

}  // namespace

bool CheckScreenFile(const std::string& path, std::string* why) {
  if (ScreenFormatOf(path) == nullptr) {
    *why = " must be a file name ending in " + ScreenFormatNames() + ", not \"" + path + "\"";
    return false;
  }
  // Each change is a new file renamed over the old one: the directory
  // must take it.
  const std::string dir = DirectoryOf(path);
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *why = ": \"" + path + "\" cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::unique_ptr<ConsoleSink> MakeScreenFileView(const std::string& path, std::string* why) {
  const ScreenFormat* format = ScreenFormatOf(path);
  if (format == nullptr) {
    *why = "no screen format for " + path;
    return nullptr;
  }
  return std::make_unique<ScreenFileView>(path, *format);
}

}  // namespace qx
