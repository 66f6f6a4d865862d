#include "gift_log/gift_log.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? text::trim(*text) : std::string_view();
}

Json text_or_null(const std::optional<std::string>& text) {
  const std::string_view t = trimmed(text);
  return t.empty() ? Json(nullptr) : Json(std::string(t));
}

Json optional_json(std::optional<std::int64_t> v) { return v ? Json(*v) : Json(nullptr); }

std::int64_t quantity_of(const LiveGiftRecord& gift) {
  const auto q = read_loose_i64(gift.quantity);
  return q && *q > 0 ? *q : 1;
}

std::int64_t unit_price_of(const LiveGiftRecord& gift) {
  const auto p = read_loose_i64(gift.unitPrice);
  return p && *p >= 0 ? *p : 0;
}

std::string first_of(std::initializer_list<std::string_view> choices, std::string_view fallback) {
  for (std::string_view c : choices)
    if (!c.empty()) return std::string(c);
  return std::string(fallback);
}

}  // namespace

std::optional<std::int64_t> read_loose_i64(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return std::nullopt;
    return loose::saturate_i64(std::trunc(d));
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view t = text::trim(value.get_ref<const std::string&>());
  const bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  const std::string_view digits = !plus && t.front() == '-' ? t.substr(1) : t;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

bool read_loose_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.is_number_unsigned() ? value.get<std::uint64_t>() != 0
                                                                   : value.get<std::int64_t>() != 0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s == "1" || s == "true";
  }
  return false;
}

Json build_gift_log_record(const LiveGiftRecord& gift, std::optional<std::int64_t> gift_type,
                           const std::string& room_id, const std::string& source_event_id, std::int64_t now) {
  std::optional<std::int64_t> timestamp;
  for (const Json* candidate : {&gift.timestamp, &gift.timestamp2, &gift.timestamp3})
    if ((timestamp = read_loose_i64(*candidate))) break;
  const std::int64_t quantity = quantity_of(gift);
  const std::int64_t unit_price = unit_price_of(gift);
  const Json nickname = trimmed(gift.nickname).empty() ? text_or_null(gift.displayName) : text_or_null(gift.nickname);

  Json r = Json::object();
  r["tiktokRoomId"] = room_id;
  r["msgId"] = text_or_null(gift.msgId);
  r["sourceEventId"] = source_event_id;
  r["logId"] = text_or_null(gift.logId);
  r["messageType"] = "WebcastGiftMessage";
  r["messageTimestamp"] = optional_json(timestamp);
  r["capturedAt"] = now;
  r["senderUserId"] = text_or_null(gift.userId);
  r["senderUniqueId"] = text_or_null(gift.uniqueId);
  r["senderNickname"] = nickname;
  r["senderAvatarUrl"] = text_or_null(gift.avatar);
  r["giftId"] = text_or_null(gift.giftId);
  r["giftName"] = text_or_null(gift.giftName);
  r["giftIconUrl"] = text_or_null(gift.giftIcon);
  r["giftQuantity"] = quantity;
  r["repeatCount"] = optional_json(read_loose_i64(gift.repeatCount));
  r["repeatEnd"] = read_loose_bool(gift.repeatEnd);
  r["isCombo"] = read_loose_bool(gift.isCombo);
  r["giftType"] = optional_json(gift_type);
  r["sendType"] = optional_json(read_loose_i64(gift.sendType));
  r["groupId"] = text_or_null(gift.groupId);
  r["unitPrice"] = unit_price;
  r["totalCost"] = std::max<std::int64_t>(loose::sat_mul(quantity, unit_price), 0);
  r["targetMemberId"] = text_or_null(gift.toMemberId);
  r["targetMemberNickname"] = text_or_null(gift.toMemberNickname);
  return r;
}

std::string gift_combo_key(const LiveGiftRecord& gift, std::string_view room_id, std::string_view source_event_id) {
  const std::string user = first_of({trimmed(gift.userId), trimmed(gift.uniqueId)}, "unknown-user");
  const std::string item = first_of({trimmed(gift.giftId), trimmed(gift.giftName)}, "unknown-gift");
  const std::string group = first_of({trimmed(gift.groupId), trimmed(gift.msgId)}, source_event_id);
  return fmt::format("{}:{}:{}:{}", room_id, user, item, group);
}

GiftLog::GiftLog(std::function<void(std::string_view)> print, std::atomic<std::uint64_t>* lost)
    : print_(std::move(print)), lost_(lost) {}

