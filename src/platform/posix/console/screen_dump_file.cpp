// WriteScreenDump: the final local screen into a file whose extension picks
// the renderer (ScreenFormatOf).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/console/screen_console.h"
#include "platform/posix/console/screen_render.h"
#include "platform/posix/host/host_util.h"

namespace qx {
// Picks the renderer by extension and renders in memory before opening the file, so a name with an
// unknown extension creates or truncates nothing.
bool WriteScreenDump(const Screen& screen, const std::string& path, std::string* error) {
  const ScreenFormat* format = ScreenFormatOf(path);
  if (format == nullptr) {
    if (error) *error = "screen dump " + path + ": the name must end in " + ScreenFormatNames();
    return false;
  }
  std::string bytes = format->render(screen);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "screen dump " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  // Saved before close, which may change errno; a close error counts only when the write
  // succeeded, so the message gives the first failure.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok && error) *error = "screen dump " + path + ": " + strerror(saved);
  return ok;
}

}  // namespace qx
