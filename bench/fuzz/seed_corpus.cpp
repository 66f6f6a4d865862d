// Writes the seed corpora: one file per entry point of push_frame_fuzz into
// the first folder and, when a second folder is named, one body per decoder
// of message_body_fuzz into it; a third folder gets live_dispatch_fuzz's
// seeds, each live body of both dialects alone and in a push frame. Each
// file is a selector byte followed by a well-formed input.

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"

namespace {

using zelto::wire::Writer;
using Bytes = std::vector<std::uint8_t>;

// This one user is reused by body(), the Douyin common header, the rich text and most Douyin
// bodies, so a field added here changes nearly every Douyin seed as well as the frame seeds built
// from body().
Bytes douyin_user() {
  Writer u;
  u.varint_field(1, 123456789).string_field(3, "观众A").string_field(38, "dy_1");
  u.message_field(9, [](Writer& i) { i.string_field(1, "https://p3.example/a.jpeg").string_field(2, "uri"); });
  u.message_field(23, [](Writer& g) {
    g.varint_field(6, 12).message_field(14, [](Writer& i) { i.string_field(4, "12"); }).message_field(26, [](Writer&) {});
  });
  u.message_field(24, [](Writer& f) {
    // Field 5 is written twice with one value each, the unpacked form of a repeated field;
    // packed_field below covers the other form.
    f.message_field(1, [](Writer& d) { d.string_field(1, "club").varint_field(5, 1).varint_field(5, 2); });
    f.message_field(2, [](Writer& e) { e.varint_field(1, 7).message_field(2, [](Writer& d) { d.varint_field(2, 3); }); });
  });
  return u.take();
}

// Stands in for every message of the argument-less batch(). Its own field 1 says
// WebcastGiftMessage whichever type the batch entry gives it.
Bytes body() {
  Writer b;
  b.message_field(1, [](Writer& c) {
    c.string_field(1, "WebcastGiftMessage").varint_field(2, 99).varint_field(4, 1700000000000);
    c.message_field(8, [](Writer& t) { t.string_field(1, "t").string_field(2, "p"); });
  });
  const Bytes user = douyin_user();
  // A finished body can go in through bytes_field because protobuf encodes nested messages and
  // byte strings alike, as a length followed by the bytes.
  b.bytes_field(2, user);
  b.message_field(3, [](Writer& t) {
    t.string_field(2, "{0:user}").message_field(4, [](Writer& p) {
      p.varint_field(1, 1).message_field(5, [](Writer& g) { g.varint_field(1, 5); }).message_field(8, [](Writer& i) {
        i.float_field(2, 1.0f);
      });
    });
  });
  const std::uint64_t packed[] = {1, 2, 3};
  // Packed means one record for all the values: tag 0x4A (field 9, length-delimited), length 3,
  // then 01 02 03. Written unpacked, each value would carry its own tag.
  b.message_field(4, [&](Writer& e) { e.packed_field(9, packed).message_field(16, [](Writer& m) { m.string_field(1, "k"); }); });
  return b.take();
}

// Header shared by the TikTok bodies. Only the method name varies; the ids and the time are
// constants, so output is the same on each run.
Bytes webcast_common(const char* method) {
  Writer c;
  c.string_field(1, method).varint_field(2, 7301).varint_field(3, 7001).varint_field(4, 1700000000000);
  c.message_field(8, [](Writer& t) { t.string_field(1, "pm_mt_live").string_field(2, "{0:user} sent {1:gift}"); });
  return c.take();
}

Bytes webcast_user() {
  Writer u;
  u.varint_field(1, 42).string_field(3, "Ann").string_field(38, "ann_1");
  u.message_field(9, [](Writer& i) { i.string_field(1, "").string_field(1, "https://img/a.png"); });
  u.message_field(64, [](Writer& b) {
    b.varint_field(3, 8).message_field(21, [](Writer& t) { t.string_field(3, "Lv 12"); });
    b.message_field(22, [](Writer& s) { s.string_field(2, "top"); });
    b.message_field(23, [](Writer& c) { c.message_field(3, [](Writer& t) { t.string_field(3, "fans"); }).string_field(4, "7"); });
  });
  return u.take();
}

Bytes webcast_identity() {
  Writer i;
  i.bool_field(1, true).bool_field(4, true).bool_field(6, false);
  return i.take();
}

// Starts with the same four fields as webcast_common, then leaves out field 8 and embeds a whole
// user in field 15, so each Douyin body carries at least one user.
Bytes douyin_common(const char* method) {
  Writer c;
  c.string_field(1, method).varint_field(2, 7301).varint_field(3, 7001).varint_field(4, 1700000000000);
  c.bool_field(6, true).string_field(7, "describe").string_field(12, "log");
  const Bytes user = douyin_user();
  c.bytes_field(15, user).varint_field(21, 3);
  return c.take();
}

Bytes douyin_text() {
  Writer t;
  t.string_field(1, "live_gift").string_field(2, "{0:user} sent {1:gift}");
  t.message_field(3, [](Writer& f) { f.string_field(1, "#ffffff").bool_field(2, true).varint_field(6, 14); });
  t.message_field(4, [](Writer& p) {
    p.varint_field(1, 1).message_field(4, [](Writer& u) { u.bytes_field(1, douyin_user()).bool_field(2, true); });
  });
  // The second piece has no field 1 and sets 3, 5, 6, 7 and 8 together, so a single text reaches
  // five piece fields that the first piece leaves out.
  t.message_field(4, [](Writer& p) {
    p.string_field(3, "x").message_field(5, [](Writer& g) {
      g.varint_field(1, 5).message_field(2, [](Writer& r) { r.string_field(1, "k").string_field(2, "Rose"); });
    });
    p.message_field(6, [](Writer& h) { h.string_field(1, "#ff0000"); });
    p.message_field(7, [](Writer& r) { r.string_field(1, "k").string_field(2, "p"); });
    // A float takes four fixed bytes on the wire and not a varint, so this line and the one in
    // body() are what bring that wire type into the seeds.
    p.message_field(8, [](Writer& i) { i.message_field(1, [](Writer& m) { m.string_field(1, "https://img/p.png"); }).float_field(2, 1.5f); });
  });
  return t.take();
}

// Field 1 repeats, so the image holds two addresses, in the order written.
Bytes douyin_image() {
  Writer i;
  i.string_field(1, "https://p3.example/a.jpeg").string_field(1, "https://p6.example/a.jpeg").string_field(2, "uri");
  return i.take();
}

Bytes effect_config() {
  Writer e;
  const std::uint64_t packed[] = {1, 2, 3};
  e.varint_field(1, 2).bytes_field(2, douyin_image()).bytes_field(4, douyin_text()).varint_field(6, 3000);
  // Both encodings of a repeated integer sit side by side: field 9 packed in one record, field 13
  // as two separate records.
  e.packed_field(9, packed).varint_field(13, 4).varint_field(13, 5);
  e.message_field(16, [](Writer& m) { m.string_field(1, "k").string_field(2, "v"); });
  e.string_field(20, "dress");
  return e.take();
}

// Order and names both matter. main numbers the entries by position, from tiktok_gift at 0 through
// douyin_gift at 6 to douyin_effect at 15, so inserting one in the middle shifts the selectors
// after it; new entries belong at the end unless the reader changes too. write_dispatch_seeds
// finds entries by name, so a renamed live body would silently drop out of its seeds.
std::vector<std::pair<std::string, Bytes>> bodies() {
  std::vector<std::pair<std::string, Bytes>> out;
  {
    Writer w;
    w.bytes_field(1, webcast_common("WebcastGiftMessage")).varint_field(2, 5655).varint_field(5, 3);
    // All 64 bits set gives the longest varint there is: at seven bits a byte it needs ten bytes.
    // Read as a signed 64-bit number it is -1.
    w.bytes_field(7, webcast_user()).varint_field(9, 1).varint_field(11, 0xFFFFFFFFFFFFFFFFull);
    w.message_field(15, [](Writer& g) {
      g.varint_field(5, 77).varint_field(11, 1).varint_field(12, 5).string_field(16, "Rose");
      g.message_field(21, [](Writer& i) { i.string_field(1, "https://img/rose.png"); });
    });
    w.varint_field(17, 4).bytes_field(32, webcast_identity()).string_field(45, "m-1").string_field(47, "Host");
    out.emplace_back("tiktok_gift", w.take());
  }
  {
    Writer w;
    // The text mixes one-byte and three-byte characters: 6 + 2 * 3 = 12 bytes of UTF-8, and the
    // length prefix counts bytes, not characters.
    w.bytes_field(1, webcast_common("WebcastChatMessage")).bytes_field(2, webcast_user()).string_field(3, "hello 你好");
    w.bytes_field(18, webcast_identity());
    out.emplace_back("tiktok_chat", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, webcast_common("WebcastLikeMessage")).varint_field(2, 15).varint_field(3, 1200);
    w.bytes_field(5, webcast_user());
    out.emplace_back("tiktok_like", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, webcast_common("WebcastMemberMessage")).bytes_field(2, webcast_user()).varint_field(10, 1);
    out.emplace_back("tiktok_member", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, webcast_common("WebcastSocialMessage")).bytes_field(2, webcast_user()).varint_field(3, 2);
    w.varint_field(4, 1);
    out.emplace_back("tiktok_social", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, webcast_common("WebcastControlMessage")).varint_field(2, 3).string_field(3, "The LIVE has ended");
    w.message_field(8, [](Writer& t) { t.string_field(2, "ended"); });
    out.emplace_back("tiktok_control", w.take());
  }
  {
    Writer w;
    const std::uint64_t packed[] = {7, 8};
    w.bytes_field(1, douyin_common("WebcastGiftMessage")).varint_field(2, 463).varint_field(4, 1).varint_field(5, 2);
    w.varint_field(6, 2).bytes_field(7, douyin_user()).bytes_field(8, douyin_user()).varint_field(9, 0);
    // The deepest path of the corpus runs through here: fields 10, 1 and 1 lead to the text, 4, 4
    // and 1 to its user, and 24, 2 and 2 to the innermost message, nine levels below the body. A
    // decoder with a nesting limit has to allow that many to read it all.
    w.message_field(10, [](Writer& t) {
      t.message_field(1, [](Writer& d) {
        d.bytes_field(1, douyin_text()).varint_field(2, 12).bytes_field(3, douyin_image()).string_field(13, "#000");
      });
    });
    w.varint_field(11, 1700000000123);
    w.message_field(14, [&](Writer& p) { p.packed_field(1, packed).varint_field(2, 1).varint_field(3, 2); });
    w.message_field(15, [](Writer& g) {
      g.bytes_field(1, douyin_image()).string_field(2, "a rose").varint_field(5, 463).bool_field(10, true);
      g.varint_field(11, 1).varint_field(12, 1).string_field(16, "玫瑰").bytes_field(21, douyin_image());
    });
    w.message_field(18, [](Writer& a) { a.bytes_field(1, douyin_image()).varint_field(2, 10).varint_field(3, 3); });
    w.bytes_field(19, douyin_text()).packed_field(28, packed).varint_field(32, 9).string_field(35, "trace");
    out.emplace_back("douyin_gift", w.take());
  }
  {
    Writer w;
    const std::uint64_t tags[] = {1, 2};
    w.bytes_field(1, douyin_common("WebcastChatMessage")).bytes_field(2, douyin_user()).string_field(3, "你好");
    w.bytes_field(5, douyin_image()).varint_field(12, 1);
    w.message_field(13, [&](Writer& l) { l.bool_field(1, true).string_field(4, "#fff").packed_field(5, tags); });
    w.bytes_field(22, douyin_text());
    out.emplace_back("douyin_chat", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, douyin_common("WebcastLikeMessage")).varint_field(2, 15).varint_field(3, 1200);
    w.bytes_field(5, douyin_user()).string_field(6, "icon");
    w.message_field(7, [](Writer& d) { d.bool_field(1, true).varint_field(2, 3); });
    w.message_field(8, [](Writer& d) { d.bool_field(1, true).bool_field(2, true); });
    w.message_field(11, [](Writer& p) { p.varint_field(1, 3).string_field(2, "e").bytes_field(3, douyin_image()); });
    out.emplace_back("douyin_like", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, douyin_common("WebcastMemberMessage")).bytes_field(2, douyin_user()).varint_field(3, 120);
    w.bytes_field(4, douyin_user()).varint_field(10, 1).string_field(11, "joined");
    w.bytes_field(13, effect_config()).bytes_field(15, effect_config()).bytes_field(18, douyin_text());
    w.message_field(19, [](Writer& a) { a.bytes_field(1, douyin_image()); });
    out.emplace_back("douyin_member", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, douyin_common("WebcastSocialMessage")).bytes_field(2, douyin_user()).varint_field(4, 1);
    out.emplace_back("douyin_social", w.take());
  }
  {
    Writer w;
    w.bytes_field(1, douyin_common("WebcastControlMessage")).varint_field(2, 3);
    out.emplace_back("douyin_control", w.take());
  }
  // The last four are parts of messages, not whole live messages; as seeds of their own they let
  // mutations start directly at the nested types.
  out.emplace_back("douyin_common", douyin_common("WebcastChatMessage"));
  out.emplace_back("douyin_user", douyin_user());
  out.emplace_back("tiktok_user", webcast_user());
  out.emplace_back("douyin_effect", effect_config());
  return out;
}

// The folder must exist already, as ofstream creates files but no folders. An existing file of the
// same name is replaced, and the result is one byte longer than the data.
void write(const std::string& dir, const std::string& name, std::uint8_t selector, const Bytes& data) {
  // Binary mode keeps a 0x0A byte in the data from being turned into two bytes on platforms that
  // translate line ends.
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

using Batch = std::vector<std::pair<std::string, Bytes>>;

// Wraps each message in a field 1 entry of type, body and id, keeping the list's order. An empty
// list still yields the trailing fields.
Bytes batch(const Batch& messages) {
  Writer w;
  std::uint64_t msg_id = 7;
  for (const auto& [type, b] : messages) {
    // The ids count up from 7, so three messages get 7, 8 and 9. The increment sits inside the
    // lambda, which makes this depend on message_field calling it once per entry.
    w.message_field(1, [&](Writer& m) { m.string_field(1, type).bytes_field(2, b).varint_field(3, msg_id++); });
  }
  w.string_field(5, "internal").varint_field(9, 1);
  // Field 7 comes after field 9 on purpose of no order: protobuf lets fields arrive in any
  // sequence, and a decoder must accept that.
  w.message_field(7, [](Writer& e) { e.string_field(1, "k").string_field(2, "v"); });
  return w.take();
}

Bytes batch() {
  const Bytes b = body();
  return batch({{"WebcastGiftMessage", b}, {"WebcastChatMessage", b}, {"WebcastControlMessage", b}});
}

// Only field 8 depends on gzip. The other fields are identical in both cases, so nothing beside
// the payload itself tells a reader whether it is compressed.
Bytes frame(const Bytes& messages, bool gzip) {
  Writer f;
  const Bytes payload = gzip ? zelto::wire::gzip_compress(messages) : messages;
  f.varint_field(2, 5).string_field(6, "pb").string_field(7, "msg").bytes_field(8, payload);
  return f.take();
}

Bytes frame(bool gzip) { return frame(batch(), gzip); }

// live_dispatch_fuzz's seeds: its selector is the dialect (bit 0), live
// events on (bit 1) and the kind (a method's body 0 to 4, a frame 5).
void write_dispatch_seeds(const std::string& dir) {
  const auto all = bodies();
  const char* methods[] = {"gift", "chat", "like", "member", "social"};
  // Runs parallel to methods: kind indexes both and also goes into the selector, so a new kind
  // must be added at the same position in each, and the loop bound and the frame's 5 must move
  // with it.
  const char* types[] = {"WebcastGiftMessage", "WebcastChatMessage", "WebcastLikeMessage", "WebcastMemberMessage",
                         "WebcastSocialMessage"};
  for (const std::uint8_t douyin : {0, 1}) {
    const std::string dialect = douyin ? "douyin_" : "tiktok_";
    Batch framed;
    for (std::uint8_t kind = 0; kind < 5; ++kind) {
      for (const auto& [name, bytes] : all) {
        // The exact match leaves out the control bodies and the four partial ones, which have no
        // kind here.
        if (name != dialect + methods[kind]) continue;
        // The shift binds tighter than the bitwise or. For douyin_like, kind 2, this gives 1 | 2 |
        // 8 = 11, and the quiet twin below, with bit 1 clear, gives 9.
        write(dir, name, static_cast<std::uint8_t>(douyin | 2 | kind << 2), bytes);
        write(dir, name + "_quiet", static_cast<std::uint8_t>(douyin | kind << 2), bytes);
        framed.emplace_back(types[kind], bytes);
      }
    }
    // Built after the inner loops because it needs all five bodies of the dialect. The selector is
    // 22 for TikTok and 23 for Douyin; only the Douyin frame is compressed, so the pair covers
    // both payload forms.
    write(dir, dialect + "frame", static_cast<std::uint8_t>(douyin | 2 | 5 << 2), frame(batch(framed), douyin != 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  // Selectors 0 and 1 take a whole push frame, 2 a bare batch and 3 a single body; the two TikTok
  // files share selector 0 and differ only in compression.
  write(dir, "tiktok_gzip", 0, frame(true));
  write(dir, "tiktok_plain", 0, frame(false));
  write(dir, "douyin_gzip", 1, frame(true));
  write(dir, "batch", 2, batch());
  write(dir, "body", 3, body());
  if (argc > 2) {
    // The selector of each body is its position, as message_body_fuzz reads it.
    std::uint8_t selector = 0;
    // The loop keeps the vector returned by bodies() alive until it ends, so the references into
    // it stay valid.
    for (const auto& [name, bytes] : bodies()) write(argv[2], name, selector++, bytes);
  }
  if (argc > 3) write_dispatch_seeds(argv[3]);
  return 0;
}
