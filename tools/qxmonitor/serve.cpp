// qxmonitor serve; see serve.h.  One thread runs everything on one
// io_context: the HTTP and WebSocket side is Boost.Beast's, the nodes are
// Unix stream sockets read with Boost.Asio.
#include "qxmonitor/serve.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "platform/posix/monitor/monitor_protocol.h"
#include "qxmonitor/listen.h"
#include "qxmonitor/node_client.h"

namespace qx::monitor {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Local = net::local::stream_protocol;
using Json = nlohmann::json;

// The message being written counts too, as it stays in Viewer::out_ until its write ends.
constexpr size_t kViewerBacklog = 512;  // messages a page may be behind before it is dropped
// Counted in UTF-8 bytes after JSON decoding. Longer text is ignored whole, not cut, so no escape
// sequence goes out in half.
constexpr size_t kMaxKeyText = 1024;

// Makes 32 lower-case hex digits from 16 random bytes, high digit first: 0xa7 becomes "a7". Such
// digits need no escaping in a URL, which lets SplitTarget() compare the raw text.
std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom() may be interrupted or return fewer bytes than asked, so the loop goes on from
  // where the last call stopped.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t.push_back(kHex[b >> 4]);
    t.push_back(kHex[b & 15]);
  }
  return t;
}

// Gathers the differences of all bytes instead of returning at the first, so the time taken does
// not tell how much of the token matched. Only a different length returns early.
bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The path of a request target and its token parameter.
void SplitTarget(std::string_view target, std::string* path, std::string* token) {
  // For "/ws?token=ab&x=1" the path is "/ws" and the token "ab". Without a question mark,
  // substr(0, npos) takes the whole target as path and the token stays empty.
  size_t q = target.find('?');
  *path = std::string(target.substr(0, q));
  token->clear();
  if (q == std::string_view::npos) return;
  std::string_view query = target.substr(q + 1);
  // Nothing is percent-decoded, and if token appears more than once the last one counts.
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (param.substr(0, 6) == "token=") *token = std::string(param.substr(6));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// Gives one row as the pair that rowHtml() reads: glyph i belongs to the two hex digits at 2 * i.
// The text may be longer than 80 bytes, since a glyph can take several in UTF-8.
Json RowJson(const Screen& s, int row) {
  static const char kHex[] = "0123456789abcdef";
  std::string text, attrs;
  for (int col = 1; col <= Screen::kCols; ++col) {
    const Cell& c = s.at(col, row);
    text += Cp437Glyph(c.ch);
    attrs.push_back(kHex[c.attr >> 4]);
    attrs.push_back(kHex[c.attr & 15]);
  }
  return Json::array({text, attrs});
}

bool RowEqual(const Screen& a, const Screen& b, int row) {
  for (int col = 1; col <= Screen::kCols; ++col) {
    if (!(a.at(col, row) == b.at(col, row))) return false;
  }
  return true;
}

class Hub;

// One door's monitor socket.
class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(net::io_context& io, Hub& hub, std::string id, std::string path)
      : hub_(hub), id_(std::move(id)), path_(std::move(path)), socket_(io) {}
  void Start();
  void SendKeys(std::string_view bytes);
  // The page's message: every row (full) or the rows changed since the
  // last message that was not full.
  std::string Message(bool full);
  const std::string& id() const { return id_; }
  const std::string& path() const { return path_; }
  bool has_screen() const { return view_.has_screen(); }

 private:
  void Read();
  void Write();
  void Gone(bool spoke_badly = false);
  Hub& hub_;
  std::string id_, path_;
  Local::socket socket_;
  NodeView view_;
  // The screen as of the last message that was not full; Message() compares with it to find
  // changed rows.
  Screen sent_;
  bool sent_any_ = false;
  std::array<char, 16384> buffer_;
  // Frames waiting for the socket; the front one is being written and must stay until its write
  // ends.
  std::deque<std::string> out_;
  bool gone_ = false;
};

