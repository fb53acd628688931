// qxmonitor serve: the live nodes' screens on a web page.
//
// Listens on --listen (kDefaultHost:kDefaultPort; an address that is not a
// loopback one only with --any-address) and prints the page's address with
// a token of 128 bits from the kernel's random source.  Every request must
// carry it (?token=...): without it, or with another, the answer is 403.
//
//   GET /?token=T     the page (one HTML document; nothing else is loaded)
//   GET /ws?token=T   a WebSocket with JSON messages:
//     to the page:  {"t":"hello","keys":false}
//                   {"t":"node","id":"node1","state":{...} | null,
//                    "cursor":[col,row],"rows":{"1":[text,attrs],...}}
//                   (a row's 80 glyphs in UTF-8 and its 80 attributes as
//                   160 hex digits; the first message of a node has every
//                   row, later ones the rows that changed)
//                   {"t":"gone","id":"node1"}
//     from it:      {"t":"keys","id":"node1","data":"..."}  terminal bytes,
//                   taken only when serve was started with --allow-keys
//
// The nodes are the sockets named, reconnected when a door starts again,
// or every socket in a directory, looked for once a second.
#pragma once

#include <string>
#include <utility>  // first: Boost 1.74's Asio uses std::exchange without it
#include <vector>

namespace qx::monitor {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 8437;

struct ServeOptions {
  std::vector<std::string> sockets;  // or one directory
  std::string host = kDefaultHost;
  int port = kDefaultPort;  // 0: any free port (the printed address says which)
  bool any_address = false;
  bool allow_keys = false;
};

int Serve(const ServeOptions& options);

// The page, built in.
const std::string& PageHtml();

}  // namespace qx::monitor
