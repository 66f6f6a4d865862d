// A test-only host for browser tests: the program's own set-up (the one
// function the program runs, so every service, plugin and command of it) on
// the headless shell, with the embedded pages served on a loopback HTTP
// origin and the page bridge carried over that origin, so that a browser
// loads the real pages against the real native side.
//
// Its updater has no address: the pages' update checks answer "the updater
// has no endpoint configured" and never leave the machine.
//
// With --placeholder it serves the placeholder page that checks the bridge
// instead of the embedded interface.
//
// Prints one line, "<origin> <key>", then serves until its standard input
// closes. The key is random per run; without it nothing but the pages is
// answered.
//
//   GET  /__zelto/bridge.js?key=K&label=L&origin=O   the page's bridge, to be
//        run in the top frame before the page's own scripts (an init script)
//   POST /__zelto/invoke?label=L&origin=O[&stream=S] one bridge message;
//        answers [ok, value], or 202 with the answer sent on event stream S
//   GET  /__zelto/events?key=K&label=L               the events of window L, a
//        streamed body of frames "<byte length>\n[[<bridge function>, <arguments>...], ...]",
//        the stream's number S in the header X-Zelto-Stream
//   GET  anything else                               the embedded pages, as the
//        program's window gets them (fallbacks, content type, policy)
//
// The caller of each call is the window label L and the page origin O the
// test names (O defaults to the application's own origin), and the access
// check applies as in the program.
//
// With ZELTO_TEST_SAVE_DIR set, a save dialog chooses the file of that folder
// named as the page's default path names it (a test then reads what the page
// wrote there); otherwise every file dialog is cancelled.
//
// The local widget server listens on a port the system picks, not the
// program's fixed one, which another test may hold; the pages learn it from
// the links the native side resolves. ZELTO_TEST_WIDGET_PORT names another
// port (0: the system picks, as without it); the fixed one (38521) leaves the
// program's own set-up as it is, for a test that compares the two.

#include "app_context/app.hpp"
#include "app_context/generated_context.hpp"
#include "app/program_start.hpp"
#include "app/ui_assets.hpp"
#include "app_context/command_dispatch.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/headless_shell.hpp"
#include "widget_server/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace zelto;

// Carries the page bridge's messages over plain HTTP: posting a message is a
// POST, and the host's deliveries arrive on a streamed response opened before
// the first call goes out, the answers among them as in the window. Each
// frame "<byte length>\n[[<bridge function>, <its arguments>...], ...]" is
// what the window evaluates as one script (an empty frame "0\n" now and
// then), read as bytes and decoded and parsed once: an event stream's own
// line parsing of a large delivery costs the page far more than the parse.
// Its calls run in order in one task, each catching what its listeners
// throw. The page's handling of every delivery is counted in
// window.__ZELTO_DELIVERIES__ ({count, ms, bytes, chunks}) for the browser
// tests' figures.
constexpr const char* kTransport = R"JS(
(function () {
  "use strict";
  if (window.top !== window || window.__ZELTO__) return;
  var caller = "?label=" + encodeURIComponent(LABEL) + "&origin=" + encodeURIComponent(ORIGIN);
  var send = window.fetch.bind(window);
  var now = performance.now.bind(performance);
  var parse = JSON.parse;
  var decoder = new TextDecoder();
  var opened;
  var ready = new Promise(function (resolve) { opened = resolve; });
  var delivered = { count: 0, ms: 0, bytes: 0, chunks: 0 };
  Object.defineProperty(window, "__ZELTO_DELIVERIES__", { value: delivered });
  function deliver(bytes) {
    var start = now();
    var calls = [];
    try { calls = parse(decoder.decode(bytes)); } catch (e) { console.error(e); }
    for (var i = 0; i < calls.length; i++) {
      try {
        window.__ZELTO_IPC__[calls[i][0]].apply(null, calls[i].slice(1));
      } catch (e) { console.error(e); }
    }
    delivered.ms += now() - start;
    delivered.count += calls.length;
    delivered.bytes += bytes.length;
  }
  var head = "";
  var body = null;
  var filled = 0;
  function take(chunk) {
    var at = 0;
    while (at < chunk.length) {
      if (body === null) {
        var c = chunk[at++];
        if (c !== 10) { head += String.fromCharCode(c); continue; }
        var length = Number(head);
        head = "";
        if (length > 0) { body = new Uint8Array(length); filled = 0; }
        continue;
      }
      var part = Math.min(body.length - filled, chunk.length - at);
      body.set(chunk.subarray(at, at + part), filled);
      filled += part;
      at += part;
      if (filled === body.length) {
        var whole = body;
        body = null;
        deliver(whole);
      }
    }
  }
  send("/__zelto/events" + caller + "&key=" + encodeURIComponent(KEY), { cache: "no-store" }).then(function (r) {
    if (!r.ok || !r.body) return;
    caller += "&stream=" + encodeURIComponent(r.headers.get("X-Zelto-Stream") || "");
    opened();
    var reader = r.body.getReader();
    function pump() {
      return reader.read().then(function (step) {
        if (step.done) return;
        delivered.chunks++;
        take(step.value);
        return pump();
      });
    }
    return pump();
  }).catch(function (e) { console.error(e); });
  function settle(id, ok, value) { window.__ZELTO_IPC__.settle(id, ok, value); }
  function post(text) {
    var id = JSON.parse(text).id;
    ready.then(function () {
      return send("/__zelto/invoke" + caller, { method: "POST", body: text, headers: { "Content-Type": "text/plain" } });
    }).then(function (r) {
      // Accepted: the answer comes on the event stream.
      if (r.status === 202) return;
      return r.json().then(function (a) { settle(id, a[0], a[1]); });
    }).catch(function (e) { settle(id, false, String(e)); });
  }
  var handlers = {};
  handlers[CHANNEL] = { postMessage: post };
  window.webkit = { messageHandlers: handlers };
})();
)JS";

