/*
 * Sends HTTP requests from coroutines through libcurl's multi socket interface. check_request
 * validates the request, prepare builds a Transfer that owns curl's handles, and adding the easy
 * handle to the multi handle starts it. curl then asks for timers and socket waits through
 * callbacks, and the Asio handlers feed the events back through Transfer::act. A plain send
 * collects the whole answer and waits for the end, while a streamed one returns after the head and
 * hands out the body in pieces. Both finish in Transfer::release, which frees curl's handles.
 */
#include "core/http/http_client.hpp"
#include "core/http/http_progress.hpp"
#include "core/http/http_stream.hpp"

#include "core/event.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace zelto::http {

namespace asio = boost::asio;

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 turns an upper-case letter into its lower-case one, so one range test covers
  // both: 'A' is 0x41 and becomes 0x61.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating null of its string, so a null byte has to be refused
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Whole seconds are written as seconds and the rest as milliseconds: 2000 ms gives "2s" and 1500
// ms gives "1500ms".
std::string duration_text(Duration d) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// One request in flight, driven by curl's multi interface on the executor
// of the coroutine that sends it: curl's sockets are watched with Asio and
// its internal timer is an Asio timer, so every curl call and every
// completion happens on that executor and no other thread is involved.
struct Transfer : std::enable_shared_from_this<Transfer> {
  explicit Transfer(const asio::any_io_executor& ex) : executor(ex), timer(ex) {}
  ~Transfer() { release(); }

  // Can run more than once, because each pointer is nulled as it is freed and the socket map is
  // emptied. That matters since both the owning scope or body and the destructor call it.
  void release() {
    // Must come first. curl may call on_socket and on_timer while it is being taken down, and
    // those would call shared_from_this, which throws when the destructor is already running.
    releasing = true;
    // Buffered bytes that nobody took are given back to the shared count.
    if (held) held->fetch_sub(std::exchange(response.body, {}).size());
    for (auto& [fd, watch] : sockets) {
      boost::system::error_code ignored;
      // Pending waits end with an error, and their handlers then find no watch in the map. The
      // descriptor must be released before it is destroyed, or Asio would close a socket that curl
      // still uses.
      watch->descriptor.cancel(ignored);
      (void)watch->descriptor.release();  // curl owns the socket
    }
    sockets.clear();
    // curl wants the easy handle taken out of the multi handle before either is cleaned up. The
    // header list goes last, because the easy handle refers to it without a copy.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(std::exchange(easy, nullptr));
    if (multi != nullptr) curl_multi_cleanup(std::exchange(multi, nullptr));
    if (header_list != nullptr) curl_slist_free_all(std::exchange(header_list, nullptr));
    timer.cancel();
  }

  // One socket that curl wants watched. The two flags tell whether a wait is pending, so there is
  // at most one in each direction.
  struct Watch {
    explicit Watch(const asio::any_io_executor& ex, curl_socket_t fd) : descriptor(ex, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
  };

  asio::any_io_executor executor;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::map<curl_socket_t, std::unique_ptr<Watch>> sockets;
  // Kept here for the whole transfer, because curl reads the request body in place.
  Request request;
  ChunkObserver on_chunk;
  std::shared_ptr<const ClientOptions> options;
  Response response;
  // Counts the body bytes of the whole transfer. The buffer's size cannot serve for the cap, since
  // take empties it while streaming.
  std::uint64_t received = 0;
  bool body_too_large = false;
  // Streaming: the body is handed over in pieces, and curl is paused while
  // `window` bytes wait to be taken (`held` counts them).
  std::size_t window = 0;
  // Belongs to the caller as well, and may be null; on_body adds to it, and take and release
  // subtract.
  std::shared_ptr<std::atomic<std::size_t>> held;
  bool paused = false;
  // Set when the final answer's header fields are complete, or at the latest by its first body
  // bytes.
  bool head_ready = false;
  // Holds the event of the one consumer now waiting, and is empty when nobody waits.
  std::optional<AsyncEvent> wake;
  // curl writes into this during the transfer, so it has to live as long as the easy handle.
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool done = false;
  bool releasing = false;  // curl's callbacks are ignored from here on
  CURLcode result = CURLE_OK;
  AsyncEvent finished;

