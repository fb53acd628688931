// qxmonitor: the sysop's live view of the nodes that publish their local
// screen (QUENDRIX_MONITOR).
//   qxmonitor attach SOCKET                 one node on this terminal
//   qxmonitor serve [options] SOCKET...|DIR  every node on a web page
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "qxmonitor/attach.h"
#include "qxmonitor/serve.h"
#include "tool_main.h"

namespace {

// Parses the command line and hands over to one of two modes: attach follows a single node on this
// terminal, serve shows nodes on a web page. The parser fills local variables that are then passed
// on, the socket path to Attach and the options struct to Serve. For serve, the --listen text is
// first split into the struct's host and port. The exit code is what the chosen mode returns, or 1
// for a usage error.
int Main(int argc, char** argv) {
  using namespace qx::monitor;
  CLI::App app{
      "The live local screens of QUENDRIX nodes.\n"
      "Exit codes: 0 detached, the door ended or stopped by a signal; 1 an error.",
      "qxmonitor"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qxmonitor ") + qx::kToolVersion);

  std::string socket;
  CLI::App* attach = app.add_subcommand(
      "attach", "Show a node's screen on this terminal and type for it (Ctrl-] detaches)");
  attach->add_option("SOCKET", socket, "the node's QUENDRIX_MONITOR socket")->required();

  ServeOptions serve_options;
  // Set before the option is declared, because capture_default_str takes the value at that moment
  // for the help text.
  std::string listen = std::string(kDefaultHost) + ":" + std::to_string(kDefaultPort);
  CLI::App* serve = app.add_subcommand("serve", "Show the nodes' screens on a web page");
  serve->add_option("SOCKET", serve_options.sockets, "the nodes' sockets, or one directory of them")
      ->required();
  serve->add_option("--listen", listen, "ADDRESS[:PORT] to listen on")->capture_default_str();
  serve->add_flag("--any-address", serve_options.any_address,
                  "allow an address that is not a loopback one");
  serve->add_flag("--allow-keys", serve_options.allow_keys,
                  "let the page type for the nodes (read-only without)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);  // --help is 0; every usage error is an error: 1
    return code == 0 ? 0 : 1;
  }
  // Exactly one subcommand is required, so getting past this line means serve.
  if (*attach) return Attach(socket);

  // ADDRESS[:PORT]; an IPv6 address in brackets when a port follows.
  std::string host = listen, port;
  // In [::1]:8080 the bracket closes at index 4, which gives host ::1 and, from index 6 on, port
  // 8080.
  if (!listen.empty() && listen[0] == '[') {
    size_t close = listen.find(']');
    host = listen.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < listen.size() && listen[close + 1] == ':') {
      port = listen.substr(close + 2);
    }
  } else if (size_t colon = listen.rfind(':');
             colon != std::string::npos && listen.find(':') == colon) {
    // Reached only with a single colon: localhost:8080 is split, while a bare ::1 has two colons
    // and stays whole as the host.
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  serve_options.host = host;
  if (!port.empty()) {
    try {
      size_t used = 0;
      serve_options.port = std::stoi(port, &used);
      // stoi stops at the first non-digit, so 80x gives used 2 against a size of 3 and is refused.
      // The throw shares one message with stoi's own exceptions.
      if (used != port.size() || serve_options.port < 0 || serve_options.port > 65535) throw 0;
    } catch (...) {
      std::fprintf(stderr, "qxmonitor serve: bad port \"%s\"\n", port.c_str());
      return 1;
    }
  }
  return Serve(serve_options);
}

}  // namespace

int main(int argc, char** argv) {
  return qx::GuardedMain("qxmonitor", 1, [&] { return Main(argc, argv); });
}