std::string quote(const std::string& text) { return shell::to_json_text(json(text)); }

std::string random_key() { return random_hex_id(16); }

// The event streams open per window label. The page events of the shell
// are gathered for shell::kScriptGatherMs and go to each page as one frame,
// in order, as the program's window gathers them into one script: the page
// handles a burst in one task and draws once. A command's answer does not
// wait: it goes at once, in one frame after the events gathered before it.
// A stream gets the events delivered after it opened, none gathered for the
// page before it.
class Streams {
 public:
  struct Stream {
    std::uint64_t id = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    std::string gathered;  // the calls of the frame to come, comma-separated
  };

  Streams() : gatherer_([this] { gather(); }) {}
  ~Streams() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    gatherer_.join();
  }

  std::shared_ptr<Stream> open(const std::string& label) {
    auto stream = std::make_shared<Stream>();
    std::lock_guard lock(mutex_);
    stream->id = ++last_id_;
    streams_.emplace(label, stream);
    return stream;
  }
  void close(const std::string& label, const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    for (auto [it, end] = streams_.equal_range(label); it != end; ++it)
      if (it->second == stream) return void(streams_.erase(it));
  }
  // A delivery is one of the shell's delivery scripts, a call of the page
  // bridge's dispatch or dispatchPieces whose arguments are JSON text
  // already: they become the call's array as they stand, after the name.
  void deliver(const std::string& label, const std::string& script) {
    static const std::string probe = shell::dispatch_script("", "null");
    static const std::string prefix = probe.substr(0, probe.rfind('.', probe.find('(')) + 1);
    static const std::string suffix = ");";
    if (script.size() < prefix.size() + suffix.size() || script.compare(0, prefix.size(), prefix) != 0 ||
        script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0)
      return;
    const auto open = script.find('(', prefix.size());
    const std::string name = script.substr(prefix.size(), open == std::string::npos ? 0 : open - prefix.size());
    if (name != "dispatch" && name != "dispatchPieces") return;
    const std::size_t inner = script.size() - (open + 1) - suffix.size();
    std::string call = "[\"" + name + "\",";
    call.append(script, open + 1, inner);
    call += ']';
    std::lock_guard lock(mutex_);
    for (auto [it, end] = streams_.equal_range(label); it != end; ++it) gather_call(*it->second, call);
    // As the window's timer, armed by a delivery to any page.
    if (!armed_) {
      armed_ = true;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(shell::kScriptGatherMs);
      cv_.notify_all();
    }
  }
  // The answer to the call `id` of the page on stream `stream_id`: sent with
  // what was gathered before it, everything gathered going out now. False
  // when that stream is not open.
  bool answer(std::uint64_t stream_id, std::uint64_t id, bool ok, const std::string& body) {
    std::string call = "[\"settle\"," + std::to_string(id) + (ok ? ",true," : ",false,");
    call += ok ? body : quote(body);
    call += ']';
    std::lock_guard lock(mutex_);
    Stream* target = nullptr;
    for (auto& [label, stream] : streams_)
      if (stream->id == stream_id) target = stream.get();
    if (!target) return false;
    gather_call(*target, call);
    send_gathered();
    return true;
  }

 private:
  static void gather_call(Stream& stream, const std::string& call) {
    if (!stream.gathered.empty()) stream.gathered += ',';
    stream.gathered += call;
  }
  // Under mutex_.
  void send_gathered() {
    armed_ = false;
    for (auto& [label, stream] : streams_) {
      if (stream->gathered.empty()) continue;
      std::string frame = "[" + std::move(stream->gathered) + "]";
      stream->gathered.clear();
      frame.insert(0, std::to_string(frame.size()) + "\n");
      std::lock_guard stream_lock(stream->mutex);
      stream->queue.push_back(std::move(frame));
      stream->cv.notify_all();
    }
  }
  void gather() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      // An answer may have sent what was gathered, and a delivery armed the
      // timer again, while this waited.
      cv_.wait_until(lock, deadline_);
      if (armed_ && std::chrono::steady_clock::now() >= deadline_) send_gathered();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::string, std::shared_ptr<Stream>> streams_;
  std::uint64_t last_id_ = 0;
  bool armed_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread gatherer_;
};

