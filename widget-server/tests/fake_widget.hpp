#pragma once
// An in-process widget: a client link whose outbound queue the test drains,
// opening sealed frames the way a widget page does.

#include "widget_server/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::widget::testing {

struct Close {
  std::uint16_t code = 0;
  std::string reason;
};

class FakeWidget {
 public:
  explicit FakeWidget(std::shared_ptr<const LinkKey> key) {
    auto [link, rx] = make_client_link(std::move(key));
    link_ = std::move(link);
    rx_ = std::move(rx);
  }

  std::shared_ptr<ClientLink> link() const { return link_; }

  /// Every frame text queued since the last call, opened; closes go to closes().
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    while (auto item = rx_.try_recv()) {
      if (item->kind == OutboundItem::Kind::close) {
        closes_.push_back({item->close_code, item->close_reason});
        continue;
      }
      link_->queued_bytes.fetch_sub(item->counted);
      if (item->kind == OutboundItem::Kind::binary) {
        auto opened = open_envelope(*link_->key,
                                    {reinterpret_cast<const std::uint8_t*>(item->bytes->data()), item->bytes->size()},
                                    EnvelopeDirection::server_to_client);
        out.push_back(opened.value_or("<unopenable>"));
      } else {
        out.push_back(*item->bytes);
      }
    }
    return out;
  }

  /// The frames parsed, with "ts" removed so tests compare stable text.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const std::string& text : texts()) {
      nlohmann::json frame = nlohmann::json::parse(text);
      frame.erase("ts");
      out.push_back(frame.dump());
    }
    return out;
  }

  const std::vector<Close>& closes() {
    (void)texts();
    return closes_;
  }

  void stop_reading() { rx_.close(); }

 private:
  std::shared_ptr<ClientLink> link_;
  Receiver<OutboundItem> rx_;
  std::vector<Close> closes_;
};

inline RuntimeLink make_link(WidgetKind kind, std::string token, std::string userToken = "user-1",
                             std::optional<std::string> configId = std::nullopt,
                             std::optional<std::string> roomId = std::nullopt, std::string code = "code") {
  RuntimeLink link;
  link.kind = kind;
  link.code = std::move(code);
  link.token = std::move(token);
  link.userToken = std::move(userToken);
  link.configId = std::move(configId);
  link.roomId = std::move(roomId);
  return link;
}

}  // namespace zelto::widget::testing