  // Lets curl act on one socket event (or its timer) and notes the end.
  void act(curl_socket_t fd, int events) {
    // Late timer or socket events can arrive after the end or after release, and must not reach
    // curl.
    if (multi == nullptr || done) return;
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    int left = 0;
    // The end shows up only in curl's message queue, so the queue is emptied after each action and
    // the running count is not used.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done) {
      timer.cancel();
      // perform waits for finished, a streaming consumer for wake, so both are signalled.
      finished.set();
      notify();
    }
  }

  bool streaming() const { return window > 0; }
  // Wakes the consumer waiting for the head or the next piece.
  void notify() {
    // The member is emptied before the event is set, so a consumer that resumes and stores a new
    // event does not have it wiped.
    if (wake) std::exchange(wake, std::nullopt)->set();
  }
  // Hands the buffered piece over and lets curl go on reading.
  std::string take() {
    // The buffer must be empty before curl is resumed. curl_easy_pause can call on_body from
    // inside, and with a full window that would pause again at once.
    std::string piece = std::exchange(response.body, {});
    if (held) held->fetch_sub(piece.size());
    if (paused && easy != nullptr && !releasing) {
      // Cleared before the call below, because on_body may set it again during that call.
      paused = false;
      // Delivers what curl kept at once. When that fails (the body cap),
      // curl leaves the transfer as it is, with nothing more to come: it
      // ends here.
      const CURLcode resumed = curl_easy_pause(easy, CURLPAUSE_CONT);
      if (resumed != CURLE_OK && !done) {
        // No notify is needed here: the caller is the consumer itself, and it sees done when it
        // next looks.
        done = true;
        result = resumed;
        timer.cancel();
        finished.set();
      }
    }
    return piece;
  }

  // The watch of `fd` when it is still `expected` (a socket number can be
  // reused by a later connection).
  Watch* current(curl_socket_t fd, const Watch* expected) {
    auto it = sockets.find(fd);
    return it != sockets.end() && it->second.get() == expected ? it->second.get() : nullptr;
  }

  // Starts the waits that curl wants and that are not pending yet. It looks the socket up afresh,
  // since this also runs from posted work, by which time curl may have dropped it.
  void arm(curl_socket_t fd) {
    if (releasing || done) return;
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    Watch* w = it->second.get();
    auto self = shared_from_this();
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading) {
      w->reading = true;
      // self keeps the transfer alive until the handler runs. w may dangle by then, so it is only
      // compared with the map's entry and not followed until current has confirmed it.
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [self, fd, w](boost::system::error_code ec) {
        Watch* still = self->current(fd, w);
        if (still == nullptr) return;
        still->reading = false;
        if (ec) return;
        // An Asio wait fires once, so it is armed again after curl has acted. act may have removed
        // the socket or ended the transfer, and arm checks for both.
        self->act(fd, CURL_CSELECT_IN);
        self->arm(fd);
      });
    }
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [self, fd, w](boost::system::error_code ec) {
        Watch* still = self->current(fd, w);
        if (still == nullptr) return;
        still->writing = false;
        if (ec) return;
        self->act(fd, CURL_CSELECT_OUT);
        self->arm(fd);
      });
    }
  }
};