struct Host {
  shell::HeadlessShell* shell = nullptr;
  std::shared_ptr<const shell::AssetSource> assets;
  std::string policy;
  std::string origin;
  std::string key;
  Streams streams;
};

std::string param(const boost::urls::url_view& url, const char* name, std::string fallback = {}) {
  auto it = url.params().find(name);
  return it == url.params().end() ? fallback : std::string((*it).value);
}

http::response<http::string_body> text_answer(http::status status, std::string body,
                                              std::string type = "text/plain") {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

http::response<http::string_body> invoke(Host& host, const boost::urls::url_view& url,
                                         const http::request<http::string_body>& req) {
  // Only pages of this origin post calls.
  if (auto from = req.find(http::field::origin); from != req.end() && from->value() != host.origin)
    return text_answer(http::status::forbidden, "foreign origin");
  auto message = shell::parse_bridge_message(req.body());
  if (!message.ok()) return text_answer(http::status::bad_request, message.error());
  if (message->key != host.key) return text_answer(http::status::forbidden, "wrong key");
  const std::string label = param(url, "label", "main");
  const std::string origin = param(url, "origin", shell::kAppOrigin);
  shell::Caller caller{label, origin, origin + "/index.html", origin == shell::kAppOrigin};
  const std::uint64_t id = message->id;
  auto answer = host.shell->invoke_message(std::move(caller), std::move(*message)).get();
  // A page's answer goes on its event stream, after the events gathered
  // before it, as the window sends it; a caller without one gets it here.
  std::uint64_t stream = 0;
  const std::string stream_param = param(url, "stream");
  std::from_chars(stream_param.data(), stream_param.data() + stream_param.size(), stream);
  if (stream != 0 && host.streams.answer(stream, id, answer.ok, answer.body))
    return text_answer(http::status::accepted, "");
  const std::string body = "[" + std::string(answer.ok ? "true," + answer.body : "false," + quote(answer.body)) + "]";
  return text_answer(http::status::ok, body, "application/json");
}

void stream_events(Host& host, tcp::socket& socket, const std::string& label) {
  auto stream = host.streams.open(label);
  // Open before the head goes out: a page that saw the stream open gets
  // every delivery after it. The page names its stream in its calls, whose
  // answers come on it.
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                    "X-Zelto-Stream: " + std::to_string(stream->id) + "\r\nConnection: close\r\n\r\n0\n";
  beast::error_code ec;
  for (;;) {
    asio::write(socket, asio::buffer(out), ec);
    if (ec) break;
    std::unique_lock lock(stream->mutex);
    // An empty frame now and then finds a stream whose page went away.
    if (!stream->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !stream->queue.empty(); })) {
      out = "0\n";
      continue;
    }
    out.clear();
    while (!stream->queue.empty()) {
      out += stream->queue.front();
      stream->queue.pop_front();
    }
  }
  host.streams.close(label, stream);
}

