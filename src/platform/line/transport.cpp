// MakeTransport: the transport a port setting names.
#include "platform/line/transport.h"

#include "platform/line/fd_transport.h"

namespace qx {

std::unique_ptr<Transport> MakeTransport(const LineSpec& spec) {
  switch (spec.kind) {
    case LineSpec::Kind::kFd:
      return MakeInheritedFdTransport(spec.fd);
    case LineSpec::Kind::kDevice:
      return MakeDeviceTransport(spec.device);
    case LineSpec::Kind::kStdio:
      break;
  }
  return MakeStdioTransport();
}

}  // namespace qx
