// Push-frame decoding throughput on one core: envelope, gzip inflation and
// batch decoding of TikTok and Douyin frames. Guards the frames/s and MB/s of
// the collector's event path.
//
//   bench_push_frame_decode                       generated fixtures (20,000 frames each)
//   bench_push_frame_decode [--douyin] FILE       a fixture file: [u32 LE length][frame bytes]...
//   bench_push_frame_decode [--douyin] --write-fixture FILE
//                                                 writes the generated fixture in that format
//
// With a fixture file it also prints an inflate-only pass over the same frames
// and the decode's share of it (goal >= 0.85), the decoded messages per method name, the
// sum of gift repeat counts, the chat messages with their total comment length
// in UTF-8 bytes and the number of decode failures. Without one it ends with
// the crafted frames: payloads of a few tens of KB of gzip that inflate to the
// 32 MiB cap of elements which are two or three bytes on the wire and a whole
// record in memory; each prints its decode time and peak allocation, which
// guard "any single push frame decodes in <= 100 ms and <= 64 MiB". Other
// flags go to Google Benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <malloc.h>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "core/wire/wire_table.hpp"
#include "live_collector/live_message_records.hpp"
#include "live_collector/push_frame.hpp"

// Live and peak bytes allocated through operator new, for the crafted frames'
// peaks (the decoders allocate nothing else). Counted only while `counting`:
// the two size look-ups of each block would otherwise weigh on the decode
// passes, which allocate and the inflate-only pass does not. A block taken
// before counting began and given back during it only lowers `live`; each
// crafted frame's peak is measured from the `live` it starts at.
namespace heap {
// Switched on by report_crafted after the benchmarks have run. These three are plain globals
// without locking, so the figures hold only while a single thread allocates.
bool counting = false;
// Signed, because freeing blocks that were taken before counting began can push it below zero.
std::ptrdiff_t live = 0;
std::ptrdiff_t peak = 0;
void* take(std::size_t n) {
  // malloc(0) may return null, which the next line would take for exhaustion, while operator new
  // must return a usable pointer for size zero. Hence the one-byte request.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    // Counts the usable size rather than n, because give() has only the pointer. Both sides must
    // use the same measure or `live` would drift.
    live += static_cast<std::ptrdiff_t>(malloc_usable_size(p));
    if (live > peak) peak = live;
  }
  return p;
}
void give(void* p) noexcept {
  if (p == nullptr) return;
  if (counting) live -= static_cast<std::ptrdiff_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace heap

// The plain, array and sized forms all go through take() and give(), so each block they hand out
// comes from malloc and goes back to free.
void* operator new(std::size_t n) { return heap::take(n); }
void* operator new[](std::size_t n) { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
// The size argument is ignored: give() asks the allocator for the block's size, so sized and
// unsized deletes subtract the same amount.
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace bench_fields {

// Only the two body fields the tallies need, read with the record tables.
struct TikTokGift {
  std::int32_t repeat_count = 0;
};
struct TikTokChat {
  std::string comment;
};
struct DouyinGift {
  std::int64_t repeat_count = 0;
};
struct DouyinChat {
  std::string content;
};

// Field 5 is where tiktok_body and douyin_body write the repeat count of a gift (kind 0). The
// numbers here and in the generator must agree, or the printed sum is wrong.
constexpr zelto::wire::Field<TikTokGift> kTikTokGiftFields[] = {
    zelto::wire::field<&TikTokGift::repeat_count>(5, "repeat_count")};
constexpr zelto::wire::Table<TikTokGift> kTikTokGift{"WebcastGiftMessage", kTikTokGiftFields};
// The unnamed pointer is never read. Its type alone selects the overload, which ties each record
// to its table.
const zelto::wire::Table<TikTokGift>& wire_table(const TikTokGift*) { return kTikTokGift; }

// Field 3 holds the text only in chat bodies (kind 1). Like and social bodies put a number there,
// so this table must be applied to chat messages alone.
constexpr zelto::wire::Field<TikTokChat> kTikTokChatFields[] = {zelto::wire::field<&TikTokChat::comment>(3, "comment")};
constexpr zelto::wire::Table<TikTokChat> kTikTokChat{"WebcastChatMessage", kTikTokChatFields};
const zelto::wire::Table<TikTokChat>& wire_table(const TikTokChat*) { return kTikTokChat; }

constexpr zelto::wire::Field<DouyinGift> kDouyinGiftFields[] = {
    zelto::wire::field<&DouyinGift::repeat_count>(5, "repeat_count")};
// This table name plays no part in choosing the record: tally_message compares the method string
// of the batch entry, which the generator takes from kMethods for both platforms.
constexpr zelto::wire::Table<DouyinGift> kDouyinGift{"GiftMessage", kDouyinGiftFields};
const zelto::wire::Table<DouyinGift>& wire_table(const DouyinGift*) { return kDouyinGift; }

constexpr zelto::wire::Field<DouyinChat> kDouyinChatFields[] = {zelto::wire::field<&DouyinChat::content>(3, "content")};
constexpr zelto::wire::Table<DouyinChat> kDouyinChat{"ChatMessage", kDouyinChatFields};
const zelto::wire::Table<DouyinChat>& wire_table(const DouyinChat*) { return kDouyinChat; }

}  // namespace bench_fields

namespace {

using zelto::wire::Writer;
using Bytes = std::vector<std::uint8_t>;

// Applies per platform: a run without a fixture file generates this many TikTok frames and as many
// Douyin ones.
constexpr std::size_t kFixtureFrames = 20000;

// Indexed by `kind`, so the order must match the switch cases of tiktok_body and douyin_body, and
// the length must match pick(0, 4) in frame().
const char* const kMethods[] = {"WebcastGiftMessage", "WebcastChatMessage", "WebcastLikeMessage",
                                "WebcastMemberMessage", "WebcastSocialMessage"};
// name() draws an index from 0 to 9, so the table must keep at least ten entries. The mix of ASCII
// and multi-byte text makes byte length differ from character count.
const char* const kNames[] = {"小鱼儿", "Luna✨", "夜空中最亮的星", "mike_88", "阿杰", "🌸花花🌸", "Streamer Fan",
                              "快乐每一天", "ZZZ", "奶茶不加糖"};
// Both chat cases draw an index from 0 to 9 and need ten entries here too.
const char* const kComments[] = {"主播好棒！", "666666", "hello from Brazil 🇧🇷", "来了来了", "这首歌叫什么名字？",
                                 "❤️❤️❤️", "gg", "关注了，常来", "what is this game", "哈哈哈哈哈哈哈哈"};

// Builds synthetic push frames from one seeded random stream and two running values, next_id_ and
// now_. Each pick() or rng_() call consumes the stream, so adding, removing or reordering one
// changes what follows it. The distribution's algorithm is left to the standard library, so
// another library may yield other frames from the same seed.
class Generator {
 public:
  // The fixed seed makes runs of the same build decode the same frames, so their timings can be
  // compared.
  explicit Generator(bool douyin) : douyin_(douyin), rng_(20240601) {}

  // Works from the inside out: message bodies, the batch that lists them, its gzip form, and last
  // the envelope. Each layer must be complete before the next, because the outer one stores it as
  // length-prefixed bytes.
  Bytes frame() {
    Writer batch;
    // At least one message per frame, which also guarantees that next_id_ moves on between frames.
    const int count = pick(1, 8);
    for (int i = 0; i < count; ++i) {
      const int kind = pick(0, 4);
      // The body has to be built before the entry is written: it reads next_id_, and the entry
      // then stores that same value and increments it. The first TikTok message thus has 7000000
      // in both places.
      const Bytes body = douyin_ ? douyin_body(kind) : tiktok_body(kind);
      batch.message_field(1, [&](Writer& m) {
        m.string_field(1, kMethods[kind]).bytes_field(2, body).varint_field(3, next_id_++);
      });
    }
    // next_id_ is already past the last message here. If the first frame has 3 messages, this
    // string is "1700000000000_7000003".
    batch.string_field(2, "1700000000000_" + std::to_string(next_id_)).varint_field(3, 1000).varint_field(4, now_);
    batch.string_field(5, "internal_src:dim|wss_push_room_id:7300000000000000000|wss_push_did:7300000000000000001");
    batch.varint_field(8, 10000).varint_field(9, 1);
    const Bytes payload = zelto::wire::gzip_compress(batch.bytes());
    Writer frame;
    // The ids are read without an increment. They still differ from frame to frame, because the
    // loop above advanced next_id_ at least once.
    frame.varint_field(1, next_id_).varint_field(2, 7000000000000000000ull + next_id_).varint_field(3, 5)
        .varint_field(4, 8);
    // Field 8 carries the compressed batch, the same place that tiktok_frame and douyin_frame use
    // for the crafted payloads.
    frame.string_field(6, "pb").string_field(7, "msg").bytes_field(8, payload);
    // Later frames carry later times: the first has 1700000000000, the second 1700000000037.
    now_ += 37;
    return frame.take();
  }

 private:
  // Both bounds are inclusive, so pick(0, 9) can return 9.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  const char* name() { return kNames[pick(0, 9)]; }
  // The random number makes each URL differ, so gzip cannot reduce them all to back-references to
  // one string.
  std::string url(std::string_view kind) {
    return "https://p16-webcast.tiktokcdn.com/img/" + std::string(kind) + "/tos-alisg-avt-0068/" +
           std::to_string(rng_()) + "~tplv-obj.webp?x-expires=1700100000&x-signature=abcdEFGH%3D";
  }

  void tiktok_common(Writer& w, int kind) {
    w.message_field(1, [&](Writer& c) {
      c.string_field(1, kMethods[kind]).varint_field(2, next_id_).varint_field(3, 7300000000000000000ull)
          .varint_field(4, now_);
      // Only member messages (kind 3) carry this nested text, so their common block is larger than
      // that of the other kinds.
      if (kind == 3) c.message_field(8, [](Writer& t) { t.string_field(1, "live_room_enter_toast").string_field(2, "{0:user} joined"); });
    });
  }
  void tiktok_user(Writer& w, std::uint32_t number) {
    w.message_field(number, [&](Writer& u) {
      u.varint_field(1, 6800000000000000000ull + static_cast<std::uint64_t>(pick(0, 1 << 30)));
      u.string_field(3, name());
      u.message_field(9, [&](Writer& i) {
        // Repeating field 1 is how a list of strings goes on the wire, so the decoder meets three
        // entries per avatar.
        for (int k = 0; k < 3; ++k) i.string_field(1, url("avatar"));
      });
      u.string_field(38, "user" + std::to_string(pick(1000, 99999)));
      // Zero is possible, in which case field 64 is absent. badge_gift_body floods this same field
      // with empty entries.
      const int badges = pick(0, 3);
      for (int b = 0; b < badges; ++b) {
        u.message_field(64, [&](Writer& badge) {
          badge.varint_field(3, static_cast<std::uint64_t>(pick(1, 10)));
          badge.message_field(23, [&](Writer& c) {
            c.message_field(3, [](Writer& t) { t.string_field(3, "Lv.{0}"); });
            c.string_field(4, std::to_string(pick(1, 50)));
          });
        });
      }
    });
  }
  // Writes the common block first, then the fields of the kind. The user record sits under a
  // different number by kind: 7 for gifts, 5 for likes and 2 for the rest.
  Bytes tiktok_body(int kind) {
    Writer w;
    tiktok_common(w, kind);
    switch (kind) {
      case 0:
        // Field 5, from 1 to 99, is what tally() adds up as the gift repeat count.
        w.varint_field(2, static_cast<std::uint64_t>(pick(5000, 9000))).varint_field(5, static_cast<std::uint64_t>(pick(1, 99)));
        tiktok_user(w, 7);
        w.varint_field(9, static_cast<std::uint64_t>(pick(0, 1))).varint_field(11, next_id_);
        w.message_field(15, [&](Writer& g) {
          g.varint_field(5, 5655).varint_field(11, 1).varint_field(12, static_cast<std::uint64_t>(pick(1, 500)));
          g.string_field(16, "Rose").message_field(21, [&](Writer& i) { i.string_field(1, url("gift")); });
        });
        w.message_field(32, [](Writer& i) { i.varint_field(4, 1); });
        break;
      case 1:
        tiktok_user(w, 2);
        w.string_field(3, kComments[pick(0, 9)]);
        w.message_field(18, [](Writer& i) { i.varint_field(1, 1).varint_field(4, 1); });
        break;
      case 2:
        w.varint_field(2, static_cast<std::uint64_t>(pick(1, 15))).varint_field(3, static_cast<std::uint64_t>(pick(1000, 900000)));
        tiktok_user(w, 5);
        break;
      case 3:
        tiktok_user(w, 2);
        w.varint_field(10, 1);
        break;
      // Takes kind 4, the social message, as frame() draws kinds from 0 to 4.
      default:
        tiktok_user(w, 2);
        w.varint_field(3, 1).varint_field(4, static_cast<std::uint64_t>(pick(1, 3)));
        break;
    }
    return w.take();
  }

  // One image is two random URLs, a random path and two sizes. douyin_user nests several of these,
  // which makes up much of a Douyin body.
  void douyin_image(Writer& w, std::uint32_t number) {
    w.message_field(number, [&](Writer& i) {
      for (int k = 0; k < 2; ++k) i.string_field(1, url("douyin-user"));
      i.string_field(2, "100x100/aweme-avatar/" + std::to_string(rng_())).varint_field(3, 100).varint_field(4, 100);
    });
  }
  // Holds three images, or four with the block in field 24, so a user brings six or eight random
  // URLs.
  void douyin_user(Writer& w, std::uint32_t number) {
    w.message_field(number, [&](Writer& u) {
      u.varint_field(1, 100000000000ull + static_cast<std::uint64_t>(pick(0, 1 << 30)));
      u.varint_field(2, static_cast<std::uint64_t>(pick(1, 1 << 30))).string_field(3, name());
      u.varint_field(4, static_cast<std::uint64_t>(pick(0, 2)));
      douyin_image(u, 9);
      u.message_field(22, [&](Writer& f) { f.varint_field(1, static_cast<std::uint64_t>(pick(0, 500))).varint_field(2, static_cast<std::uint64_t>(pick(0, 5000))); });
      u.message_field(23, [&](Writer& g) {
        g.varint_field(6, static_cast<std::uint64_t>(pick(1, 60)));
        douyin_image(g, 18);
        g.message_field(14, [&](Writer& gi) { douyin_image(gi, 1); gi.varint_field(3, 10).string_field(4, "10"); });
      });
      // True for one value out of three, so about a third of the users carry this deeply nested
      // block and the decoder sees both shapes.
      if (pick(0, 2) == 0) {
        u.message_field(24, [&](Writer& fc) {
          fc.message_field(1, [&](Writer& d) {
            d.string_field(1, "铁粉团").varint_field(2, static_cast<std::uint64_t>(pick(1, 20))).varint_field(3, 1);
            d.message_field(4, [&](Writer& b) {
              b.message_field(1, [&](Writer& e) { e.varint_field(1, 1); douyin_image(e, 2); });
            });
          });
        });
      }
      u.string_field(38, "dy" + std::to_string(pick(100000, 999999)));
      u.string_field(46, "MS4wLjABAAAA" + std::to_string(rng_()) + std::to_string(rng_()) + "xYzAbC");
    });
  }
  // The id in field 2 is next_id_ plus a large offset, so unlike in TikTok bodies it does not
  // equal the id in the batch entry.
  void douyin_common(Writer& w, int kind) {
    w.message_field(1, [&](Writer& c) {
      c.string_field(1, kMethods[kind]).varint_field(2, 7300000000000000000ull + next_id_)
          .varint_field(3, 7300000000000000001ull).varint_field(4, now_).varint_field(6, 1);
    });
  }
  // Has the same five kinds and the same user field numbers as tiktok_body. Gift count and chat
  // text also keep fields 5 and 3, so tally_message can treat both platforms alike.
  Bytes douyin_body(int kind) {
    Writer w;
    douyin_common(w, kind);
    switch (kind) {
      case 0:
        w.varint_field(2, 463).varint_field(4, 1).varint_field(5, static_cast<std::uint64_t>(pick(1, 99)));
        douyin_user(w, 7);
        w.message_field(15, [&](Writer& g) {
          douyin_image(g, 1);
          g.string_field(2, "送出了 小心心").varint_field(5, 463).varint_field(12, 1).string_field(16, "小心心");
        });
        break;
      case 1:
        douyin_user(w, 2);
        w.string_field(3, kComments[pick(0, 9)]);
        break;
      case 2:
        w.varint_field(2, static_cast<std::uint64_t>(pick(1, 15))).varint_field(3, static_cast<std::uint64_t>(pick(1000, 900000)));
        douyin_user(w, 5);
        break;
      case 3:
        douyin_user(w, 2);
        w.varint_field(3, static_cast<std::uint64_t>(pick(100, 50000))).varint_field(10, 1);
        break;
      default:
        douyin_user(w, 2);
        w.varint_field(3, 1).varint_field(4, 1);
        break;
    }
    return w.take();
  }

  bool douyin_;
  // Declared after douyin_ and initialised in that order by the constructor. Copying a Generator
  // would copy the stream position, and both copies would then produce the same frames.
  std::mt19937_64 rng_;
  std::uint64_t next_id_ = 7000000;
  std::uint64_t now_ = 1700000000000;
};

// `bytes` is the sum of the frame sizes, without the 4-byte length headers of the file format.
// generate() and load() both keep it in step with `frames`.
struct Fixture {
  std::vector<Bytes> frames;
  std::size_t bytes = 0;
};

Fixture generate(bool douyin) {
  Generator generator(douyin);
  Fixture f;
  f.frames.reserve(kFixtureFrames);
  for (std::size_t i = 0; i < kFixtureFrames; ++i) {
    f.frames.push_back(generator.frame());
    f.bytes += f.frames.back().size();
  }
  return f;
}

// Returns false only if the file cannot be opened. An empty file gives true with no frames, and a
// truncated one keeps the frames read so far, so the caller must check for emptiness itself.
bool load(const std::string& path, Fixture& f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (;;) {
    std::uint8_t header[4];
    // The normal end of the file. A partial header of one to three bytes also ends the loop here,
    // without a message.
    if (!in.read(reinterpret_cast<char*>(header), 4)) break;
    // Each byte is widened before its shift, since shifting a promoted int by 24 could reach the
    // sign bit. The bytes 2c 01 00 00 give 0x2c + 0x100 = 300.
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    Bytes frame(length);
    // A zero length skips the read and is kept as an empty frame, which still counts as a frame in
    // the tallies.
    if (length != 0 && !in.read(reinterpret_cast<char*>(frame.data()), length)) {
      std::fprintf(stderr, "fixture truncated after %zu frames\n", f.frames.size());
      break;
    }
    // The size must be added before the move below, which leaves `frame` without its contents.
    f.bytes += frame.size();
    f.frames.push_back(std::move(frame));
  }
  return true;
}

bool save(const std::string& path, const Fixture& f) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& frame : f.frames) {
    const auto n = static_cast<std::uint32_t>(frame.size());
    // Written byte by byte from the lowest, so the file has the same layout on a host of any byte
    // order and matches what load() reads.
    const char header[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 24)};
    out.write(header, 4);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  // A failed open or write leaves the stream in a failed state that later writes do not clear, so
  // one check at the end covers the loop.
  return static_cast<bool>(out);
}

// Decodes one frame; returns the number of messages (0 on failure).
std::size_t decode_frame(const Bytes& frame, bool douyin) {
  if (douyin) {
    auto r = zelto::collector::decode_douyin_push_frame(frame);
    return r.ok() ? r->response.messages_list.size() : 0;
  }
  auto r = zelto::collector::decode_webcast_push_frame_payload(frame);
  // A TikTok frame can decode well and yet have no message list, so the list is tested before its
  // size is read. That case gives 0, like a failure.
  return r.ok() && r->messages ? r->messages->size() : 0;
}

// Decodes the frames in a circle for as long as the library asks. The fixture must hold at least
// one frame, because index 0 is read before any bound is checked; main() ensures this.
void run_fixture(benchmark::State& state, const Fixture* f, bool douyin) {
  std::size_t i = 0;
  std::size_t messages = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const Bytes& frame = f->frames[i];
    messages += decode_frame(frame, douyin);
    // Adds compressed frame sizes, so the reported byte rate is wire throughput, not inflated
    // output.
    bytes += static_cast<std::int64_t>(frame.size());
    if (++i == f->frames.size()) i = 0;
  }
  // Uses the message count, so the compiler cannot treat the decoding as having no result.
  benchmark::DoNotOptimize(messages);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(bytes);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Keeps two kinds of failure apart: a frame that does not decode adds no messages, while a failed
// gift or chat body is still counted under its method.
struct Tally {
  // std::less<> permits a look-up by string_view without building a std::string first.
  std::map<std::string, std::size_t, std::less<>> per_method;
  std::int64_t gift_repeat_sum = 0;
  std::size_t chats = 0;
  std::size_t comment_bytes = 0;
  std::size_t frame_failures = 0;
  std::size_t body_failures = 0;
};

// These two overloads hide that the text member has a different name on each platform, so
// tally_message needs only one template.
std::size_t text_size(const bench_fields::TikTokChat& c) { return c.comment.size(); }
std::size_t text_size(const bench_fields::DouyinChat& c) { return c.content.size(); }

template <class Gift, class Chat>
void tally_message(std::string_view method, std::span<const std::uint8_t> payload, Tally& t) {
  // Looked up by the view: only a name not yet counted is copied.
  auto counted = t.per_method.find(method);
  if (counted == t.per_method.end()) counted = t.per_method.emplace(std::string(method), 0).first;
  ++counted->second;
  // Only gift and chat bodies are decoded. The other methods are counted by name and their
  // payloads are left alone.
  if (method == "WebcastGiftMessage") {
    auto g = zelto::wire::decode<Gift>(payload);
    if (g.ok()) {
      t.gift_repeat_sum += g->repeat_count;
    } else {
      ++t.body_failures;
    }
  } else if (method == "WebcastChatMessage") {
    auto c = zelto::wire::decode<Chat>(payload);
    if (c.ok()) {
      ++t.chats;
      t.comment_bytes += text_size(*c);
    } else {
      ++t.body_failures;
    }
  }
}

// The floor under a decode pass: each frame's envelope read and its payload
// inflated into one reused buffer, nothing else. The decoder can approach it
// but never pass it, so the ratio of the two says what the rest costs.
std::size_t inflate_only(const Fixture& f, bool douyin) {
  zelto::wire::ByteBuffer out;
  std::string error;
  std::size_t inflated = 0;
  for (const auto& frame : f.frames) {
    // Used after the envelope has gone out of scope, so it must refer to the bytes of `frame`, not
    // to storage that the envelope owns.
    std::span<const std::uint8_t> payload;
    if (douyin) {
      auto envelope = zelto::wire::decode<zelto::collector::douyin::PushFrame>(frame);
      if (!envelope.ok()) continue;
      payload = envelope->payload;
    } else {
      auto envelope = zelto::wire::decode<zelto::collector::webcast::WebcastPushFrame>(frame);
      if (!envelope.ok()) continue;
      payload = envelope->payload;
    }
    // Frames that fail to parse or inflate add nothing to the sum, and the pass goes on with the
    // next one.
    if (zelto::wire::inflate_gzip_into(payload, out, error) == zelto::wire::InflateStatus::Ok) inflated += out.size();
  }
  return inflated;
}

// Runs the full decoder on each frame once and then the body records on its messages. main() times
// this as the decode side of the ratio.
Tally tally(const Fixture& f, bool douyin) {
  Tally t;
  for (const auto& frame : f.frames) {
    if (douyin) {
      auto r = zelto::collector::decode_douyin_push_frame(frame);
      if (!r.ok()) {
        ++t.frame_failures;
        continue;
      }
      for (const auto& m : r->response.messages_list) {
        tally_message<bench_fields::DouyinGift, bench_fields::DouyinChat>(m.method, m.payload, t);
      }
    } else {
      auto r = zelto::collector::decode_webcast_push_frame_payload(frame);
      if (!r.ok()) {
        ++t.frame_failures;
        continue;
      }
      // No message list is not a failure: the frame is passed over without touching either failure
      // count.
      if (!r->messages) continue;
      for (const auto& m : *r->messages) {
        tally_message<bench_fields::TikTokGift, bench_fields::TikTokChat>(m.type, m.payload, t);
      }
    }
  }
  return t;
}

// ---- crafted frames ----

constexpr std::size_t kInflatedCap = std::size_t{32} << 20;

// `unit` repeated until the payload would pass the inflation cap.
Bytes flood(const Bytes& unit, std::size_t budget = kInflatedCap) {
  Bytes out;
  // Reserves the full budget at once, so the insertions never reallocate. A 2-byte unit fills 32
  // MiB with 16,777,216 copies. A 3-byte unit fits 11,184,810 times and leaves 2 bytes unused. The
  // unit must not be empty, or the loop would never end.
  out.reserve(budget);
  while (out.size() + unit.size() <= budget) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A TikTok gift body whose user carries `body_bytes` of empty badges (field
// 64: three bytes each).
Bytes badge_gift_body(std::size_t body_bytes) {
  Writer user;
  user.raw(flood({0x82, 0x04, 0x00}, body_bytes));
  Writer body;
  // Field 7 is the user of a gift body, as in tiktok_body. Its tag and length come on top of
  // body_bytes, so the result is slightly larger than asked for.
  body.bytes_field(7, user.bytes());
  return body.take();
}

// A named frame with its platform. decode_bodies has an effect only for TikTok frames, because
// run_crafted reads it in that branch alone.
struct Crafted {
  const char* name;
  bool douyin;
  Bytes frame;
  bool decode_bodies;  // also decode each gift body as the live dispatcher does
};

// Compresses at level 9, as the aim is the smallest wire frame for a given inflated size.
Bytes tiktok_frame(const Bytes& batch) {
  Writer frame;
  frame.string_field(6, "pb").string_field(7, "msg").bytes_field(8, zelto::wire::gzip_compress(batch, 9));
  return frame.take();
}
Bytes douyin_frame(const Bytes& response) {
  Writer frame;
  frame.bytes_field(8, zelto::wire::gzip_compress(response, 9));
  return frame.take();
}

std::vector<Crafted> crafted_frames() {
  std::vector<Crafted> out;
  // Two bytes per element make 16,777,216 messages in this batch, each of which would need a
  // record.
  out.push_back({"TikTok: empty messages (0a 00)", false, tiktok_frame(flood({0x0a, 0x00})), false});
  out.push_back({"TikTok: empty ws_params entries (3a 00)", false, tiktok_frame(flood({0x3a, 0x00})), false});
  out.push_back({"Douyin: empty messages (0a 00)", true, douyin_frame(flood({0x0a, 0x00})), false});
  out.push_back({"Douyin: empty route_params entries (3a 00)", true, douyin_frame(flood({0x3a, 0x00})), false});
  {
    // One message carrying (almost) the whole cap as its body: the copy the
    // batch would make of it is charged to the frame's budget first.
    Writer batch;
    batch.message_field(1, [&](Writer& m) {
      // The 64 bytes left free make room for the wrapping. The method name takes 20 bytes with its
      // tag and length, and three nested lengths take 5 each, 35 in all, so the batch stays below
      // the cap.
      m.string_field(1, "WebcastGiftMessage").bytes_field(2, badge_gift_body(kInflatedCap - 64));
    });
    out.push_back({"TikTok: one 32 MiB gift body of empty badges, body decoded", false, tiktok_frame(batch.bytes()), true});
  }
  {
    // Gift bodies that each would build almost the whole budget in records:
    // 32 MiB of them, and as many as the budget lets the batch copy (the
    // bodies then share what is left).
    const Bytes body = badge_gift_body(120 << 10);
    Writer message;
    message.string_field(1, "WebcastGiftMessage").bytes_field(2, body);
    // Wraps the message as a complete batch entry of 122,912 bytes, so flood() repeats whole
    // entries and never cuts one.
    Writer one;
    one.bytes_field(1, message.bytes());
    // At that entry size, 272 entries fit in 32 MiB.
    out.push_back({"TikTok: 32 MiB of 120 KiB gift bodies of empty badges, bodies decoded", false,
                   tiktok_frame(flood(one.bytes())), true});
    // Here 59 entries fit in 7 MiB.
    out.push_back({"TikTok: 7 MiB of 120 KiB gift bodies of empty badges, bodies decoded", false,
                   tiktok_frame(flood(one.bytes(), std::size_t{7} << 20)), true});
  }
  return out;
}

// `ok` speaks of the frame alone. `error` may be filled while `ok` is true, and then it is the
// first refused body's message.
struct CraftedRun {
  bool ok = false;
  std::string error;
  std::size_t messages = 0;
  std::size_t body_failures = 0;
  double ms = 0;
  std::size_t peak = 0;
};

CraftedRun run_crafted(const Crafted& c) {
  CraftedRun run;
  // The crafted frame already exists at this point, so its own bytes are part of the base and not
  // of the reported peak.
  const std::ptrdiff_t base = heap::live;
  // Starts the high-water mark anew, or an earlier, larger frame would hide this one's peak.
  heap::peak = base;
  const auto start = std::chrono::steady_clock::now();
  if (c.douyin) {
    auto r = zelto::collector::decode_douyin_push_frame(c.frame);
    run.ok = r.ok();
    if (r.ok()) run.messages = r->response.messages_list.size();
    else run.error = r.error();
  } else {
    auto r = zelto::collector::decode_webcast_push_frame_payload(c.frame);
    run.ok = r.ok();
    if (!r.ok()) {
      run.error = r.error();
    } else if (r->messages) {
      run.messages = r->messages->size();
      if (c.decode_bodies) {
        for (const auto& m : *r->messages) {
          // All bodies of a frame draw on the one budget that came with the decoded batch, so they
          // are limited together. `gift` is released after each turn, while the batch stays alive
          // throughout.
          auto gift = zelto::wire::decode<zelto::collector::webcast::WebcastGiftMessage>(m.payload, r->body_budget.get());
          if (!gift.ok()) {
            ++run.body_failures;
            if (run.error.empty()) run.error = gift.error();
          }
        }
      }
    }
  }
  // The decoded result has left its scope by now, so the time includes freeing it as well as
  // building it.
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.peak = static_cast<std::size_t>(heap::peak - base);
  return run;
}

void report_crafted() {
  // Must come before the first run_crafted call, since peaks stay at zero while counting is off.
  heap::counting = true;
  std::printf("\ncrafted frames (each inflates to at most the 32 MiB cap):\n");
  double worst_ms = 0;
  std::size_t worst_peak = 0;
  for (const Crafted& c : crafted_frames()) {
    // Best of three, so a page-fault warm-up of the first run is not the figure.
    CraftedRun best = run_crafted(c);
    for (int i = 0; i < 2; ++i) {
      CraftedRun again = run_crafted(c);
      // Only the time is taken from the repeats. Peak, message count and error remain those of the
      // first run.
      if (again.ms < best.ms) best.ms = again.ms;
    }
    // The text is built in a temporary string that lives until the printf call has finished, so
    // the pointer from c_str() is valid for its whole use.
    std::printf("  %s\n    wire %zu bytes; %s; %.1f ms, peak %.1f MiB\n", c.name, c.frame.size(),
                best.ok ? ("decoded " + std::to_string(best.messages) + " messages" +
                           (best.body_failures ? ", " + std::to_string(best.body_failures) + " bodies refused" : ""))
                              .c_str()
                        : "refused",
                best.ms, static_cast<double>(best.peak) / (1 << 20));
    if (!best.error.empty()) std::printf("    %s\n", best.error.c_str());
    // Time and peak are tracked apart, so the two worst figures may belong to different frames.
    if (best.ms > worst_ms) worst_ms = best.ms;
    if (best.peak > worst_peak) worst_peak = best.peak;
  }
  // The bounds are only printed for comparison; exceeding them does not change the exit code.
  std::printf("worst crafted frame: %.1f ms, peak %.1f MiB (bound: 100 ms, 64 MiB)\n", worst_ms,
              static_cast<double>(worst_peak) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  bool douyin = false;
  std::string fixture_path;
  std::string write_path;
  // Collects what this program does not handle itself. The program name goes first because the
  // benchmark library expects an ordinary argument vector.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--douyin") {
      douyin = true;
    } else if (arg == "--write-fixture" && i + 1 < argc) {
      write_path = argv[++i];
    } else if (arg.starts_with("--write-fixture=")) {
      // 16 is the length of "--write-fixture=", so the path is what follows the equals sign.
      write_path = std::string(arg.substr(16));
    } else if (!arg.starts_with("-") && fixture_path.empty()) {
      // Only the first bare argument becomes the fixture path. A second one goes to `rest` and is
      // reported as unrecognised later.
      fixture_path = std::string(arg);
    } else {
      rest.push_back(argv[i]);
    }
  }

  // Writing takes precedence: the program exits after it, and a fixture path given as well is not
  // read.
  if (!write_path.empty()) {
    const Fixture f = generate(douyin);
    if (!save(write_path, f)) {
      std::fprintf(stderr, "cannot write %s\n", write_path.c_str());
      return 1;
    }
    std::printf("wrote %zu frames (%zu bytes) to %s\n", f.frames.size(), f.bytes, write_path.c_str());
    return 0;
  }

  // The registered benchmarks hold pointers to these objects and use them only in
  // RunSpecifiedBenchmarks, so they must stay in place until then.
  static Fixture tiktok;
  static Fixture douyin_fixture;
  static Fixture file;
  if (!fixture_path.empty()) {
    // The emptiness check matters as much as the load: run_fixture reads frame 0 without asking.
    if (!load(fixture_path, file) || file.frames.empty()) {
      std::fprintf(stderr, "no frames in %s\n", fixture_path.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(douyin ? "DouyinPushFrame/file" : "WebcastPushFrame/file", run_fixture, &file, douyin);
  } else {
    // Without a file both platforms are measured, whatever --douyin says.
    tiktok = generate(false);
    douyin_fixture = generate(true);
    benchmark::RegisterBenchmark("WebcastPushFrame/generated", run_fixture, &tiktok, false);
    benchmark::RegisterBenchmark("DouyinPushFrame/generated", run_fixture, &douyin_fixture, true);
  }

  int bench_argc = static_cast<int>(rest.size());
  // Removes the flags it knows from `rest` and lowers bench_argc, so what remains for the next
  // check is unknown to both parsers.
  benchmark::Initialize(&bench_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(bench_argc, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!fixture_path.empty()) {
    // The two passes in turn, five times each, the fastest of each kept: a
    // ratio taken in one run holds when the machine's speed drifts.
    Tally t;
    // Larger than any real duration, so the first round always replaces it.
    double decode_seconds = 1e300;
    double inflate_seconds = 1e300;
    std::size_t inflated = 0;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      // Assigned anew in each round, not added to, so the printed counts are those of a single
      // pass.
      t = tally(file, douyin);
      decode_seconds = std::min(decode_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      // The clock restarts here, or the tally pass would be charged to the inflate pass.
      start = std::chrono::steady_clock::now();
      inflated = inflate_only(file, douyin);
      inflate_seconds = std::min(inflate_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(inflated);
    const auto frames = static_cast<double>(file.frames.size());
    std::printf("\nfixture %s: %zu frames, %zu bytes (%s)\n", fixture_path.c_str(), file.frames.size(), file.bytes,
                douyin ? "Douyin" : "TikTok");
    std::printf("one pass with body fields: %.0f frames/s, %.1f MB/s\n", frames / decode_seconds,
                static_cast<double>(file.bytes) / decode_seconds / 1e6);
    std::printf("inflate-only pass (envelope + gzip): %.0f frames/s\n", frames / inflate_seconds);
    // Inflate time stands on top because the ratio compares speeds: 0.85 s to inflate against 1.00
    // s to decode gives 0.85, and a slower decoder lowers it.
    std::printf("decode / inflate-only: %.2f (goal >= 0.85)\n", inflate_seconds / decode_seconds);
    std::printf("messages per method:\n");
    for (const auto& [method, count] : t.per_method) std::printf("  %-28s %zu\n", method.c_str(), count);
    std::printf("gift repeat count sum: %lld\n", static_cast<long long>(t.gift_repeat_sum));
    std::printf("chat messages: %zu, comment bytes (UTF-8): %zu\n", t.chats, t.comment_bytes);
    std::printf("decode failures: %zu frames, %zu gift/chat bodies\n", t.frame_failures, t.body_failures);
  } else {
    // Comes after the benchmarks, so the size look-ups it switches on do not weigh on their
    // timings.
    report_crafted();
  }
  return 0;
}
