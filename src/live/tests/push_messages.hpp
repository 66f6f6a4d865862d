#pragma once
// Push-channel messages for the end-to-end tests of the services that react to
// live traffic: a comment, likes, a gift, a follow or share, each from one
// viewer. Wrap them with fixtures::add_message and fixtures::envelope.

#include "frame_fixtures.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::app::testing::push {

using fixtures::Bytes;
using fixtures::Writer;

/// The message's common part: its id and create time, both derived from `n`.
inline void common(Writer& w, std::uint64_t n) {
  w.message_field(1, [&](Writer& c) { c.varint_field(2, 7449000000000000000ULL + n).varint_field(4, 1765800000 + n); });
}

/// The viewer in field `field`; without a name, "viewer<id>"; the avatar
/// picture's address is left out when empty.
inline void sender(Writer& w, std::uint32_t field, std::uint64_t id, std::string_view name = {}, std::string_view avatar = {}) {
  const std::string shown = name.empty() ? "viewer" + std::to_string(id) : std::string(name);
  w.message_field(field, [&](Writer& u) {
    u.varint_field(1, id).string_field(3, shown);
    if (!avatar.empty()) u.message_field(9, [&](Writer& i) { i.string_field(1, avatar); });
  });
}

inline Bytes chat(std::uint64_t n, std::uint64_t user, std::string_view text, std::string_view name = {}) {
  Writer w;
  common(w, n);
  sender(w, 2, user, name);
  w.string_field(3, text);
  return w.take();
}

/// `count` likes, the room's like total then `total`.
inline Bytes like(std::uint64_t n, std::uint64_t user, std::uint64_t count, std::uint64_t total) {
  Writer w;
  common(w, n);
  w.varint_field(2, count).varint_field(3, total);
  sender(w, 5, user);
  return w.take();
}

/// One gift that is not a combo; `image` and `avatar` are left out when empty.
inline Bytes gift(std::uint64_t n, std::uint64_t user, std::uint64_t gift_id = 5658, std::uint64_t diamonds = 30,
                  std::string_view name = {}, std::string_view image = {}, std::string_view avatar = {}) {
  Writer w;
  common(w, n);
  w.varint_field(2, gift_id).varint_field(5, 1);
  sender(w, 7, user, name, avatar);
  w.varint_field(9, 1);
  w.message_field(15, [&](Writer& d) {
    d.varint_field(5, gift_id).varint_field(11, 2).varint_field(12, diamonds).string_field(16, "Perfume");
    if (!image.empty()) d.message_field(21, [&](Writer& i) { i.string_field(1, image); });
  });
  return w.take();
}

/// A social message: action 1 is a follow, 3 a share.
inline Bytes social(std::uint64_t n, std::uint64_t user, std::uint64_t action, std::string_view name = {}) {
  Writer w;
  common(w, n);
  sender(w, 2, user, name);
  w.varint_field(4, action);
  return w.take();
}

}  // namespace zelto::app::testing::push