// One page's WebSocket.
class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(tcp::socket socket, Hub& hub) : ws_(std::move(socket)), hub_(hub) {}
  void Accept(http::request<http::string_body> request);
  void Send(std::shared_ptr<const std::string> message);

 private:
  void Read();
  void Write();
  void Drop();
  websocket::stream<beast::tcp_stream> ws_;
  Hub& hub_;
  http::request<http::string_body> upgrade_;  // kept while the accept runs
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> out_;
  bool open_ = false, dropped_ = false;
};

// Joins the nodes to the pages: nodes report changes and their end here, viewers join, leave and
// pass keys. All calls come from handlers on the one io_context thread, so the maps need no lock.
// It keeps a reference to the options, which must outlive it.
class Hub {
 public:
  Hub(net::io_context& io, const ServeOptions& o) : io_(io), options_(o), timer_(io) {}
  void Start() { Scan(); }
  void Changed(Node& n) { Broadcast(n.Message(false)); }
  void Gone(Node& n, bool spoke_badly) {
    auto it = nodes_.find(n.id());
    if (it == nodes_.end() || it->second.get() != &n) return;
    if (spoke_badly) not_nodes_[n.path()] = InodeOf(n.path());
    // This releases the map's hold on the node. n can still be used below because the handler that
    // called Node::Gone() holds a shared_ptr to it.
    nodes_.erase(it);
    // Sent even for a node that never had a screen, such as one whose connect failed; the page
    // ignores an id it does not know.
    Broadcast(Json{{"t", "gone"}, {"id", n.id()}}.dump());
  }
  void Join(const std::shared_ptr<Viewer>& v) {
    viewers_.insert(v);
    v->Send(std::make_shared<const std::string>(
        Json{{"t", "hello"}, {"keys", options_.allow_keys}}.dump()));
    for (auto& [id, n] : nodes_) {
      // A node without a screen yet is left out; its first Changed() will bring every row.
      if (n->has_screen()) v->Send(std::make_shared<const std::string>(n->Message(true)));
    }
  }
  void Leave(const std::shared_ptr<Viewer>& v) { viewers_.erase(v); }
  void Keys(const std::string& id, std::string_view data) {
    if (!options_.allow_keys) return;
    auto it = nodes_.find(id);
    if (it != nodes_.end()) it->second->SendKeys(data);
  }

 private:
  void Broadcast(std::string text) {
    auto message = std::make_shared<const std::string>(std::move(text));
    // Goes over a copy, because Send() may drop a slow viewer, and Leave() then erases it from
    // viewers_ during the loop.
    for (const auto& v : std::set<std::shared_ptr<Viewer>>(viewers_)) v->Send(message);
  }
  // The sockets to watch: those named, or every socket in the directory.
  std::vector<std::string> Sockets() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A single directory is read anew at each scan, so sockets made later are found. Several paths
    // are taken as sockets without this test.
    if (options_.sockets.size() == 1 && fs::is_directory(options_.sockets[0], ec)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(options_.sockets[0], ec)) {
        if (e.is_socket(ec)) found.push_back(e.path().string());
      }
      return found;
    }
    return options_.sockets;
  }
  // The inode tells a socket made anew at the same path from the one that was refused, so a door
  // that replaces it is tried again.
  static ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  void Scan() {
    for (const std::string& path : Sockets()) {
      std::string id = std::filesystem::path(path).filename().string();
      // The id is the file name alone. A node already connected or connecting is passed over; one
      // that ended has left the map, and so is connected again by a later scan.
      if (nodes_.count(id)) continue;
      // A socket of some other program is not asked again while it stays.
      if (auto no = not_nodes_.find(path); no != not_nodes_.end() && no->second == InodeOf(path)) {
        continue;
      }
      auto n = std::make_shared<Node>(io_, *this, id, path);
      nodes_[id] = n;
      n->Start();
    }
    // Set after the scan is done, so scans never overlap.
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec) Scan();
    });
  }

  net::io_context& io_;
  const ServeOptions& options_;
  net::steady_timer timer_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::set<std::shared_ptr<Viewer>> viewers_;
  std::map<std::string, ino_t> not_nodes_;  // sockets that did not speak the protocol
};

