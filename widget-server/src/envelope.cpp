/*
 * Seals and opens the AES-256-GCM envelopes of widget links and puts outbound items on a link's
 * queue. A frame for sending goes through SharedFrame, which seals it once per key or keeps it
 * plain for a link without a key; the item is then counted, sent to the channel, and the link's
 * wake told. Inbound messages take the reverse path by the same key. The cipher contexts belong to
 * a thread, so sealing and opening take no lock.
 */
#include "widget_server/envelope.hpp"

#include "core/log/log.hpp"
#include "core/wire/wire_reader.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zelto::widget {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kMagic = "M1";
constexpr std::string_view kSealFault = "AES-GCM seal never fails on valid key/nonce";

// The direction is authenticated but not sent: a frame sealed for one direction fails the tag
// check when opened as the other, so a server frame sent back is not taken for a client's.
std::string_view associated_data(EnvelopeDirection direction) {
  return direction == EnvelopeDirection::server_to_client ? "M1S2C" : "M1C2S";
}

// One AES-256-GCM context per thread and direction, set up with the cipher
// and the nonce length once: each envelope only sets its key and nonce,
// which resets everything else. Setting the cipher up again for every
// envelope cost more than sealing a small frame.
struct CipherContext {
  explicit CipherContext(bool encrypt) : ctx(EVP_CIPHER_CTX_new()) {
    const bool ok =
        ctx != nullptr &&
        (encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                 : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1;
    // A failed setup leaves ctx null for the rest of the thread's life; sealing and opening test
    // for that and fail.
    if (!ok) {
      EVP_CIPHER_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* ctx;
};

EVP_CIPHER_CTX* sealing_context() {
  thread_local CipherContext c(true);
  return c.ctx;
}

EVP_CIPHER_CTX* opening_context() {
  thread_local CipherContext c(false);
  return c.ctx;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// The key is the SHA-256 of prefix directly followed by code, so both ends need the very same
// bytes of each.
LinkKey derive_link_envelope_key(std::string_view prefix, std::string_view code) {
  LinkKey key{};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned int length = 0;
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, prefix.data(), prefix.size());
  EVP_DigestUpdate(md, code.data(), code.size());
  EVP_DigestFinal_ex(md, key.data(), &length);
  EVP_MD_CTX_free(md);
  return key;
}

Result<std::string> seal_envelope(const LinkKey& key, std::string_view text, EnvelopeDirection direction) {
  // The whole frame is built in place: magic, nonce, ciphertext, tag.
  std::string frame(text.size() + kEnvelopeOverhead, '\0');
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  std::memcpy(out, kMagic.data(), kMagic.size());
  unsigned char* nonce = out + kMagic.size();
  // Every nonce comes from the OS generator; no frame goes out without one.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(std::string(kSealFault));
  // EVP takes lengths as int, so a longer text has to be turned away before the cast below.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail(std::string(kSealFault));

  EVP_CIPHER_CTX* ctx = sealing_context();
  const std::string_view aad = associated_data(direction);
  int written = 0;
  int final_len = 0;
  // The order is fixed by GCM: key and nonce, associated data (null output), text, final step, and
  // only then the tag. Offset 14 is 2 bytes of magic plus 12 of nonce; a 5-byte text thus has its
  // tag at 19 to 34. After the associated data `written` holds 5, its length, which is why an
  // empty text uses 0 instead.
  const bool ok =
      ctx != nullptr && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &written, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      (text.empty() || EVP_EncryptUpdate(ctx, out + 14, &written, bytes_of(text), static_cast<int>(text.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx, out + 14 + (text.empty() ? 0 : written), &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + 14 + text.size()) == 1;
  if (!ok) return fail(std::string(kSealFault));
  return frame;
}

std::optional<std::string> open_envelope(const LinkKey& key, std::span<const std::uint8_t> frame,
                                         EnvelopeDirection direction) {
  // Checked first: a shorter frame would make the subtraction wrap round and the fixed offsets
  // below read past the end. The upper bound holds before any plaintext is allocated.
  if (frame.size() < kEnvelopeOverhead || frame.size() - kEnvelopeOverhead > kMaxInboundPlaintext) return std::nullopt;
  if (frame[0] != 'M' || frame[1] != '1') return std::nullopt;
  const std::uint8_t* nonce = frame.data() + 2;
  const std::size_t n = frame.size() - kEnvelopeOverhead;
  const std::uint8_t* ciphertext = frame.data() + 14;
  // EVP wants a writable tag buffer.
  unsigned char tag[kTagSize];
  std::memcpy(tag, frame.data() + 14 + n, kTagSize);

  std::string plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  EVP_CIPHER_CTX* ctx = opening_context();
  const std::string_view aad = associated_data(direction);
  int written = 0;
  int final_len = 0;
  // What lands in `plain` here is unverified; it may leave this function only after the final step
  // has accepted the tag, which must be set before that step.
  const bool set_up =
      ctx != nullptr && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &written, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      (n == 0 || EVP_DecryptUpdate(ctx, out, &written, ciphertext, static_cast<int>(n)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1;
  // The final step compares the tag in constant time.
  if (!set_up || EVP_DecryptFinal_ex(ctx, out + (n == 0 ? 0 : written), &final_len) != 1) return std::nullopt;
  if (!wire::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()})) return std::nullopt;
  return plain;
}

// The link keeps the sending end and the caller gets the receiving one. A null key makes a
// plain-text link.
std::pair<std::shared_ptr<ClientLink>, Receiver<OutboundItem>> make_client_link(std::shared_ptr<const LinkKey> key) {
  auto [tx, rx] = channel<OutboundItem>();
  auto link = std::make_shared<ClientLink>();
  link->outbound = std::move(tx);
  link->key = std::move(key);
  return {std::move(link), std::move(rx)};
}

// A start still parked when the wake goes is run here, so whoever parked it is not left waiting
// for good.
WriterWake::~WriterWake() {
  // No lock: nothing else holds the wake any more.
  if (start_) std::exchange(start_, nullptr)();
}

// The start is taken out under the lock, so it runs once, and called outside it, so it can use the
// wake again.
void WriterWake::queued() {
  Start start;
  {
    std::lock_guard lock(mutex_);
    start = std::exchange(start_, nullptr);
  }
  if (start) start();
}

// Senders queue their item before they call queued(). With the check and the parking under one
// lock, either has_work sees the item or queued() finds the start, and no wake-up is lost.
bool WriterWake::idle_unless(const std::function<bool()>& has_work, Start start) {
  std::lock_guard lock(mutex_);
  if (has_work()) return false;
  start_ = std::move(start);
  return true;
}

// Links with equal keys share one sealed buffer, nonce included. A failed seal is not remembered,
// so the next link tries again.
std::optional<OutboundItem> SharedFrame::item_for(const ClientLink& link) {
  OutboundItem item;
  if (link.key) {
    auto it = std::find_if(sealed_.begin(), sealed_.end(), [&](const auto& e) { return e.first == *link.key; });
    if (it == sealed_.end()) {
      auto sealed = seal_envelope(*link.key, text_, EnvelopeDirection::server_to_client);
      if (!sealed.ok()) {
        ZLOG_ERROR("LocalWidgetWS", sealed.error());
        return std::nullopt;
      }
      it = sealed_.emplace(sealed_.end(), *link.key, std::make_shared<const std::string>(std::move(*sealed)));
    }
    item.kind = OutboundItem::Kind::binary;
    item.bytes = it->second;
    item.counted = text_.size() + kEnvelopeOverhead;
  } else {
    if (!plain_) plain_ = std::make_shared<const std::string>(text_);
    item.kind = OutboundItem::Kind::text;
    item.bytes = plain_;
    item.counted = text_.size();
  }
  return item;
}

namespace {

// Bytes are counted before the send, because the receiver may take the item at once; a failed send
// takes them back and marks the link dead.
bool queue_item(ClientLink& link, OutboundItem item) {
  const std::uint64_t counted = item.counted;
  link.queued_bytes.fetch_add(counted);
  if (!link.outbound.send(std::move(item))) {
    link.queued_bytes.fetch_sub(counted);
    link.alive.store(false);
    return false;
  }
  link.wake->queued();
  return true;
}

}  // namespace

// False means either that sealing failed or that the queue is gone; only the latter clears
// `alive`.
bool widget_envelope_seal(ClientLink& link, SharedFrame& frame) {
  auto item = frame.item_for(link);
  return item && queue_item(link, std::move(*item));
}

bool widget_envelope_seal(ClientLink& link, std::string_view text) {
  SharedFrame frame(text);
  return widget_envelope_seal(link, frame);
}

// The close item is queued before `closing` is set, so whoever that wakes can already find it.
// Both flags change even if the queue is gone.
void queue_widget_close(ClientLink& link, std::uint16_t code, std::string reason) {
  OutboundItem item;
  item.kind = OutboundItem::Kind::close;
  item.close_code = code;
  item.close_reason = std::move(reason);
  if (link.outbound.send(std::move(item))) link.wake->queued();
  link.alive.store(false);
  link.closing.set();
}

std::optional<std::string> open_widget_envelope(const ClientLink& link, std::span<const std::uint8_t> message) {
  if (link.key) return open_envelope(*link.key, message, EnvelopeDirection::client_to_server);
  if (!wire::is_valid_utf8(message)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(message.data()), message.size());
}

}  // namespace zelto::widget
