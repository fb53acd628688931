// WriteScreenDump: the final local screen into a file whose extension
// (.txt, .ans, .html; any case) picks the renderer.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/console/screen_console.h"
#include "platform/posix/console/screen_render.h"
#include "platform/posix/host/host_util.h"

namespace qx {
namespace {

std::string LowerExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return ext;
}

}  // namespace

bool WriteScreenDump(const Screen& screen, const std::string& path, std::string* error) {
  std::string ext = LowerExtension(path);
  std::string bytes;
  if (ext == "txt") {
    bytes = DumpText(screen);
  } else if (ext == "ans") {
    bytes = DumpAnsi(screen);
  } else if (ext == "html" || ext == "htm") {
    bytes = DumpHtml(screen);
  } else {
    if (error) *error = "screen dump " + path + ": the name must end in .txt, .ans or .html";
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "screen dump " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok && error) *error = "screen dump " + path + ": " + strerror(saved);
  return ok;
}

}  // namespace qx