// The handler's shared_ptr keeps the node alive while the operation runs; the same holds for the
// reads and writes below.
void Node::Start() {
  socket_.async_connect(Local::endpoint(path_), [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->Gone();
    self->Read();
  });
}

void Node::Read() {
  socket_.async_read_some(net::buffer(buffer_),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->Gone();
                            // Bytes that break the protocol put the path in not_nodes_, whereas a
                            // plain read error or end of stream lets the next scan try again.
                            if (!self->view_.Feed(std::string_view(self->buffer_.data(), n)))
                              return self->Gone(true);
                            if (self->view_.has_screen()) self->hub_.Changed(*self);
                            self->Read();
                          });
}

void Node::Gone(bool spoke_badly) {
  // Closing the socket ends a pending read or write with an error, and its handler comes here
  // again; only the first call reports to the hub.
  if (gone_) return;
  gone_ = true;
  beast::error_code ignored;
  socket_.close(ignored);
  hub_.Gone(*this, spoke_badly);
}

void Node::SendKeys(std::string_view bytes) {
  // Keys are discarded once 65 frames wait, so a door that does not read cannot make the queue
  // grow without end.
  if (gone_ || out_.size() > 64) return;
  out_.push_back(EncodeFrame('K', bytes));
  // A size of 1 means no write was running. Otherwise the handler in Write() takes the next frame,
  // which keeps writes from mixing.
  if (out_.size() == 1) Write();
}

void Node::Write() {
  net::async_write(socket_, net::buffer(out_.front()),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (ec) return self->Gone();
                     self->out_.pop_front();
                     if (!self->out_.empty()) self->Write();
                   });
}

std::string Node::Message(bool full) {
  const Screen& s = view_.screen();
  Json rows = Json::object();
  for (int row = 1; row <= Screen::kRows; ++row) {
    if (full || !sent_any_ || !RowEqual(sent_, s, row)) rows[std::to_string(row)] = RowJson(s, row);
  }
  // A full message goes to one new page only. Moving sent_ on for it would make the other pages
  // miss the rows changed since their last message.
  if (!full) {
    sent_ = s;
    sent_any_ = true;
  }
  // Text that does not parse gives null instead of an exception, and the page then shows an empty
  // title.
  Json state = Json::parse(view_.state_json(), nullptr, false);
  if (state.is_discarded()) state = nullptr;
  // The JSON library reads a pair that starts with a string as a member, while the cursor's two
  // numbers become an array.
  return Json{{"t", "node"},
              {"id", id_},
              {"state", state},
              {"cursor", {s.cursor_col(), s.cursor_row()}},
              {"rows", rows}}
      .dump();
}

void Viewer::Accept(http::request<http::string_body> request) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  upgrade_ = std::move(request);
  ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    // Must come before Join(), whose Send() calls do nothing while open_ is false.
    self->open_ = true;
    self->hub_.Join(self);
    self->Read();
  });
}

void Viewer::Read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->Drop();
    Json j = Json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
    // async_read appends to the buffer, so the message must be removed before the next read.
    self->in_.consume(self->in_.size());
    if (j.is_object() && j.value("t", "") == "keys" && j["id"].is_string() &&
        j["data"].is_string()) {
      std::string data = j["data"].get<std::string>();
      if (data.size() <= kMaxKeyText) self->hub_.Keys(j["id"].get<std::string>(), data);
    }
    self->Read();
  });
}

// Messages are shared between viewers, not copied. Only one write may run on a WebSocket stream at
// a time, so a new one starts only if the queue was empty.
void Viewer::Send(std::shared_ptr<const std::string> message) {
  if (!open_ || dropped_) return;
  if (out_.size() >= kViewerBacklog) return Drop();  // a page that does not keep up
  out_.push_back(std::move(message));
  if (out_.size() == 1) Write();
}

