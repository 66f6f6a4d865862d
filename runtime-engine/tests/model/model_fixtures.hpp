#pragma once
// Shared fixtures of the record tests: complete records in JSON form.

#include <nlohmann/json.hpp>

namespace zelto::engine::testing {

/// A gift detail object with the thirteen required keys only.
inline nlohmann::json required_gift_detail_json() {
  return nlohmann::json::parse(R"({
    "messageId": "m1", "messageTimestamp": 1700000000000, "userId": "u1",
    "userName": "Alice", "giftId": "5655", "giftName": "Rose", "quantity": 3,
    "unitPrice": 1, "totalPrice": 3, "displayQuantity": 3, "isCombo": true,
    "repeatCount": 3, "repeatEnd": false})");
}

/// The same detail in its 30-element array form.
inline nlohmann::json required_gift_detail_array() {
  return nlohmann::json::parse(R"([null, null, null, "m1", 1700000000000, "u1", null, "Alice",
    null, null, "5655", "Rose", null, 3, 1, 3, 3, true, null, null, 3, false,
    null, null, null, null, null, null, null, null])");
}

/// A contribution object with the five required keys only.
inline nlohmann::json required_contribution_json() {
  return nlohmann::json::parse(
      R"({"rank": 1, "userId": "u1", "userName": "Alice", "score": 30, "giftCount": 2})");
}

/// `base` with `key` set to `value` (or removed when `value` is discarded).
inline nlohmann::json with(nlohmann::json base, const char* key, nlohmann::json value) {
  if (value.is_discarded()) {
    base.erase(key);
  } else {
    base[key] = std::move(value);
  }
  return base;
}

inline const nlohmann::json kRemove = nlohmann::json(nlohmann::json::value_t::discarded);

}  // namespace zelto::engine::testing
