// A remote widget page in headless Chromium, loaded through the local
// widget server as a streaming program's browser source loads it: the page,
// its script and its style come from a loopback fake origin by way of the
// page proxy, and the script opens the realtime link on the same server and
// opens the first sealed frame with WebCrypto.
#include "net_fixture.hpp"
#include "node_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zelto::widget::nettest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";

std::string content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Serves the files of page/ under /w/, with the headers a hosted widget
// page typically carries and the proxy has to take off.
class FakeOrigin {
 public:
  explicit FakeOrigin(asio::any_io_executor executor)
      : acceptor_(std::make_shared<tcp::acceptor>(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0))),
        seen_(std::make_shared<Seen>()) {
    asio::co_spawn(executor, serve(acceptor_, seen_), asio::detached);
  }
  ~FakeOrigin() {
    asio::post(acceptor_->get_executor(), [a = acceptor_] { a->close(); });
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(seen_->mutex);
    return seen_->targets;
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> targets;
  };

  static asio::awaitable<void> answer(tcp::socket socket, std::shared_ptr<Seen> seen) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, kTuple);
    (void)n;
    if (ec) co_return;
    const std::string target(req.target());
    {
      std::lock_guard lock(seen->mutex);
      seen->targets.push_back(target);
    }
    const std::string path = target.substr(0, target.find('?'));
    bhttp::response<bhttp::string_body> res;
    res.version(11);
    res.keep_alive(false);
    const fs::path file = fs::path(ZELTO_BROWSER_PAGE_DIR) / path.substr(std::min<std::size_t>(3, path.size()));
    if (path.starts_with("/w/") && path.find("..") == std::string::npos && fs::is_regular_file(file)) {
      std::ifstream in(file, std::ios::binary);
      res.result(200);
      res.set(bhttp::field::content_type, content_type_of(file));
      res.set("X-Frame-Options", "DENY");
      res.set("Content-Security-Policy", "frame-ancestors 'none'");
      res.body().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      res.result(404);
      res.body() = "not found";
    }
    res.prepare_payload();
    auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
    (void)wec;
    (void)wn;
  }

  static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Seen> seen) {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(acceptor->get_executor(), answer(std::move(socket), seen), asio::detached);
    }
  }

  std::shared_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<Seen> seen_;
};

TEST(WidgetPageInChromium, RendersThroughTheProxyAndShowsTheFirstFrameOfItsRealtimeLink) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is not installed (scripts/setup installs it)";

  ServerFixture fx;
  fx.listen_as("user-1");
  fx.set_links({link_of("browser-link", WidgetKind::main, "tok-b")});
  fx.publish(Json{{"widgetToken", "tok-b"}, {"status", "running"}, {"totalDiamonds", 120}});
  FakeOrigin origin(fx.executor());
  fx.server()->set_proxy_target(origin.origin());

  const std::string url = "http://127.0.0.1:" + std::to_string(fx.port()) + "/w/index.html?code=browser-link";
  const std::string screenshot = (fs::temp_directory_path() / "zelto-widget-browser.png").string();
  const auto run = browsertest::run_node(ZELTO_BROWSER_SCRIPT, {url, screenshot});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  // The result is the one line of JSON the script prints last.
  const auto at = run.output.find("{\"status\"");
  ASSERT_NE(at, std::string::npos) << run.output;
  const Json page = Json::parse(run.output.substr(at), nullptr, false);
  ASSERT_FALSE(page.is_discarded()) << run.output;
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(page["title"], "Round total");
  EXPECT_TRUE(page["failed"].empty()) << page["failed"].dump();
  // The style sheet applied, and the script ran and wrote the frame's total.
  EXPECT_EQ(page["color"], "rgb(255, 200, 0)");
  EXPECT_EQ(page["text"], "120 diamonds");
  EXPECT_EQ(page["error"], nullptr);
  EXPECT_EQ(page["opened"], true);
  ASSERT_FALSE(page["frames"].empty());
  const Json& first = page["frames"][0];
  EXPECT_EQ(first["type"], "snapshot");
  EXPECT_EQ(first["widget"], "main");
  EXPECT_EQ(first["payload"]["totalDiamonds"], 120);

  // Every file came from the origin by way of the proxy, query included.
  const std::vector<std::string> targets = origin.targets();
  for (const char* want : {"/w/index.html?code=browser-link", "/w/style.css", "/w/app.js"})
    EXPECT_NE(std::find(targets.begin(), targets.end(), want), targets.end()) << want;
}

}  // namespace
}  // namespace zelto::widget::nettest
