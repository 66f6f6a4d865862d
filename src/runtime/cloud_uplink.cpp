/*
 * Adapts the uplink library's client to the interface the app uses, so callers need not know the
 * library. The factory keeps what a connection needs and, on each call, wires the given callbacks
 * into the options, starts a client and wraps it. From then on the wrapper only forwards calls.
 */
#include "runtime/cloud_uplink.hpp"

#include "pipeline_counters/pipeline_counters.hpp"
#include "uplink/uplink_client.hpp"

namespace zelto::app {

namespace {

class CloudUplink final : public UplinkClient {
 public:
  explicit CloudUplink(uplink::UplinkClient client) : client_(std::move(client)) {}

  void connect(UplinkConfig config) override { client_.send_uplink_connect(std::move(config)); }
  void disconnect(std::string reason, bool notify) override { client_.send_uplink_disconnect(std::move(reason), notify); }
  void send_queue_state(std::shared_ptr<const nlohmann::json> snapshot) override {
    client_.send_uplink_queue_state(std::move(snapshot));
  }
  void queue_event(std::shared_ptr<const nlohmann::json> snapshot, nlohmann::json event) override {
    client_.send_uplink_queue_event(std::move(snapshot), std::move(event));
  }
  void set_diagnostics_enabled(bool enabled) override { client_.send_uplink_diagnostics(enabled); }
  boost::asio::awaitable<bool> query_connected() override {
    const bool connected = co_await client_.query_uplink_connected();
    co_return connected;
  }
  bool shutdown(OneShotSender<std::uint64_t> reply, Duration ack_wait) override {
    return client_.post_shutdown(std::move(reply), ack_wait);
  }

 private:
  // The library's client, not the interface of the same name that this class implements.
  uplink::UplinkClient client_;
};

}  // namespace

UplinkClientFactory cloud_uplink_factory(boost::asio::any_io_executor executor, const Clock& clock,
                                         std::string extra_ca_pem) {
  // The clock is captured by reference, so it must outlive the factory. The executor and
  // certificate text are copied, which lets the factory be called repeatedly.
  return [executor, &clock, extra_ca_pem](UplinkCallbacks callbacks) -> std::shared_ptr<UplinkClient> {
    uplink::UplinkOptions options;
    options.clock = &clock;
    options.connector = uplink::beast_uplink_connector(executor, clock, extra_ca_pem);
    options.statusSink = std::move(callbacks.status);
    options.droppedSink = std::move(callbacks.dropped_event);
    // Relaxed ordering is enough for a bare counter, as no other data is published through it.
    options.countDropped = [] { pipeline_counters().uplink_critical_dropped.fetch_add(1, std::memory_order_relaxed); };
    return std::make_shared<CloudUplink>(uplink::start_uplink_client(executor, std::move(options)));
  };
}

}  // namespace zelto::app