void serve_connection(Host& host, tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // Pages post whole runtime states through the bridge; they run to
    // megabytes with a long round.
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{64} << 20);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    http::request<http::string_body> req = parser.release();
    const std::string target(req.target());
    auto url = boost::urls::parse_origin_form(target);
    if (!url) return;
    const std::string path = url->path();
    http::response<http::string_body> res;
    if (path == "/__zelto/events" && req.method() == http::verb::get) {
      if (param(*url, "key") != host.key) {
        res = text_answer(http::status::forbidden, "wrong key");
      } else {
        stream_events(host, socket, param(*url, "label", "main"));
        return;
      }
    } else if (path == "/__zelto/bridge.js" && req.method() == http::verb::get) {
      if (param(*url, "key") != host.key) {
        res = text_answer(http::status::forbidden, "wrong key");
      } else {
        const std::string label = param(*url, "label", "main");
        std::string script = kTransport;
        auto replace = [&](std::string_view name, const std::string& value) {
          for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
            script.replace(at, name.size(), value);
        };
        replace("CHANNEL", quote(shell::kBridgeChannel));
        replace("KEY", quote(host.key));
        replace("ORIGIN", quote(param(*url, "origin", shell::kAppOrigin)));
        replace("LABEL", quote(label));
        res = text_answer(http::status::ok, script + shell::bridge_script(label, host.key), "text/javascript");
      }
    } else if (path == "/__zelto/invoke" && req.method() == http::verb::post) {
      res = invoke(host, *url, req);
    } else if (req.method() == http::verb::get) {
      auto asset = shell::serve_asset(*host.assets, target, host.policy);
      if (!asset) {
        res = text_answer(http::status::not_found, "not found");
      } else {
        res = text_answer(http::status::ok, std::move(asset->body), asset->mime);
        if (asset->content_security_policy)
          res.set("Content-Security-Policy", *asset->content_security_policy);
      }
    } else {
      res = text_answer(http::status::method_not_allowed, "method not allowed");
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool placeholder = argc > 1 && std::string(argv[1]) == "--placeholder";
  app::ContextSources sources;
  sources.assets =
      std::make_shared<shell::EmbeddedAssets>(placeholder ? app::placeholder_asset_table() : app::ui_asset_table());
  auto built = app::build_on_large_stack([&] { return app::build_generated_context(sources); });
  if (!built.ok() || !built->ok()) {
    std::cerr << "test origin: no application context\n";
    return 101;
  }
  app::GeneratedContext context = std::move(**built);

  // The pages check for updates as they start: the origin's updater has no
  // address, so such a check answers at once and no test reaches the
  // vendor's host. Nor does the origin ever install one.
  context.config.plugins["updater"]["endpoints"] = json::array();

  Runtime runtime;
  shell::HeadlessShell shell;
  if (const char* folder = std::getenv("ZELTO_TEST_SAVE_DIR")) {
    shell.set_file_dialog_hook([dir = std::filesystem::path(folder)](const shell::FileDialogRequest& r) -> shell::FileDialogAnswer {
      if (r.kind != shell::FileDialogRequest::Kind::save) return std::nullopt;
      const std::string name = std::filesystem::path(r.default_path).filename().string();
      return std::vector<std::string>{(dir / (name.empty() ? "saved" : name)).string()};
    });
  }
  // The program's own set-up, every service, plugin and command of it.
  app::ProgramSetUp setup = app::set_up_program(shell, runtime, context, {});
  {
    const char* asked = std::getenv("ZELTO_TEST_WIDGET_PORT");
    const auto port = static_cast<std::uint16_t>(asked && *asked ? std::strtoul(asked, nullptr, 10) : 0);
    // The program's own port is the program's own set-up, with nothing added.
    if (port != widget::kWidgetServerPort) {
      auto settings = std::make_shared<widget::LocalWidgetServerSettings>();
      settings->port = port;
      setup.app->services().add<widget::LocalWidgetServerSettings>(settings);
    }
  }

  Host host;
  host.shell = &shell;
  host.assets = context.assets;
  host.policy = context.config.content_security_policy;
  host.key = random_key();
  shell.set_page_sink([&host](const std::string& label, const std::string& script) {
    host.streams.deliver(label, script);
  });
  // The pages get what is emitted; a long run keeps none of it (a round's
  // states are megabytes each, many a second).
  shell.set_event_sink([](const std::string&, const std::string&, const json&) {});
  shell.set_event_text_sink([](const std::string&, const JsonPieces&) {});

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  host.origin = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());

  setup.config.single_instance = false;
  shell.start(std::move(setup.config), std::move(setup.handlers));

  std::thread([&] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      std::thread(serve_connection, std::ref(host), std::move(socket)).detach();
    }
  }).detach();

  std::cout << host.origin << ' ' << host.key << std::endl;
  // Serves until the test closes the pipe.
  std::string line;
  while (std::getline(std::cin, line)) {
  }

  shell.request_exit(0);
  (void)shell.join();
  runtime.shutdown();
  std::fflush(nullptr);
  // Connection threads may still be blocked on their sockets.
  std::_Exit(0);
}
