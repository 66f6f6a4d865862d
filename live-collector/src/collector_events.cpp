#include "live_collector/collector_events.hpp"

#include "core/text.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zelto::collector {

using text::ascii_lower;

namespace {

// `std::visit` needs an overload for each alternative, so a new close reason must get its text
// here. The texts are not unique: `EndOfStream` shares REMOTE_CLOSE and `ConnectionStale` shares
// WS_STALE, so a text cannot be mapped back to its reason.
struct Overloaded {
  std::string_view operator()(const WsStale&) const { return "WS_STALE"; }
  std::string_view operator()(const RemoteClose&) const { return "REMOTE_CLOSE"; }
  std::string_view operator()(const WsError&) const { return "WS_ERROR"; }
  std::string_view operator()(const EndOfStream&) const { return "REMOTE_CLOSE"; }
  std::string_view operator()(const SwitchedRoom&) const { return "SWITCHED_ROOM"; }
  std::string_view operator()(const StreamEnded&) const { return "STREAM_ENDED"; }
  std::string_view operator()(const ConnectionStale&) const { return "WS_STALE"; }
};

// Static storage keeps the pointers from `default_collector_counters` valid for the whole run;
// collectors that use the defaults add to the same totals.
std::atomic<std::uint64_t> g_frame_gap_max_ms{0};
std::atomic<std::uint64_t> g_msg_gap_max_ms{0};
std::atomic<std::uint64_t> g_pong_received{0};
std::atomic<std::uint64_t> g_stale_trips{0};
std::atomic<std::uint64_t> g_container_decode_failures{0};

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  return addr.to_v6() == boost::asio::ip::address_v6::loopback();
}

// The order of `names` is their priority. A variable that is set but blank is passed over, so a
// later name still gets its turn.
std::optional<std::string> first_env(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = env(name); v && !text::trim(*v).empty()) return std::string(text::trim(*v));
  }
  return std::nullopt;
}

