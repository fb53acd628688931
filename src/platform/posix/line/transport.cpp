// MakeTransport: the transport a port setting names.
#include "platform/posix/line/transport.h"

#include "platform/posix/line/fd_transport.h"

namespace qx {

// Chooses the transport by the kind in the line spec; kStdio, and a kind with no case here, leaves
// the switch and gets stdio.
std::unique_ptr<Transport> MakeTransport(const LineSpec& setup) {
  switch (setup.kind) {
    case LineSpec::Kind::kFd:
      return MakeInheritedFdTransport(setup.fd);
    case LineSpec::Kind::kDevice:
      return MakeDeviceTransport(setup.device);
    case LineSpec::Kind::kStdio:
      break;
  }
  return MakeStdioTransport();
}

}  // namespace qx