void GiftLog::add(const LiveGiftRecord& gift, std::optional<std::int64_t> gift_type, const std::string& room_id,
                  const std::string& source_event_id, std::int64_t now) {
  if (!read_loose_bool(gift.isCombo)) {
    push(build_gift_log_record(gift, gift_type, room_id, source_event_id, now), now);
    return;
  }
  const std::string key = gift_combo_key(gift, room_id, source_event_id);
  const auto repeat = read_loose_i64(gift.repeatCount);
  std::int64_t count = repeat && *repeat >= 0 ? *repeat : quantity_of(gift);
  if (count < 2) count = 1;
  const std::int64_t unit_price = unit_price_of(gift);

  std::erase_if(finished_, [now](const auto& entry) { return entry.second <= now; });
  if (finished_.contains(key)) return;  // a late message of a finished combo

  Json record = build_gift_log_record(gift, gift_type, room_id, source_event_id, now);
  if (auto it = pending_.find(key); it != pending_.end()) {
    Combo& c = it->second;
    c.record = std::move(record);
    const std::int64_t delta = std::max<std::int64_t>(loose::sat_sub(count, c.highest), 0);
    c.highest = std::max(c.highest, count);
    c.count = loose::sat_add(c.count, delta);
    c.cost = loose::sat_add(c.cost, loose::sat_mul(delta, unit_price));
    c.deadline = now + kGiftComboIdleMs;
  } else {
    pending_.emplace(key, Combo{std::move(record), count, count, loose::sat_mul(count, unit_price),
                                now + kGiftComboIdleMs});
  }
  const auto send_type = read_loose_i64(gift.sendType);
  const bool stays_open = send_type && (*send_type == 1 || *send_type == 2 || *send_type == 4);
  if (read_loose_bool(gift.repeatEnd) || !stays_open) finish(key, now);
}

void GiftLog::finish(const std::string& key, std::int64_t now) {
  auto node = pending_.extract(key);
  if (node.empty()) return;
  finished_[key] = now + kGiftComboIdleMs;
  Combo& c = node.mapped();
  c.record["giftQuantity"] = c.count < 2 ? 1 : c.count;
  c.record["totalCost"] = std::max<std::int64_t>(c.cost, 0);
  push(std::move(c.record), now);
}

void GiftLog::finish_all(std::int64_t now) {
  std::vector<std::string> keys;
  keys.reserve(pending_.size());
  for (const auto& [key, combo] : pending_) keys.push_back(key);
  for (const auto& key : keys) finish(key, now);
}

void GiftLog::finish_idle(std::int64_t now) {
  std::vector<std::string> keys;
  for (const auto& [key, combo] : pending_)
    if (combo.deadline <= now) keys.push_back(key);
  for (const auto& key : keys) finish(key, now);
}

void GiftLog::push(Json record, std::int64_t now) {
  if (queue_.size() >= kGiftQueueLimit) {
    queue_.pop_front();
    count_lost(1);
    print_("[CollectorLog] 礼物上报队列已满,丢弃最旧一条\n");
  }
  queue_.push_back(std::move(record));
  if (queue_.size() >= kGiftBatchSize) {
    deadline_ = 0;
  } else if (!deadline_) {
    deadline_ = now + kGiftBatchDelayMs;
  }
}

std::vector<Json> GiftLog::take_batch() {
  const std::size_t n = std::min(kGiftBatchSize, queue_.size());
  std::vector<Json> batch(std::make_move_iterator(queue_.begin()),
                          std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return batch;
}

void GiftLog::batch_sent(std::size_t size, std::int64_t now) {
  if (now - last_success_notice_ < kGiftSuccessNoticeGapMs) return;
  last_success_notice_ = now;
  print_(fmt::format("[CollectorLog] 礼物批量上报正常(size={})\n", size));
}

void GiftLog::batch_failed(std::vector<Json> batch, const std::string& error, std::int64_t now) {
  const std::size_t size = batch.size();
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  if (queue_.size() > kGiftQueueLimit) {
    count_lost(queue_.size() - kGiftQueueLimit);
    queue_.resize(kGiftQueueLimit);
  }
  const bool unauthorized = error.find("HTTP 401") != std::string::npos;
  deadline_ = now + (unauthorized ? kGiftBatchDelayAfter401Ms : kGiftBatchDelayMs);
  print_(fmt::format("[CollectorLog] 礼物批量上报失败，已保留等待重试(size={}):{}\n", size, error));
}

void GiftLog::keep_waiting(std::int64_t now) {
  if (!deadline_) deadline_ = now + kGiftBatchDelayMs;
}

void GiftLog::after_tick_batch(bool sent, std::int64_t now) {
  if (queue_.empty()) {
    deadline_.reset();
  } else if (sent) {
    deadline_ = now + kGiftBatchDelayMs;
  }
}

void GiftLog::clear() {
  count_lost(queue_.size());
  queue_.clear();
  deadline_.reset();
  finished_.clear();
}

void GiftLog::count_lost(std::uint64_t n) {
  if (lost_ && n > 0) lost_->fetch_add(n, std::memory_order_relaxed);
}

}  // namespace zelto::app
