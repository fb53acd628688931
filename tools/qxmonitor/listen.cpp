// qxmonitor serve's checks and listener; see listen.h.
#include "qxmonitor/listen.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <filesystem>

namespace qx::monitor {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Does the groundwork for serving the page: checks the node paths, opens the listening socket and
// works out the URLs to show. OpenListener binds first; PageUrls then needs the endpoint that was
// really bound, since its port can differ from the one asked for when that was 0. The helpers
// format a URL, with brackets around an IPv6 host, and collect the machine's addresses for a
// listener bound to all of them.
std::string InUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string Url(const std::string& host, unsigned short port, const std::string& token) {
  return "http://" + InUrl(host) + ":" + std::to_string(port) + "/?token=" + token;
}

// The machine's own addresses of one family, loopback ones left out.
std::vector<std::string> OwnAddresses(bool v6) {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  // Nothing has been allocated on failure, so there is nothing to free; PageUrls copes with the
  // empty list.
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface entry may carry no address at all, so the null test must come before the family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != (v6 ? AF_INET6 : AF_INET)) continue;
    net::ip::address address;
    if (v6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      net::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                bytes.begin());
      net::ip::address_v6 a6(bytes, in6->sin6_scope_id);
      if (a6.is_link_local()) continue;  // needs a zone a browser's address cannot carry
      address = a6;
    } else {
      auto* in4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      // The socket structure holds network byte order, while address_v4 takes the number in host
      // order.
      address = net::ip::address_v4(ntohl(in4->sin_addr.s_addr));
    }
    if (!address.is_loopback()) found.push_back(address.to_string());
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool CheckNodePaths(const std::vector<std::string>& paths, std::string* error) {
  namespace fs = std::filesystem;
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // fs::status follows symbolic links, so a link to a socket passes too. The first path that
    // fails ends the check.
    if (fs::is_directory(st) || fs::is_socket(st)) continue;
    *error = fs::exists(st) ? path + " is neither a socket nor a directory"
                            : "no such socket or directory: " + path;
    return false;
  }
  return true;
}

bool OpenListener(tcp::acceptor& acceptor, const std::string& host, int port, bool any_address,
                  std::string* error) {
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  // A literal address needs no resolver; a failure here only means that the host is tried as a
  // name.
  auto address = net::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(acceptor.get_executor());
    for (const auto& entry : resolver.resolve(host, std::to_string(port), ec)) {
      endpoints.push_back(entry.endpoint());
    }
    if (ec || endpoints.empty()) {
      *error = host + " is neither an address nor a name of one" +
               (ec ? " (" + ec.message() + ")" : std::string());
      return false;
    }
  }
  // Every address is checked before one is opened: a name with both a loopback and an outside
  // address is refused as a whole, whichever comes first.
  for (const tcp::endpoint& e : endpoints) {
    if (!e.address().is_loopback() && !any_address) {
      *error = host +
               (host == e.address().to_string() ? "" : " (" + e.address().to_string() + ")") +
               " is not a loopback address; give --any-address to listen there";
      return false;
    }
  }
  for (const tcp::endpoint& e : endpoints) {
    ec.clear();
    // A failed attempt can leave the acceptor open, and opening it again would then fail, so it is
    // closed before the next address.
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(e.protocol(), ec);
    // Must come before bind to have an effect; it lets a restarted server take its port again
    // while old connections linger.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(e, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    // The first success ends the search, so a name with several addresses is served on just one.
    // If all fail, the error keeps the last one's message.
    if (!ec) return true;
    *error = host + " port " + std::to_string(port) + ": " + ec.message();
  }
  return false;
}

std::vector<std::string> PageUrls(const std::string& host, const tcp::endpoint& bound,
                                  const std::string& token) {
  const unsigned short port = bound.port();
  boost::system::error_code ec;
  auto given = net::ip::make_address(host, ec);
  if (ec) return {Url(host, port, token)};  // the name given
  if (!given.is_unspecified()) return {Url(bound.address().to_string(), port, token)};
  std::vector<std::string> urls;
  std::string name = net::ip::host_name(ec);
  if (!ec && !name.empty()) urls.push_back(Url(name, port, token));
  for (const std::string& a : OwnAddresses(given.is_v6())) urls.push_back(Url(a, port, token));
  // With neither a machine name nor an address found, the unspecified address itself is given, so
  // the list is never empty.
  if (urls.empty()) urls.push_back(Url(bound.address().to_string(), port, token));
  return urls;
}

}  // namespace qx::monitor