// curl tells which sockets to watch for what.
int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto* t = static_cast<Transfer*>(user);
  if (t->releasing) return 0;
  if (what == CURL_POLL_REMOVE) {
    // curl is finished with this socket number, so the watch lets go of it without closing it.
    if (auto it = t->sockets.find(fd); it != t->sockets.end()) {
      boost::system::error_code ignored;
      it->second->descriptor.cancel(ignored);
      (void)it->second->descriptor.release();
      t->sockets.erase(it);
    }
    return 0;
  }
  auto it = t->sockets.find(fd);
  // The first notice for a socket creates its watch; later ones only change what is wanted.
  if (it == t->sockets.end()) it = t->sockets.emplace(fd, std::make_unique<Transfer::Watch>(t->executor, fd)).first;
  it->second->wanted = what;
  // Arming from inside curl's own call is deferred to the executor.
  asio::post(t->executor, [self = t->shared_from_this(), fd] { self->arm(fd); });
  return 0;
}

// curl's internal timer: -1 to stop it, 0 to act at once, else a delay.
int on_timer(CURLM*, long timeout_ms, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->releasing) return 0;
  t->timer.cancel();
  if (timeout_ms < 0) return 0;
  t->timer.expires_after(std::chrono::milliseconds(timeout_ms));
  // A cancelled or replaced timer ends with an error and is ignored. Even a delay of 0 goes
  // through the timer, so curl is not entered again from its own callback.
  t->timer.async_wait([self = t->shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

// Returning anything but n, apart from the pause code, makes curl end the transfer with a write
// error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->releasing) return 0;
  // The test looks at what is already buffered, not at the new piece, so the buffer can pass the
  // window by one piece: with a window of 10 and 9 bytes waiting, 5 more make 14. It stands before
  // the counting, so a piece that curl delivers again is counted once.
  if (t->streaming() && t->response.body.size() >= t->window) {
    // curl keeps this piece and hands it over again once unpaused.
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->received + n > t->options->max_body_bytes) {
    // Lets outcome_error name the size limit instead of curl's general write error.
    t->body_too_large = true;
    return 0;  // curl stops the transfer with a write error
  }
  t->received += n;
  t->response.body.append(data, n);
  if (t->streaming()) {
    if (t->held) t->held->fetch_add(n);
    // Body bytes mean that the head is over, also where on_header held back, as with a 3xx answer
    // that curl did not follow.
    t->head_ready = true;
    t->notify();
  }
  // The observer hears about 2xx bodies only, so an error page does not count as progress. It gets
  // the size of this piece, not the sum so far.
  if (t->on_chunk) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
      // curl reports -1 when the length is unknown, which is passed on as an empty optional.
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->on_chunk(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
    }
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // curl passes one header line at a time, without a terminating null, so the length has to come
  // from n.
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() && t->streaming() && !t->head_ready) {
    // The end of a head: the final answer's unless it is interim or a
    // redirect curl follows.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // With redirects followed, a 302 leaves the consumer waiting and the 200 after it wakes it;
    // without, the 302 is itself the answer.
    if (status >= 200 && !(t->request.follow_redirects && status / 100 == 3)) {
      t->head_ready = true;
      t->notify();
    }
    return n;
  }
  // A new status line starts a new response (a proxy's CONNECT answer, a
  // redirect, an interim 1xx): only the final one's fields are kept.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  // A line without a field name is skipped, but n is still returned, as a smaller number would end
  // the transfer.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated fields stay separate entries in the order they came; Response::header finds the
  // first.
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// Adds the extra trusted certificates to the context curl is about to use.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* t = static_cast<const Transfer*>(user);
  const std::string& pem = t->options->extra_ca_pem;
  if (pem.empty()) return CURLE_OK;
  // The store belongs to the SSL context, so it is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return CURLE_OUT_OF_MEMORY;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so this one is dropped whether or not the certificate was
    // added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  // Reading past the last certificate leaves an error in OpenSSL's queue, which later TLS code
  // could take for its own failure.
  ERR_clear_error();
  // A text that yields no certificate at all fails the transfer instead of going on without the
  // extra trust.
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  // curl takes the star as "every host" only when it is the whole list, so nothing may be added to
  // it.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

// Runs before any curl handle exists, so a bad request fails without touching the network.
Status check_request(const Request& request) {
  // An absolute URI in this grammar has no fragment, so a URL with a "#" part is refused.
  auto url = boost::urls::parse_absolute_uri(request.url);
  if (!url) return fail("builder error: " + url.error().message());
  const auto scheme = text::ascii_lower(url->scheme());
  if (scheme != "http" && scheme != "https") return fail("builder error: URL scheme is not allowed");
  if (!url->has_authority() || url->host().empty()) return fail("builder error: URL has no host");
  for (const auto& h : request.headers) {
    if (h.name.empty() ||
        !std::all_of(h.name.begin(), h.name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
      return fail("builder error: invalid HTTP header name");
    }
    // Refusing line breaks keeps a value from adding header lines of its own. The message names
    // the header but leaves its value out.
    if (!is_valid_header_value(h.value)) return fail("builder error: invalid HTTP header value for `" + h.name + "`");
  }
  return {};
}

// Builds a transfer that is ready but not started; the caller sets what it still needs and then
// adds the easy handle to the multi handle. On an early return the destructor of the Transfer
// frees whatever was already made.
Result<std::shared_ptr<Transfer>> prepare(const asio::any_io_executor& executor,
                                          std::shared_ptr<const ClientOptions> options, Request request) {
  // Initialized once, on first use and safely across threads, and its result is kept for later
  // requests.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return fail("builder error: the HTTP library did not start");
  auto t = std::make_shared<Transfer>(executor);
  t->options = std::move(options);
  t->request = std::move(request);
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return fail("builder error: cannot create a transfer");
  CURL* e = t->easy;
  // Must refer to the transfer's own copy, since curl keeps a pointer into the body.
  const Request& r = t->request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Each transfer has its own multi handle, so there is no later request that could use the
  // connection again.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  if (r.follow_redirects) {
    // An eleventh redirect ends the transfer with an error.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  // curl holds a bare pointer to the transfer. That works because release cleans up the handles
  // before the object is gone.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  // A proxy's CONNECT answer is no part of the response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes curl check that the certificate matches the host name.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t->options->extra_ca_pem.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
  }

  // A proxy from the options comes first, then the wish for no system proxy; otherwise curl reads
  // the proxy variables itself and only the bypass list is set here.
  if (t->options->proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, t->options->proxy->c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  } else if (!t->options->use_system_proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else {
    const std::string bypass = no_proxy_list();
    curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str());  // curl copies the text
  }

  if (text::ascii_iequals(r.method, "GET")) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (text::ascii_iequals(r.method, "HEAD")) {
    // Changing the method name alone would leave curl waiting for a body that a HEAD answer does
    // not have.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (!r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    // The explicit size lets the body contain null bytes, at which curl would otherwise stop.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }

  // curl adds "Accept: */*" unless told otherwise; the caller's list decides.
  bool has_accept = false;
  for (const auto& h : r.headers) {
    has_accept = has_accept || text::ascii_iequals(h.name, "Accept");
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // The list copies the text, so the temporary line may go.
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // A name with a colon and nothing after it removes curl's own header of that name.
  if (!has_accept) t->header_list = curl_slist_append(t->header_list, "Accept:");
  // Otherwise curl may add "Expect: 100-continue" for a larger body and wait for an interim answer
  // before sending it.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  t->multi = curl_multi_init();
  if (t->multi == nullptr) return fail("builder error: cannot create a transfer");
  curl_multi_setopt(t->multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
  curl_multi_setopt(t->multi, CURLMOPT_SOCKETDATA, t.get());
  curl_multi_setopt(t->multi, CURLMOPT_TIMERFUNCTION, &on_timer);
  curl_multi_setopt(t->multi, CURLMOPT_TIMERDATA, t.get());
  return t;
}

// Ends the transfer when the sending coroutine leaves, by completion or by
// cancellation; curl's handles go with it.
struct TransferScope {
  std::shared_ptr<Transfer> transfer;
  ~TransferScope() { transfer->release(); }
};

// The size limit is tested first, because curl's own code for that case is only a write error.
// Otherwise curl's general text is followed by the details from the buffer, when there are any.
std::string outcome_error(Transfer& t) {
  if (t.body_too_large) return "response body exceeds " + std::to_string(t.options->max_body_bytes) + " bytes";
  std::string text = curl_easy_strerror(t.result);
  if (t.error_buffer[0] != '\0') {
    text += ": ";
    text += t.error_buffer;
  }
  return text;
}

// Moves the response out, so it can be called once per transfer. It needs the easy handle, so it
// has to run before release.
Result<Response> outcome_of(Transfer& t) {
  if (t.result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<unsigned>(status);
    return std::move(t.response);
  }
  return fail(outcome_error(t));
}

asio::awaitable<Result<Response>> perform(std::shared_ptr<Transfer> transfer) {
  // Stands first so that it also covers the early return and a coroutine that is destroyed while
  // it waits, as after a timeout.
  TransferScope scope{transfer};
  if (curl_multi_add_handle(transfer->multi, transfer->easy) != CURLM_OK) {
    co_return fail("builder error: cannot start the transfer");
  }
  // curl asks for its timer when the handle is added; it starts from there.
  co_await transfer->finished.wait();
  co_return outcome_of(*transfer);
}

}  // namespace

namespace {
// Names match without regard to case and the first match wins. The pointer is into the vector, so
// it holds only while the headers are unchanged; null means that there is no such field.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}
}  // namespace

const std::string* Response::header(std::string_view name) const { return find_header(headers, name); }
const std::string* StreamedResponse::header(std::string_view name) const { return find_header(headers, name); }

// Checks the proxy once, when the client is made, so that a wrong scheme or a missing host shows
// up here and not at the first request. From then on the options are shared and constant.
Result<Client> Client::build(ClientOptions options) {
  if (options.proxy) {
    auto url = boost::urls::parse_absolute_uri(*options.proxy);
    if (!url) return fail(url.error().message());
    const auto scheme = text::ascii_lower(url->scheme());
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) {
      return fail("unsupported proxy scheme `" + scheme + "`");
    }
    if (!url->has_authority() || url->host().empty()) return fail("proxy URL has no host");
  }
  return Client(std::make_shared<const ClientOptions>(std::move(options)));
}

namespace {

asio::awaitable<Result<Response>> send_request(std::shared_ptr<const ClientOptions> options, Request request,
                                               ChunkObserver on_chunk, const Clock& clock) {
  if (Status ok = check_request(request); !ok.ok()) co_return fail(ok.error());
  // Read now, because the request is moved away below.
  const Duration limit = request.timeout;
  auto executor = co_await asio::this_coro::executor;
  auto prepared = prepare(executor, std::move(options), std::move(request));
  if (!prepared.ok()) co_return fail(prepared.error());
  auto transfer = std::move(*prepared);
  transfer->on_chunk = std::move(on_chunk);
  // A zero or negative timeout means no limit.
  if (limit <= Duration::zero()) {
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    auto attempt = perform(transfer);
    auto result = co_await std::move(attempt);
    co_return result;
  }
  auto attempt = perform(transfer);
  auto limited = with_timeout(clock, std::move(attempt), limit);
  std::optional<Result<Response>> outcome = co_await std::move(limited);
  // An empty outcome means that the time ran out before the transfer ended.
  if (!outcome) co_return fail("operation timed out after " + duration_text(limit));
  co_return std::move(*outcome);
}

}  // namespace

asio::awaitable<Result<Response>> Client::send(Request request, const Clock& clock) const {
  auto attempt = send_request(options_, std::move(request), {}, clock);
  auto result = co_await std::move(attempt);
  co_return result;
}

// Copies the client's options when the coroutine first runs, so the client must live until then,
// and the clock until the end.
asio::awaitable<Result<Response>> send_observed(const Client& client, Request request, ChunkObserver on_chunk,
                                                const Clock& clock) {
  auto attempt = send_request(std::make_shared<const ClientOptions>(client.options()), std::move(request),
                              std::move(on_chunk), clock);
  auto result = co_await std::move(attempt);
  co_return result;
}

namespace {

// The body of a streamed answer; the transfer ends with it.
class TransferBody final : public BodySource {
 public:
  TransferBody(std::shared_ptr<Transfer> transfer, const Clock& clock, Duration limit,
               SteadyClock::time_point deadline)
      : transfer_(std::move(transfer)), clock_(clock), limit_(limit), deadline_(deadline) {}
  // Dropping the body before its end breaks off the transfer.
  ~TransferBody() override { transfer_->release(); }

  // Gives the next piece, with an empty string for the end of the body. The order of the tests
  // matters: bytes already buffered are handed out before the end or an error is reported.
  asio::awaitable<Result<std::string>> next() override {
    Transfer& t = *transfer_;
    for (;;) {
      if (!t.response.body.empty()) co_return t.take();
      if (t.done) {
        if (t.result == CURLE_OK) co_return std::string();
        co_return fail(outcome_error(t));
      }
      // Reached on calls after a timeout, which get the same error again.
      if (t.releasing) co_return fail("operation timed out after " + duration_text(limit_));
      AsyncEvent wake;
      // The copy shares its state with the local event, so notify wakes the wait below. Being
      // woken proves nothing by itself; the loop goes round and tests again.
      t.wake = wake;
      if (limit_ <= Duration::zero()) {
        co_await wake.wait();
        continue;
      }
      // The deadline was fixed when the request began, so it covers the head and the whole body
      // together: with a limit of 30 s and a head after 12 s, 18 s are left for the body.
      const Duration left = deadline_ - clock_.steady_now();
      bool in_time = false;
      if (left > Duration::zero()) {
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        auto limited = with_timeout(clock_, wake.wait(), left);
        in_time = co_await std::move(limited);
      }
      if (!in_time) {
        // Ends the transfer now and does not wait for the consumer to drop the body.
        t.release();
        co_return fail("operation timed out after " + duration_text(limit_));
      }
    }
  }

 private:
  std::shared_ptr<Transfer> transfer_;
  const Clock& clock_;
  Duration limit_;
  SteadyClock::time_point deadline_;
};

class WholeBody final : public BodySource {
 public:
  explicit WholeBody(std::string body) : body_(std::move(body)) {}
  // The first call gives the whole text and leaves an empty string behind, so the second call
  // reports the end.
  asio::awaitable<Result<std::string>> next() override { co_return std::exchange(body_, {}); }

 private:
  std::string body_;
};

}  // namespace

// Returns as soon as the head is known and leaves the transfer running inside the returned body.
// The clock is kept by reference there, so it must outlive that body.
asio::awaitable<Result<StreamedResponse>> send_streamed(const Client& client, Request request, const Clock& clock,
                                                        StreamOptions stream) {
  if (Status ok = check_request(request); !ok.ok()) co_return fail(ok.error());
  const Duration limit = request.timeout;
  const auto deadline = clock.steady_now() + limit;
  auto executor = co_await asio::this_coro::executor;
  auto prepared = prepare(executor, std::make_shared<const ClientOptions>(client.options()), std::move(request));
  if (!prepared.ok()) co_return fail(prepared.error());
  std::shared_ptr<Transfer> transfer = std::move(*prepared);
  // Must be at least 1, since a window of 0 is how a Transfer knows that it is not streaming.
  transfer->window = std::max<std::size_t>(stream.window, 1);
  transfer->held = std::move(stream.held);
  // Made before the transfer starts, so that its destructor releases the transfer on each of the
  // early returns below.
  auto body = std::make_unique<TransferBody>(transfer, clock, limit, deadline);
  Transfer& t = *transfer;
  if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) co_return fail("builder error: cannot start the transfer");
  // A transfer can also end without a head, for instance when the connection fails, so done stops
  // the loop as well.
  while (!t.head_ready && !t.done) {
    AsyncEvent wake;
    t.wake = wake;
    if (limit <= Duration::zero()) {
      co_await wake.wait();
      continue;
    }
    auto limited = with_timeout(clock, wake.wait(), deadline - clock.steady_now());
    if (!co_await std::move(limited)) co_return fail("operation timed out after " + duration_text(limit));
  }
  // An error after the head is not reported here but by the body's next, once the buffered bytes
  // are out.
  if (!t.head_ready && t.result != CURLE_OK) co_return fail(outcome_error(t));
  StreamedResponse answer;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<unsigned>(status);
  answer.headers = std::move(t.response.headers);
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Stays unset when the server gave no length.
  if (length >= 0) answer.content_length = static_cast<std::uint64_t>(length);
  answer.body = std::move(body);
  co_return answer;
}

std::unique_ptr<BodySource> whole_body(std::string body) { return std::make_unique<WholeBody>(std::move(body)); }

StreamedResponse streamed(Response response) {
  StreamedResponse out;
  out.status = response.status;
  out.headers = std::move(response.headers);
  // The size has to be read before the body is moved away on the next line.
  out.content_length = response.body.size();
  out.body = whole_body(std::move(response.body));
  return out;
}

// Goes by the number alone, as on_header drops the status line with the server's own wording. The
// results are literals, so the view stays valid.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Refuses control characters, line breaks and null among them, but allows tab and bytes from 128
// up. Without the cast to unsigned, a signed char would make those high bytes negative and fail
// them.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

// Makes a URL fit for messages by removing the user and password and masking the values of query
// parameters with telling names: "?access_token=abc&page=2" becomes "?access_token=***&page=2".
std::string redact_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  // Text that does not parse is cut at the first question mark, and kept whole when it has none.
  if (!parsed) return std::string(text.substr(0, text.find('?')));
  boost::urls::url url(*parsed);
  url.remove_userinfo();
  static constexpr std::string_view kSensitive[] = {"token", "password", "passwd", "secret", "key",
                                                    "sign",  "auth",     "cookie", "session", "ticket"};
  auto params = url.params();
  for (auto it = params.begin(); it != params.end(); ++it) {
    const auto key = text::ascii_lower((*it).key);
    // Finds the word anywhere in the lowered name, so "access_token" matches, but so does "monkey"
    // through "key".
    const bool sensitive = std::any_of(std::begin(kSensitive), std::end(kSensitive),
                                       [&](std::string_view s) { return key.find(s) != std::string::npos; });
    // replace makes the old iterator invalid, so the loop goes on from the one it returns. A
    // parameter without a value has nothing to mask.
    if (sensitive && (*it).has_value) it = params.replace(it, {(*it).key, "***", true});
  }
  return std::string(url.buffer());
}

// Keeps the first four characters and puts an ellipsis after them: "abcdef" gives "abcd…".
std::string mask_secret(std::string_view secret) {
  // Counts characters, not bytes, so a multi-byte character is never split.
  std::size_t end = 0;
  int chars = 0;
  while (end < secret.size() && chars < 4) {
    const auto c = static_cast<unsigned char>(secret[end]);
    // The top bits of the first byte give the length of a UTF-8 character: 0xC3 shifted right by 5
    // is 6, so two bytes. A byte that cannot start a character counts as one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A character cut off at the end of the text would otherwise push end past it.
    end = std::min(secret.size(), end + len);
    ++chars;
  }
  return std::string(secret.substr(0, end)) + "…";
}

}  // namespace zelto::http