void Viewer::Write() {
  ws_.text(true);
  ws_.async_write(net::buffer(*out_.front()),
                  [self = shared_from_this()](beast::error_code ec, size_t) {
                    if (ec) return self->Drop();
                    self->out_.pop_front();
                    if (!self->out_.empty()) self->Write();
                  });
}

// Closes the TCP socket without a WebSocket close handshake; the page sees the connection end and
// shows "(disconnected)". Pending operations then fail and come back here, where dropped_ stops
// them.
void Viewer::Drop() {
  if (dropped_) return;
  dropped_ = true;
  hub_.Leave(shared_from_this());
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

// One HTTP connection: the page, the WebSocket upgrade, or a refusal.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Hub& hub, const std::string& token)
      : stream_(std::move(socket)), hub_(hub), token_(token) {}
  void Read() {
    // The parser needs a fresh message for each request on a kept connection, while buffer_ stays
    // because it may already hold the start of the next.
    request_ = {};
    // The limit covers the answer's write as well, since it is set again only at the next Read().
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return;
                       self->Handle();
                     });
  }

 private:
  void Handle() {
    std::string path, token;
    SplitTarget(std::string_view(request_.target().data(), request_.target().size()), &path,
                &token);
    // Checked before path and method, so a request without the token gets 403 whatever it asks
    // for.
    if (!SameToken(token, token_)) return Answer(http::status::forbidden, "text/plain", "403\n");
    if (path == "/ws" && websocket::is_upgrade(request_)) {
      // The HTTP time limit must not follow the socket into the WebSocket, which has timeouts of
      // its own from Viewer::Accept().
      stream_.expires_never();
      auto viewer = std::make_shared<Viewer>(stream_.release_socket(), hub_);
      viewer->Accept(std::move(request_));
      return;
    }
    if (request_.method() != http::verb::get) {
      return Answer(http::status::method_not_allowed, "text/plain", "405\n");
    }
    if (path == "/") return Answer(http::status::ok, "text/html; charset=utf-8", PageHtml());
    Answer(http::status::not_found, "text/plain", "404\n");
  }
  void Answer(http::status status, const char* type, const std::string& body) {
    // Shared with the handler, because the response must exist until the asynchronous write has
    // finished.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("Referrer-Policy", "no-referrer");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(request_.keep_alive());
    response->body() = body;
    // Sets the content length from the body, so it has to follow the body.
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        if (ec || !response->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->Read();
                      });
  }

  beast::tcp_stream stream_;
  Hub& hub_;
  const std::string& token_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

// Waits for one connection and, from its handler, for the next. The references must stay valid
// while the io_context runs; they are locals of Serve().
void AcceptLoop(tcp::acceptor& acceptor, Hub& hub, const std::string& token) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<HttpSession>(std::move(socket), hub, token)->Read();
    AcceptLoop(acceptor, hub, token);
  });
}

}  // namespace

int Serve(const ServeOptions& options) {
  std::string error;
  net::io_context io;
  tcp::acceptor acceptor(io);
  if (!CheckNodePaths(options.sockets, &error) ||
      !OpenListener(acceptor, options.host, options.port, options.any_address, &error)) {
    std::fprintf(stderr, "qxmonitor serve: %s\n", error.c_str());
    return 1;
  }
  std::string token = NewToken();
  Hub hub(io, options);
  hub.Start();
  AcceptLoop(acceptor, hub, token);
  // Asks the open acceptor for its endpoint, so that with port 0 the address printed has the port
  // really given.
  for (const std::string& url : PageUrls(options.host, acceptor.local_endpoint(), token)) {
    std::printf("%s\n", url.c_str());
  }
  // Output to a pipe or file is buffered, and run() blocks until a signal, so without this the
  // address could stay unseen.
  std::fflush(stdout);
  net::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](beast::error_code, int) { io.stop(); });
  io.run();
  return 0;
}

}  // namespace qx::monitor
