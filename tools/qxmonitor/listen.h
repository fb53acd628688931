// What `qxmonitor serve` checks and opens before it serves: the nodes it is
// given, the listening socket (an address or a host name, each of whose
// addresses must be a loopback one unless any address is allowed), and the
// page's addresses as a browser elsewhere can open them.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <utility>
#include <vector>

namespace qx::monitor {

// Each path is a socket or a directory (a named socket that goes away
// later, its door ended, is watched for again); false with one line in
// `error` otherwise.
bool CheckNodePaths(const std::vector<std::string>& paths, std::string* error);

// Binds and listens on HOST:PORT, HOST an address or a name (the first of
// its addresses that can be bound).
bool OpenListener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host, int port,
                  bool any_address, std::string* error);

// The page's address for each way to reach the bound socket: the name or
// address given; for an unspecified one (0.0.0.0, ::), the machine's name
// and then each of its addresses of that family.
std::vector<std::string> PageUrls(const std::string& host,
                                  const boost::asio::ip::tcp::endpoint& bound,
                                  const std::string& token);

}  // namespace qx::monitor
