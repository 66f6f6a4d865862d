/*
 * Checks the sealed envelope format and the outbound queue of a client link that uses it. The
 * envelope tests seal a text, open it again or alter it first, and cover key derivation, nonces,
 * direction and the inbound size limit. The queue tests create a link with or without a key, seal
 * into it and read the receiving end, comparing the bytes with the running count in queued_bytes.
 * Closing the receiver shows how a send fails. The expected sizes rest on a fixed cost of 30 bytes
 * for each sealed frame.
 */
#include "widget_server/envelope.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::widget {
namespace {

// The span only borrows the string. A temporary passed here lives until the end of the full
// expression, which is long enough for a call that takes the span as its argument.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const LinkKey& key) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : key) {
    // The high half of the byte comes first, so 0x7a is written as "7a".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

const LinkKey kKey = derive_link_envelope_key(kDefaultLinkKeyPrefix, "abc");

TEST(LinkKey, IsTheSha256OfThePrefixFollowedByTheCode) {
  // sha256("ZELTO-LINKabc"), computed independently with sha256sum.
  EXPECT_EQ(hex(kKey), "7a5af4b718259b3cc462ddaa278592d8663ff63ea13368728869cdfb334f5410");
  // The case of the code matters: "ABC" and "abc" lead to different keys.
  EXPECT_NE(hex(derive_link_envelope_key(kDefaultLinkKeyPrefix, "ABC")), hex(kKey));
}

TEST(Envelope, SealsAndOpensInBothDirections) {
  for (auto direction : {EnvelopeDirection::server_to_client, EnvelopeDirection::client_to_server}) {
    for (std::string text : {std::string(), std::string(R"({"type":"heartbeat"})"), std::string("größe ✓")}) {
      auto sealed = seal_envelope(kKey, text, direction);
      ASSERT_TRUE(sealed.ok());
      // The 30 extra bytes are 2 for the "M1" marker, 12 for the nonce and 16 after that. Size
      // counts bytes, not characters: the last text has 11 bytes and seals to 41, and the empty
      // one seals to 30.
      ASSERT_EQ(sealed->size(), text.size() + 30);
      EXPECT_EQ(sealed->substr(0, 2), "M1");
      auto opened = open_envelope(kKey, bytes(*sealed), direction);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(*opened, text);
    }
  }
}

TEST(Envelope, UsesAFreshNonceForEveryFrame) {
  auto a = seal_envelope(kKey, "same", EnvelopeDirection::server_to_client);
  auto b = seal_envelope(kKey, "same", EnvelopeDirection::server_to_client);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Compares bytes 2 to 13, the nonce alone, because a difference elsewhere in the frame would not
  // prove that the nonce changed.
  EXPECT_NE(a->substr(2, 12), b->substr(2, 12));
}

TEST(Envelope, RejectsTamperedWrongDirectionWrongKeyAndMalformedFrames) {
  const std::string sealed = *seal_envelope(kKey, R"({"type":"heartbeat"})", EnvelopeDirection::client_to_server);
  auto rejects = [&](const std::string& frame, const LinkKey& key, EnvelopeDirection d) {
    return !open_envelope(key, bytes(frame), d).has_value();
  };
  std::string lastByte = sealed;
  lastByte.back() ^= 1;
  std::string cipherByte = sealed;
  // Marker and nonce take up bytes 0 to 13, so byte 15 lies in the sealed text behind them.
  cipherByte[15] ^= 0x20;
  std::string magic = sealed;
  magic[1] = '2';
  EXPECT_TRUE(rejects(lastByte, kKey, EnvelopeDirection::client_to_server));
  EXPECT_TRUE(rejects(cipherByte, kKey, EnvelopeDirection::client_to_server));
  EXPECT_TRUE(rejects(magic, kKey, EnvelopeDirection::client_to_server));
  // The frame is untouched here and only the direction differs, so the direction must take part in
  // the check.
  EXPECT_TRUE(rejects(sealed, kKey, EnvelopeDirection::server_to_client));
  // One changed letter in the code, or in the prefix on the next line, is enough to make the key
  // useless for this frame.
  EXPECT_TRUE(rejects(sealed, derive_link_envelope_key(kDefaultLinkKeyPrefix, "abd"), EnvelopeDirection::client_to_server));
  EXPECT_TRUE(rejects(sealed, derive_link_envelope_key("ZELTO-LINX", "abc"), EnvelopeDirection::client_to_server));
  // At 29 bytes the frame is one short of what even an empty text needs.
  EXPECT_TRUE(rejects(sealed.substr(0, 29), kKey, EnvelopeDirection::client_to_server));

  // Valid tag over bytes that are not UTF-8.
  const std::string notText = *seal_envelope(kKey, std::string("\xff\xfe", 2), EnvelopeDirection::client_to_server);
  // Sealing accepts any bytes; it is opening that insists on UTF-8.
  EXPECT_TRUE(rejects(notText, kKey, EnvelopeDirection::client_to_server));
}

TEST(Envelope, AcceptsFourMebibytesOfPlaintextAndDropsOneByteMore) {
  const std::string limit(kMaxInboundPlaintext, 'a');
  auto at_limit = seal_envelope(kKey, limit, EnvelopeDirection::client_to_server);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_TRUE(open_envelope(kKey, bytes(*at_limit), EnvelopeDirection::client_to_server).has_value());
  // Sealing has no such limit and still succeeds, so the refusal below comes from opening.
  auto over = seal_envelope(kKey, limit + "a", EnvelopeDirection::client_to_server);
  ASSERT_TRUE(over.ok());
  EXPECT_FALSE(open_envelope(kKey, bytes(*over), EnvelopeDirection::client_to_server).has_value());
}

TEST(ClientLinkQueue, SealsOnKeyedLinksAndCountsTheBytes) {
  auto [link, rx] = make_client_link(std::make_shared<const LinkKey>(kKey));
  ASSERT_TRUE(widget_envelope_seal(*link, "hello"));
  // Five bytes of text plus the 30 of the envelope.
  EXPECT_EQ(link->queued_bytes.load(), 35u);
  auto item = rx.try_recv();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kind, OutboundItem::Kind::binary);
  // The item carries its own count, so the reader can take the same amount off queued_bytes after
  // removing it.
  EXPECT_EQ(item->counted, 35u);
  EXPECT_EQ(open_envelope(kKey, bytes(*item->bytes), EnvelopeDirection::server_to_client), "hello");