// The no-proxy rules as proxy-aware clients read them: "*" for every host,
// IP addresses and networks for IP hosts, and domains matching the host
// itself or any name below it.
bool bypassed(std::string_view host, std::string_view list) {
  boost::system::error_code ec;
  const auto host_ip = boost::asio::ip::make_address(std::string(host), ec);
  const bool is_ip = !ec;
  const std::string lhost = ascii_lower(host);
  std::size_t pos = 0;
  // Running while `pos` equals the size allows a last, empty entry after a trailing comma; size +
  // 1 is the end mark. For "a,b" `pos` goes 0, 2, 4 and the loop stops, since 4 > 3.
  while (pos <= list.size()) {
    const auto comma = list.find(',', pos);
    std::string entry(text::trim(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (is_ip) {
      const auto slash = entry.find('/');
      if (slash != std::string::npos) {
        boost::system::error_code e2;
        if (host_ip.is_v4()) {
          auto net = boost::asio::ip::make_network_v4(entry, e2);
          if (!e2 && (host_ip.to_v4().to_uint() & net.netmask().to_uint()) == net.network().to_uint()) return true;
        } else {
          auto net = boost::asio::ip::make_network_v6(entry, e2);
          // Puts the host into a network of the same prefix length; `canonical` clears the host
          // bits on both sides, so just the prefix is compared.
          if (!e2 && boost::asio::ip::make_network_v6(host_ip.to_v6(), net.prefix_length()).canonical() == net.canonical())
            return true;
        }
        continue;
      }
      boost::system::error_code e2;
      std::string bare = entry;
      // `make_address` takes "::1" but not "[::1]", so the brackets go first.
      if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
      const auto entry_ip = boost::asio::ip::make_address(bare, e2);
      if (!e2 && entry_ip == host_ip) return true;
      continue;
    }
    std::string domain = ascii_lower(entry);
    // A port in the entry is dropped, not compared: "example.com:8080" covers example.com on every
    // port.
    if (const auto colon = domain.rfind(':'); colon != std::string::npos) domain.resize(colon);
    while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    // Entries such as "." or ":80" end up empty here. An empty suffix fits every name, so it would
    // match any host that ends in a dot.
    if (domain.empty()) continue;
    if (lhost == domain) return true;
    // The dot before the suffix keeps the match on whole labels: "example.com" covers
    // live.example.com but not myexample.com. The size test comes first because it keeps the index
    // from running below zero.
    if (lhost.size() > domain.size() && lhost.ends_with(domain) && lhost[lhost.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

// `method` and `payload` copied into one block of bytes for one message.
std::shared_ptr<FrameBytes> own_bytes(std::string_view method, std::span<const std::uint8_t> payload) {
  // Method first, payload directly behind it: the Message constructor splits the block at
  // `method.size()` and relies on this layout. Empty parts skip `memcpy`, which must not get a
  // null pointer even for zero bytes.
  wire::ByteBuffer bytes(method.size() + payload.size());
  if (!method.empty()) std::memcpy(bytes.data(), method.data(), method.size());
  if (!payload.empty()) std::memcpy(bytes.data() + method.size(), payload.data(), payload.size());
  bytes.set_size(method.size() + payload.size());
  return std::make_shared<FrameBytes>(std::move(bytes), wire::kDefaultMaxDecodedBytes);
}

}  // namespace

// The null frame sends the delegated constructor down its copying branch, so the message does not
// depend on the caller's vector.
Message::Message(std::string_view method, const std::vector<std::uint8_t>& payload, std::int64_t msg_id,
                 std::uint64_t frame_len)
    : Message(nullptr, method, payload, msg_id, frame_len) {}

Message::Message(std::shared_ptr<FrameBytes> frame, std::string_view method, std::span<const std::uint8_t> payload,
                 std::int64_t msg_id, std::uint64_t frame_len)
    : msg_id(msg_id), frame_len(frame_len) {
  // The frame is shared only if it reports holding both views. Otherwise both parts are copied,
  // because a view of foreign memory would dangle once its owner is gone. Moving the shared
  // pointer leaves the bytes where they are, so the views stay valid.
  if (frame && frame->holds(method) && frame->holds(payload)) {
    bytes_ = std::move(frame);
    method_ = method;
    payload_ = payload;
    shares_budget_ = true;
    return;
  }
  bytes_ = own_bytes(method, payload);
  // The views are taken from the stored block, not from the arguments, which need not outlive this
  // constructor.
  const auto bytes = bytes_->bytes();
  method_ = {reinterpret_cast<const char*>(bytes.data()), method.size()};
  payload_ = bytes.subspan(method.size());
}

std::string_view close_reason_text(const CollectorCloseReason& reason) { return std::visit(Overloaded{}, reason); }

std::optional<std::string> CollectorConnectArgs::ws_proxy_url() const {
  if (!proxy || !proxy->ws_proxy_url) return std::nullopt;
  const auto trimmed = text::trim(*proxy->ws_proxy_url);
  // A blank proxy setting counts as none, which sends `connect_proxy_or_direct` down its direct
  // path.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CollectorCounters default_collector_counters() {
  return {&g_frame_gap_max_ms, &g_msg_gap_max_ms, &g_pong_received, &g_stale_trips, &g_container_decode_failures};
}

void raise_max(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the comparison is made afresh. With 5 stored and 9 to
  // record, another thread storing 12 first makes `seen` 12; the loop ends and 12 stays.
  while (value > seen && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // Copied because a later change to the environment may invalidate the pointer from `getenv`. A
  // variable set to nothing gives an empty string, not `nullopt`.
  return std::string(v);
}

void post_decode_failure(const CollectorEventSender& events, std::string text, const CollectorCounters& counters) {
  if (counters.container_decode_failures != nullptr) {
    // Counted before the send and whatever its outcome, so an event that is not accepted still
    // shows in the counter.
    counters.container_decode_failures->fetch_add(1, std::memory_order_relaxed);
  }
  (void)events.try_send(DecodeFailure{std::move(text)});
}

std::optional<std::string> system_proxy_for_host(std::string_view host, std::uint16_t port, const EnvLookup& env) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (host.empty() || is_loopback_host(host)) return std::nullopt;
  // The endpoint is looked up as "https://{host}:{port}" whatever its scheme.
  (void)port;
  if (auto no_proxy = first_env(env, {"no_proxy", "NO_PROXY"}); no_proxy && bypassed(host, *no_proxy)) {
    return std::nullopt;
  }
  auto value = first_env(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!value) return std::nullopt;
  std::string text = *value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = boost::urls::parse_uri(text);
  // A proxy of another scheme, such as socks5, counts as no proxy; the variables after the one
  // that was found are not tried.
  if (!url || ascii_lower(url->scheme()) != "http" || !url->has_authority() || url->host().empty()) {
    return std::nullopt;
  }
  return "http://" + std::string(url->encoded_authority());
}

std::string duration_text(Duration d) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(d).count();
  if (ns < 0) ns = 0;
  auto with_fraction = [](long long whole, long long frac, int digits, const char* unit) {
    std::string text = std::to_string(whole);
    if (frac != 0) {
      char buf[16];
      // Padding keeps the fraction's leading zeros. 1,050,000 ns is 1 ms and 50,000 ns, printed as
      // "050000" and trimmed to "1.05ms"; unpadded it would read "1.5ms".
      std::snprintf(buf, sizeof buf, "%0*lld", digits, frac);
      std::string f(buf);
      while (!f.empty() && f.back() == '0') f.pop_back();
      text += "." + f;
    }
    return text + unit;
  };
  // Picks the largest unit with a whole part of at least 1, so 999,999 ns stays "999.999µs".
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

}  // namespace zelto::collector
