// Writes a small seed corpus for push_frame_fuzz: one file per entry point,
// each a selector byte followed by a well-formed input.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"

namespace {

using zelto::wire::Writer;
using Bytes = std::vector<std::uint8_t>;

Bytes douyin_user() {
  Writer u;
  u.varint_field(1, 123456789).string_field(3, "观众A").string_field(38, "dy_1");
  u.message_field(9, [](Writer& i) { i.string_field(1, "https://p3.example/a.jpeg").string_field(2, "uri"); });
  u.message_field(23, [](Writer& g) {
    g.varint_field(6, 12).message_field(14, [](Writer& i) { i.string_field(4, "12"); }).message_field(26, [](Writer&) {});
  });
  u.message_field(24, [](Writer& f) {
    f.message_field(1, [](Writer& d) { d.string_field(1, "club").varint_field(5, 1).varint_field(5, 2); });
    f.message_field(2, [](Writer& e) { e.varint_field(1, 7).message_field(2, [](Writer& d) { d.varint_field(2, 3); }); });
  });
  return u.take();
}

Bytes body() {
  Writer b;
  b.message_field(1, [](Writer& c) {
    c.string_field(1, "WebcastGiftMessage").varint_field(2, 99).varint_field(4, 1700000000000);
    c.message_field(8, [](Writer& t) { t.string_field(1, "t").string_field(2, "p"); });
  });
  const Bytes user = douyin_user();
  b.bytes_field(2, user);
  b.message_field(3, [](Writer& t) {
    t.string_field(2, "{0:user}").message_field(4, [](Writer& p) {
      p.varint_field(1, 1).message_field(5, [](Writer& g) { g.varint_field(1, 5); }).message_field(8, [](Writer& i) {
        i.float_field(2, 1.0f);
      });
    });
  });
  const std::uint64_t packed[] = {1, 2, 3};
  b.message_field(4, [&](Writer& e) { e.packed_field(9, packed).message_field(16, [](Writer& m) { m.string_field(1, "k"); }); });
  return b.take();
}

Bytes batch() {
  Writer w;
  const Bytes b = body();
  for (const char* type : {"WebcastGiftMessage", "WebcastChatMessage", "WebcastControlMessage"}) {
    w.message_field(1, [&](Writer& m) { m.string_field(1, type).bytes_field(2, b).varint_field(3, 7); });
  }
  w.string_field(5, "internal").varint_field(9, 1);
  w.message_field(7, [](Writer& e) { e.string_field(1, "k").string_field(2, "v"); });
  return w.take();
}

Bytes frame(bool gzip) {
  Writer f;
  const Bytes payload = gzip ? zelto::wire::gzip_compress(batch()) : batch();
  f.varint_field(2, 5).string_field(6, "pb").string_field(7, "msg").bytes_field(8, payload);
  return f.take();
}

void write(const std::string& dir, const std::string& name, std::uint8_t selector, const Bytes& data) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  write(dir, "tiktok_gzip", 0, frame(true));
  write(dir, "tiktok_plain", 0, frame(false));
  write(dir, "douyin_gzip", 1, frame(true));
  write(dir, "batch", 2, batch());
  write(dir, "body", 3, body());
  return 0;
}