  // Inbound on a keyed link: sealed for the server, not the S2C frame echoed back.
  const std::string c2s = *seal_envelope(kKey, "hi", EnvelopeDirection::client_to_server);
  EXPECT_EQ(open_widget_envelope(*link, bytes(c2s)), "hi");
  EXPECT_FALSE(open_widget_envelope(*link, bytes(*item->bytes)).has_value());
}

TEST(ClientLinkQueue, SendsPlainTextOnLinksWithoutAKey) {
  auto [link, rx] = make_client_link(nullptr);
  ASSERT_TRUE(widget_envelope_seal(*link, "{}"));
  auto item = rx.try_recv();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kind, OutboundItem::Kind::text);
  EXPECT_EQ(*item->bytes, "{}");
  // Plain text has no envelope cost, so the count is the two bytes of the text.
  EXPECT_EQ(link->queued_bytes.load(), 2u);
  const std::string text = R"({"type":"heartbeat"})";
  EXPECT_EQ(open_widget_envelope(*link, bytes(text)), text);
  // A lone 0xC3 starts a two-byte UTF-8 character that never ends, so links without a key check
  // their text as well.
  EXPECT_FALSE(open_widget_envelope(*link, bytes(std::string("\xc3", 1))).has_value());
}

TEST(ClientLinkQueue, ASharedFrameIsSealedOncePerKeyAndEachLinkCountsItsOwnBytes) {
  // Two links of one code (each with its own copy of the key), one of
  // another code, one without a key.
  auto [same1, rx1] = make_client_link(std::make_shared<const LinkKey>(kKey));
  auto [same2, rx2] = make_client_link(std::make_shared<const LinkKey>(kKey));
  const LinkKey otherKey = derive_link_envelope_key(kDefaultLinkKeyPrefix, "xyz");
  auto [other, rx3] = make_client_link(std::make_shared<const LinkKey>(otherKey));
  auto [plain, rx4] = make_client_link(nullptr);
  const std::string text = R"({"payload":{},"type":"state"})";
  SharedFrame frame(text);
  for (ClientLink* link : {same1.get(), same2.get(), other.get(), plain.get()})
    ASSERT_TRUE(widget_envelope_seal(*link, frame));
  auto i1 = rx1.try_recv();
  auto i2 = rx2.try_recv();
  auto i3 = rx3.try_recv();
  auto i4 = rx4.try_recv();
  ASSERT_TRUE(i1 && i2 && i3 && i4);
  // Compares the pointers, not the contents. A second sealing would have used a new nonce and
  // another buffer.
  EXPECT_EQ(i1->bytes, i2->bytes) << "the same buffer, not a second sealing";
  EXPECT_NE(*i1->bytes, *i3->bytes);
  EXPECT_EQ(open_envelope(kKey, bytes(*i1->bytes), EnvelopeDirection::server_to_client), text);
  EXPECT_EQ(open_envelope(otherKey, bytes(*i3->bytes), EnvelopeDirection::server_to_client), text);
  EXPECT_EQ(i4->kind, OutboundItem::Kind::text);
  EXPECT_EQ(*i4->bytes, text);
  // The text has 29 bytes, so each keyed link counts 59 and the plain one 29, even where two links
  // share a buffer.
  for (const auto& link : {same1, same2, other}) EXPECT_EQ(link->queued_bytes.load(), text.size() + 30);
  EXPECT_EQ(plain->queued_bytes.load(), text.size());
  // A link whose writer is gone fails alone; the others keep their frame.
  rx2.close();
  EXPECT_FALSE(widget_envelope_seal(*same2, frame));
  EXPECT_FALSE(same2->alive.load());
  EXPECT_TRUE(widget_envelope_seal(*same1, frame));
  // The frame still holds the buffer it sealed first, and the failed send in between has not
  // replaced it.
  EXPECT_EQ(rx1.try_recv()->bytes, i1->bytes);
}

TEST(ClientLinkQueue, UndoesTheCountAndClosesTheLinkWhenTheWriterIsGone) {
  auto [link, rx] = make_client_link(std::make_shared<const LinkKey>(kKey));
  ASSERT_TRUE(widget_envelope_seal(*link, "a"));
  rx.close();
  EXPECT_FALSE(widget_envelope_seal(*link, "bbbb"));
  // The 31 bytes belong to "a", which was queued and never read. The 34 for "bbbb" were added and
  // taken off again when the send failed.
  EXPECT_EQ(link->queued_bytes.load(), 31u);
  EXPECT_FALSE(link->alive.load());
}

}  // namespace
}  // namespace zelto::widget
