// The collector log against the loopback vendor service on the manual
// clock: the start report and its retries, the status updates and their
// retries, the 401 notice, the rules that end a connection once, the gift
// batches, the congested entry and the exit flush. Ticks are posted by the
// test; each check waits for the actor with a probe.
#include "collector_log/collector_log_service.hpp"

#include "app_context/app.hpp"
#include "app/shutdown.hpp"
#include "app_context/tests/test_support.hpp"
#include "live/live_fanout.hpp"
#include "live/live_fanout_gift.hpp"
#include "live/live_ws_service.hpp"
#include "access_token/access_token.hpp"
#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/testing/eventually.hpp"
#include "fake_vendor/fake_vendor_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using zelto::testing::eventually;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

constexpr const char* kStart = "/collector-logs/connections/start";
// The star lets one canned reply serve whatever id the start answer gave. Tests that care about
// the id ask for the calls by their full path, such as the one ending in 17.
constexpr const char* kStatus = "/collector-logs/connections/*";
constexpr const char* kBatch = "/collector-logs/gifts/batch";

// The manual clock, with every sleep it was asked for on record, so that a
// test can pass exactly the pause the actor is waiting out.
class RecordingClock final : public Clock {
 public:
  std::int64_t now_ms() const override { return manual.now_ms(); }
  SteadyClock::time_point steady_now() const override { return manual.steady_now(); }
  // The length is recorded when the sleep is asked for, which is before the manual clock counts a
  // sleeper. A recorded pause alone therefore does not mean that advancing the clock will wake it.
  boost::asio::awaitable<void> sleep_for(Duration d) const override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    }
    return manual.sleep_for(d);
  }
  // Counts each request for this length so far, including sleeps that have ended, so the n-th
  // pause of a length can be told from earlier ones.
  std::size_t count(std::chrono::milliseconds d) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(sleeps_.begin(), sleeps_.end(), d));
  }

  ManualClock manual;

 private:
  // Mutable because Clock's methods are const, and locked because the actor's side records while
  // the test thread counts.
  mutable std::mutex mutex_;
  mutable std::vector<std::chrono::milliseconds> sleeps_;
};

// The options keep the clock's address, so the clock has to outlive the app built from them.
App::Options log_options_with_clock(const Clock& clock) {
  App::Options options;
  options.clock = &clock;
  return options;
}

// One collector log with its own app, vendor and clock. The test thread posts commands and moves
// time; the actor runs on the app's runtime, so a test must settle or flush before it looks at
// results.
struct LogRig {
  LogRig() : f("collector-log", log_options_with_clock(clock)) {
    // The vendor's own CA is added to the client, without which the TLS handshake with the
    // loopback server would fail.
    auto client = http::Client::build({.extra_ca_pem = vendor.ca_pem()});
    CollectorLogOptions options;
    options.client = std::make_shared<const http::Client>(std::move(*client));
    // Lines are printed from the actor's side while the test reads them, hence the lock.
    options.print = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    // Without the timer a batch can't go out on a tick the test did not post, which makes the
    // exact call counts below possible.
    options.start_ticker = false;
    parts = start_collector_log_service(*f.app, std::move(options));
    vendor.reply("POST", kStart, VendorReply::ok({{"id", 17}}));
    vendor.reply("PATCH", kStatus, VendorReply::ok());
    vendor.reply("POST", kBatch, VendorReply::ok());
  }
  ~LogRig() {
    // The actor and the runtime are stopped before the members go. The print callback uses mutex
    // and lines, which are destroyed first, so no line may be printed after this body.
    parts.actor.abort();
    (void)parts.actor.join_blocking(5s);
    f.runtime.shutdown();
  }

  CollectorLogService& log() { return *parts.service; }
  // The probe is answered after the commands posted before it, so their effects can be checked. A
  // failed ASSERT leaves only this helper; the test itself runs on with the failure recorded.
  void settle() { ASSERT_TRUE(block_on(f.runtime.executor(), log().probe(), 20s).ok()); }
  /// Also waits for the status updates still running.
  void flush() { ASSERT_TRUE(block_on(f.runtime.executor(), log().flush(), 60s).ok()); }

  // The values are untidy on purpose: slashes after the base URL, spaces around the token and a
  // blank unique id. The start report test expects a clean path, "Bearer tok-1" and null for them.
  CollectorConnectionInfo info() {
    CollectorConnectionInfo i;
    i.server_base_url = vendor.base_url() + "//";
    i.access_token = " tok-1 ";
    i.device_id = "dev-1";
    i.device_name = "Studio PC";
    i.app_version = "1.4.0";
    i.tiktok_id = "anchor";
    i.tiktok_unique_id = " ";
    i.connection_type = "AUTO_RECONNECT";
    return i;
  }
  // The id is returned before the report is sent; settle waits for the report's outcome. Not for
  // answers that are retried: the pause would wait on a clock that nobody moves.
  std::string start(std::optional<CollectorConnectionInfo> with = std::nullopt) {
    std::string cid = log().log_connection_start(with ? *with : info());
    settle();
    return cid;
  }
  // Passes the `n`-th pause of `d` the actor (or a status update) sleeps.
  void pass_pause(std::chrono::milliseconds d, std::size_t n) {
    // Both conditions are needed. The count shows that the wanted pause was asked for, and a
    // single sleeper shows that it is registered and that no request's time limit is still pending
    // and could be passed by mistake.
    ASSERT_TRUE(eventually([&] { return clock.count(d) >= n && clock.manual.sleepers() == 1; })) << d.count();
    clock.manual.advance(d);
  }
  // Without a room the record leaves roomId unset, so the gift depends on the room known for the
  // connection. Two pieces at 10 make the totalCost of 20 checked below.
  void gift(std::string user, std::string room = "") {
    LiveGiftRecord g;
    g.userId = std::move(user);
    g.giftId = "5655";
    g.quantity = 2;
    g.unitPrice = 10;
    if (!room.empty()) g.roomId = std::move(room);
    auto entry = f.app->services().get<CollectorGiftLog>();
    ASSERT_EQ(offer_collector_gift_record(*entry, {std::nullopt, std::move(g)}), GiftLogOffer::sent);
    settle();  // its deadline counts from now, not from after the next pass
  }
  // When this returns the tick has been handled, and a batch it caused is already among the
  // vendor's calls.
  void tick() {
    (void)log().try_post({CollectorLogCommand::Tick{}});
    settle();
  }
  void pass(std::chrono::milliseconds d) { clock.manual.advance(d); }

  std::vector<std::string> printed() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::size_t printed_with(std::string_view part) {
    auto all = printed();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  // Gives the status bodies of every connection in order of arrival; a test with two connections
  // has to ask by path instead.
  std::vector<Json> patches() {
    std::vector<Json> out;
    for (const auto& call : vendor.calls())
      if (call.method == "PATCH") out.push_back(call.json());
    return out;
  }

  // Declared before the app fixture, which takes its address on construction and is destroyed
  // before it.
  RecordingClock clock;
  app::testing::AppFixture f;
  FakeVendorService vendor;
  CollectorLogParts parts;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(CollectorLogStart, TheStartReportCarriesTheAttemptAndItsIdNamesTheStatusRoute) {
  LogRig rig;
  // Time stands still unless the test moves it, so the report's requestedAt must equal this value
  // exactly.
  const std::int64_t t0 = rig.clock.now_ms();
  const std::string cid = rig.start();
  const auto starts = rig.vendor.calls("POST", kStart);
  ASSERT_EQ(starts.size(), 1u);
  // Comparing the whole object also catches a key too many or too few. The blank unique id and the
  // room not yet known are sent as null, not left out.
  EXPECT_EQ(starts[0].json(), (Json{{"appVersion", "1.4.0"},
                                    {"clientConnectionId", cid},
                                    {"collectLine", "direct"},
                                    {"connectionType", "AUTO_RECONNECT"},
                                    {"deviceId", "dev-1"},
                                    {"deviceName", "Studio PC"},
                                    {"requestedAt", t0},
                                    {"tiktokId", "anchor"},
                                    {"tiktokRoomId", nullptr},
                                    {"tiktokUniqueId", nullptr},
                                    {"useProxy", false}}));
  EXPECT_EQ(*starts[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(*starts[0].header("X-Device-Id"), "dev-1");
  EXPECT_EQ(*starts[0].header("Accept"), "application/json");

  rig.pass(1500ms);
  rig.log().log_connected(" 7001 ");
  rig.settle();
  const auto connected = rig.vendor.calls("PATCH", "/collector-logs/connections/17");
  ASSERT_EQ(connected.size(), 1u);
  // connectedAt is the clock's time when the actor took the command, 1500 ms after the start, and
  // the room id has lost its spaces.
  EXPECT_EQ(connected[0].json(),
            (Json{{"connectedAt", t0 + 1500}, {"status", "CONNECTED"}, {"tiktokRoomId", "7001"}}));
  EXPECT_TRUE(rig.printed().empty());
}

TEST(CollectorLogStart, AnAnswerWithoutAUsableIdSkipsEveryStatusUpdate) {
  // The id must be an integer at data.id: a string, a fraction, a missing id, an id outside data
  // and a body that is not JSON all fail, though the status is 200.
  for (const std::string body : {R"({"data":{"id":"17"}})", R"({"data":{"id":17.5}})", R"({"data":{}})",
                                 R"({"id":17})", "not json"}) {
    LogRig rig;
    rig.vendor.reply("POST", kStart, VendorReply::text(200, body));
    const std::string cid = rig.start();
    rig.log().log_connected("7001");
    rig.log().log_disconnect("REMOTE_CLOSE", "Closed (1000) bye", 1000, "bye");
    rig.settle();
    EXPECT_TRUE(rig.patches().empty()) << body;
    // The missing id is reported once, then each update is given up with its own line instead of
    // being kept for later. The list is exact, so a retry of the start would show here.
    EXPECT_EQ(rig.printed(),
              (std::vector<std::string>{
                  "[CollectorLog] start 响应缺 data.id,后续状态更新将跳过\n",
                  "[CollectorLog] 跳过连接状态更新(start 未建档,cid=" + cid + " status=Some(String(\"CONNECTED\")))\n",
                  "[CollectorLog] 跳过连接状态更新(start 未建档,cid=" + cid +
                      " status=Some(String(\"DISCONNECTED\")))\n"}))
        << body;
  }
}

TEST(CollectorLogStart, ServerTroubleIsRetriedAfterOneAndThreeSecondsAndRefusalsAreNot) {
  {
    LogRig rig;
    // 429 would be retried too, but it answers the third and last try, so it ends up in the
    // failure line.
    rig.vendor.reply_in_turn("POST", kStart,
                             {VendorReply::text(503, "busy"), VendorReply::text(500, "oops"),
                              VendorReply::text(429, "slow down")});
    // Posted directly, since the rig's start() would settle while the actor sleeps between tries.
    const std::string cid = rig.log().log_connection_start(rig.info());
    rig.pass_pause(1000ms, 1);
    rig.pass_pause(3000ms, 1);
    rig.settle();
    EXPECT_EQ(rig.vendor.calls("POST", kStart).size(), 3u);
    EXPECT_EQ(rig.printed(),
              (std::vector<std::string>{
                  "[CollectorLog] 连接开始上报重试(cid=" + cid + " 第 1 次)\n",
                  "[CollectorLog] 连接开始上报重试(cid=" + cid + " 第 2 次)\n",
                  "[CollectorLog] 连接开始上报失败(cid=" + cid + "):HTTP 429 Too Many Requests\n"}));
  }
  // A refusal costs one request and one failure line, and the clock never has to move.
  for (unsigned status : {404u, 403u}) {
    LogRig rig;
    rig.vendor.reply("POST", kStart, VendorReply::text(status, "no"));
    const std::string cid = rig.start();
    EXPECT_EQ(rig.vendor.calls("POST", kStart).size(), 1u);
    EXPECT_EQ(rig.printed_with("连接开始上报失败(cid=" + cid + "):HTTP " + std::to_string(status)), 1u);
    EXPECT_EQ(rig.printed_with("重试"), 0u);
  }
}

TEST(CollectorLogStart, TheTokenIsNeverSentToAPlainRemoteServer) {
  LogRig rig;
  CollectorConnectionInfo info = rig.info();
  // The refusal comes from the log's own side and names the full address. The exact list below has
  // no retry line, so it is final at once.
  info.server_base_url = "http://collector.example";
  const std::string cid = rig.start(info);
  EXPECT_EQ(rig.printed(), (std::vector<std::string>{"[CollectorLog] 连接开始上报失败(cid=" + cid +
                                                     "):refusing to send the access token over an insecure "
                                                     "connection: http://collector.example/collector-logs/"
                                                     "connections/start\n"}));
}

// The starts fall at 0, 10 and 31 s. The last is 31 s after the printed notice but only 21 s after
// the silent 401, so a suppressed one does not prolong the quiet time.
TEST(CollectorLogNotice, A401IsNoticedAtMostOnceInThirtySeconds) {
  LogRig rig;
  rig.vendor.reply("POST", kStart, VendorReply::text(401, "expired"));
  const char* notice = "[CollectorLog] 上报链路 401(登录失效),30s 内不再重复提示\n";
  rig.start();
  EXPECT_EQ(rig.printed_with(notice), 1u);
  rig.pass(10s);
  rig.start();
  EXPECT_EQ(rig.printed_with(notice), 1u);
  rig.pass(21s);
  rig.start();
  EXPECT_EQ(rig.printed_with(notice), 2u);
  EXPECT_EQ(rig.vendor.calls("POST", kStart).size(), 3u);  // a 401 is not retried
}

TEST(CollectorLogEnding, AConnectionEndsOnceAndOnlyItsOwnFailureEndsIt) {
  LogRig rig;
  rig.log().log_disconnect("REMOTE_CLOSE", "nothing to close");  // no connection yet
  const std::int64_t t0 = rig.clock.now_ms();
  const std::string cid = rig.start();
  rig.log().log_room_resolved(cid, " 7001 ");
  // A failure that carries another attempt's id must not end this connection. Learning the room
  // sends nothing by itself either, so no update is expected yet.
  rig.log().log_connect_failure("another-attempt", "FETCH_WS_LINK", "stale");
  rig.settle();
  EXPECT_TRUE(rig.patches().empty());

  rig.pass(2500ms);
  // The first ending wins. The disconnect and the rejection that follow find no open connection
  // and send nothing.
  rig.log().log_connect_failure(cid, "FETCH_WS_LINK", " HTTP 500 ");
  rig.log().log_disconnect("REMOTE_CLOSE", "late");
  rig.log().log_rejected("ACCOUNT_BUSY_OTHER_DEVICE", "account busy on other device");
  // The final status runs beside the actor, so a probe alone might return before the update has
  // arrived.
  rig.flush();
  // durationMs runs from the start to the failure, 2500 ms, and the room comes from the earlier
  // log_room_resolved. Close code and reason are sent as null because no socket was closed.
  EXPECT_EQ(rig.patches(), (std::vector<Json>{{{"closeCode", nullptr},
                                               {"closeReason", nullptr},
                                               {"disconnectReasonType", "CONNECT_FAILED"},
                                               {"disconnectedAt", t0 + 2500},
                                               {"durationMs", 2500},
                                               {"errorMessage", "HTTP 500"},
                                               {"errorStage", "FETCH_WS_LINK"},
                                               {"status", "FAILED"},
                                               {"tiktokRoomId", "7001"}}}));
  EXPECT_EQ(*rig.vendor.calls("PATCH", "/collector-logs/connections/17").at(0).header("Authorization"),
            "Bearer tok-1");
}

TEST(CollectorLogEnding, ANewAttemptClosesTheOpenOneAsSwitchedBeforeItsStart) {
  LogRig rig;
  rig.start();
  // The new id keeps the two connections apart by path: 17 is the one switched away from, 18 the
  // new attempt.
  rig.vendor.reply("POST", kStart, VendorReply::ok({{"id", 18}}));
  rig.start();
  rig.log().log_rejected("ACCOUNT_BUSY_OTHER_DEVICE", "account busy on other device");
  rig.flush();
  // The old connection's final status runs beside the new start report, so
  // their order of arrival is open.
  EXPECT_EQ(rig.vendor.calls("POST", kStart).size(), 2u);
  const auto old_status = rig.vendor.calls("PATCH", "/collector-logs/connections/17");
  const auto new_status = rig.vendor.calls("PATCH", "/collector-logs/connections/18");
  ASSERT_EQ(old_status.size(), 1u);
  ASSERT_EQ(new_status.size(), 1u);
  const Json switched = old_status[0].json();
  EXPECT_EQ(switched["status"], "DISCONNECTED");
  EXPECT_EQ(switched["disconnectReasonType"], "SWITCHED_ROOM");
  EXPECT_EQ(switched["disconnectReasonDetail"], "Switched to new collector connection");
  const Json busy = new_status[0].json();
  EXPECT_EQ(busy["status"], "FAILED");
  EXPECT_EQ(busy["disconnectReasonDetail"], "account busy on other device");
  // A rejection leaves the key out altogether, whereas a connect failure sends it as null.
  EXPECT_FALSE(busy.contains("closeCode"));
}

TEST(CollectorLogEnding, TheFinalStatusIsRetriedAfterTwoFiveAndTenSecondsButNotAtShutdown) {
  {
    LogRig rig;
    const std::string cid = rig.start();
    // One first try and three retries use up the four answers. The 500 is the last of them and is
    // the error named in the failure line.
    rig.vendor.reply_in_turn("PATCH", kStatus, {VendorReply::text(502, "x"), VendorReply::text(503, "x"),
                                                VendorReply::text(504, "x"), VendorReply::text(500, "x")});
    rig.log().log_disconnect("WS_STALE", "stale");
    rig.pass_pause(2000ms, 1);
    rig.pass_pause(5000ms, 2);  // the first 5 s sleep was the start report's time limit
    rig.pass_pause(10000ms, 1);
    // The retries do not run in the actor, so a probe would not tell when they are over; the
    // failure line does.
    ASSERT_TRUE(eventually([&] { return rig.printed_with("连接终态上报失败") == 1; }));
    EXPECT_EQ(rig.vendor.calls("PATCH", "/collector-logs/connections/17").size(), 4u);
    EXPECT_EQ(rig.printed(),
              (std::vector<std::string>{
                  "[CollectorLog] 连接终态上报重试(cid=" + cid + " 第 1 次 reason=WS_STALE)\n",
                  "[CollectorLog] 连接终态上报重试(cid=" + cid + " 第 2 次 reason=WS_STALE)\n",
                  "[CollectorLog] 连接终态上报重试(cid=" + cid + " 第 3 次 reason=WS_STALE)\n",
                  "[CollectorLog] 连接终态上报失败(cid=" + cid +
                      " status=Some(String(\"DISCONNECTED\")) reason=WS_STALE):HTTP 500 Internal Server Error\n"}));
  }
  {
    LogRig rig;
    const std::string cid = rig.start();
    rig.vendor.reply("PATCH", kStatus, VendorReply::text(503, "x"));
    // With the shutdown on record the final status gets a single try, so the flush can finish
    // although the clock stands still. The test logs no disconnect: the connection is ended as
    // APP_SHUTDOWN for it.
    rig.f.app->shutdown_hooks().record_shutdown();
    rig.flush();
    EXPECT_EQ(rig.printed(), (std::vector<std::string>{"[CollectorLog] 连接终态上报失败(cid=" + cid +
                                                       " status=Some(String(\"DISCONNECTED\")) "
                                                       "reason=APP_SHUTDOWN):HTTP 503 Service Unavailable\n"}));
    EXPECT_EQ(rig.patches().at(0)["disconnectReasonDetail"], "Application quitting");
  }
}

TEST(CollectorLogGifts, GiftsGoUpInBatchesOnTheTicksAndA401WaitsFiveSeconds) {
  LogRig rig;
  const std::string cid = rig.start();
  // This room is what the first gift falls back on; the second brings its own and replaces it.
  rig.log().log_room_resolved(cid, "7001");
  rig.gift("u1");
  rig.gift("u2", "7002");
  rig.tick();  // not due before a second has passed
  EXPECT_TRUE(rig.vendor.calls("POST", kBatch).empty());
  rig.pass(1000ms);
  rig.tick();
  auto batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 1u);
  const Json body = batches[0].json();
  EXPECT_EQ(body["connectionLogId"], 17);
  EXPECT_EQ(body["clientConnectionId"], cid);
  EXPECT_EQ(body["deviceId"], "dev-1");
  EXPECT_EQ(body["tiktokRoomId"], "7002");  // the last gift's room is the connection's now
  ASSERT_EQ(body["gifts"].size(), 2u);
  EXPECT_EQ(body["gifts"][0]["sourceEventId"], cid + ":1-0");
  // A gift keeps the room that was known when it was taken: the first stays at 7001 although the
  // batch as a whole names 7002.
  EXPECT_EQ(body["gifts"][0]["tiktokRoomId"], "7001");
  EXPECT_EQ(body["gifts"][1]["sourceEventId"], cid + ":2-0");
  EXPECT_EQ(body["gifts"][1]["totalCost"], 20);
  EXPECT_EQ(rig.printed(), std::vector<std::string>{"[CollectorLog] 礼物批量上报正常(size=2)\n"});

  // The 401 batch is kept and sets a pause of its own. At 4999 ms a tick still sends nothing; at
  // 5000 ms the next one sends the same gift again.
  rig.vendor.reply_in_turn("POST", kBatch, {VendorReply::text(401, "expired"), VendorReply::ok()});
  rig.gift("u3");
  rig.pass(1000ms);
  rig.tick();
  EXPECT_EQ(rig.vendor.calls("POST", kBatch).size(), 2u);
  EXPECT_EQ(rig.printed_with("礼物批量上报失败，已保留等待重试(size=1):HTTP 401 Unauthorized"), 1u);
  EXPECT_EQ(rig.printed_with("上报链路 401"), 1u);
  rig.pass(4999ms);
  rig.tick();
  EXPECT_EQ(rig.vendor.calls("POST", kBatch).size(), 2u);
  rig.pass(1ms);
  rig.tick();
  batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[2].json()["gifts"][0]["senderUserId"], "u3");
}

TEST(CollectorLogGifts, AGiftWithoutAnyRoomIsSkippedButCountsInTheSequence) {
  LogRig rig;
  const std::string cid = rig.start();
  // No room has been resolved and the gift has none, so it is skipped. It still takes number 1,
  // which is why the next gift is ":2-0".
  rig.gift("u1");
  rig.gift("u2", "7001");
  rig.log().log_disconnect("MANUAL", "WebSocket disconnected");  // the ending drains the queue
  rig.settle();
  EXPECT_EQ(rig.printed_with("[CollectorLog] 跳过礼物上报:缺 tiktok_room_id(msgId=None sourceEventId=" + cid +
                             ":1-0)\n"),
            1u);
  const auto batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].json()["gifts"][0]["sourceEventId"], cid + ":2-0");
  rig.gift("u3", "7001");  // after the end: ignored
  rig.f.app->shutdown_hooks().record_shutdown();
  // The connection has already ended, so even a flush at shutdown finds nothing more to send and
  // the count stays at one.
  ASSERT_TRUE(block_on(rig.f.runtime.executor(), rig.log().flush(), 20s).ok());
  EXPECT_EQ(rig.vendor.calls("POST", kBatch).size(), 1u);
}

TEST(CollectorLogGifts, ANewAttemptSendsOneLastBatchAndCountsWhatItLeavesBehind) {
  LogRig rig;
  const std::string cid = rig.start();
  rig.log().log_room_resolved(cid, "7001");
  // Seventy gifts are more than one batch holds, which is 50 (the congested queue test sends 2000
  // in 40), so some wait behind the first.
  for (int i = 0; i < 70; ++i) rig.gift("u" + std::to_string(i));
  rig.settle();
  // A 404 is final, so the old connection's closing status does not go into retries while the
  // batches are being counted.
  rig.vendor.reply("PATCH", kStatus, VendorReply::text(404, "gone"));
  rig.vendor.reply("POST", kBatch, VendorReply::text(503, "busy"));
  rig.start();
  // The switch's own drain tried once and kept the batch; the new attempt
  // tried one more batch for the old connection and dropped the rest.
  EXPECT_EQ(rig.vendor.calls("POST", kBatch).size(), 2u);
  // Neither batch was accepted, so all 70 count as dropped: the 50 that were tried and the 20 that
  // never went out.
  EXPECT_EQ(rig.log().telemetry_dropped().load(), 70u);
}

TEST(CollectorLogGifts, ACongestedQueueRefusesGiftsAndCountsThemTwice) {
  LogRig rig;
  const std::string cid = rig.start();
  // The actor waits on a start report that the vendor holds back.
  std::promise<void> release;
  std::atomic<bool> entered{false};
  auto released = release.get_future().share();
  // The handler blocks until the test releases it. The report's time limit sleeps on the manual
  // clock, so it cannot run out meanwhile.
  rig.vendor.on("POST", kStart, [released, &entered](const VendorCall&) {
    entered = true;
    released.wait();
    return VendorReply::ok({{"id", 19}});
  });
  rig.log().log_connection_start(rig.info());
  // Once the vendor has the request, the actor is waiting on it and takes nothing more from the
  // queue, so the places counted below change only through this test.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  auto entry = rig.f.app->services().get<CollectorGiftLog>();
  std::size_t sent = 0;
  // Gifts may use the queue down to the lifecycle reserve and no further; the offer after this
  // loop is the first to be refused.
  while (entry->free_places() > kCollectorLogLifecycleReserve) {
    LiveGiftRecord g;
    g.roomId = "7001";
    ASSERT_EQ(offer_collector_gift_record(*entry, {std::nullopt, std::move(g)}), GiftLogOffer::sent);
    ++sent;
  }
  EXPECT_EQ(sent, kCollectorLogQueueCapacity - kCollectorLogLifecycleReserve);
  EXPECT_EQ(offer_collector_gift_record(*entry, {std::nullopt, LiveGiftRecord{}}), GiftLogOffer::dropped);
  // One refused gift raises both counters: the one for gifts and the one for dropped telemetry in
  // general.
  EXPECT_EQ(rig.log().gift_logs_dropped().load(), 1u);
  EXPECT_EQ(rig.log().telemetry_dropped().load(), 1u);
  // Lifecycle commands still find room.
  rig.log().log_disconnect("MANUAL", "WebSocket disconnected");
  // The release has to come before the flush, which would otherwise wait behind the blocked start
  // report.
  release.set_value();
  rig.flush();
  EXPECT_EQ(rig.vendor.calls("PATCH", "/collector-logs/connections/19").size(), 1u);
  EXPECT_EQ(rig.vendor.calls("POST", kBatch).size(), 40u);  // the ending drained the 2000 gifts
  (void)cid;
}

TEST(CollectorLogToken, ANewTokenSendsTheWaitingGiftsAtOnceAndSignOutDropsIt) {
  LogRig rig;
  const std::string cid = rig.start();
  rig.log().log_room_resolved(cid, "7001");
  rig.gift("u1");
  // The gift was queued under tok-1 but goes out with tok-2: the header takes the token held at
  // sending time.
  distribute_access_token(access_token_holders(*rig.f.app), "tok-2");
  rig.settle();
  auto batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 1u);  // no tick needed
  EXPECT_EQ(*batches[0].header("Authorization"), "Bearer tok-2");

  clear_user_state(access_token_holders(*rig.f.app));
  rig.gift("u2");
  rig.flush();
  batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 2u);
  // After sign-out the gift is still sent, with an empty Authorization header instead of the old
  // token.
  EXPECT_EQ(*batches[1].header("Authorization"), "");
}

TEST(CollectorLogExit, TheExitRoutineRecordsTheShutdownAndFlushesWithinItsLimit) {
  LogRig rig;
  const std::string cid = rig.start();
  rig.log().log_room_resolved(cid, "7001");
  rig.gift("u1");
  rig.gift("u2");
  rig.settle();
  // The clock is not moved and no tick is posted, so the status and the gifts below can only come
  // from the routine's own flush.
  ASSERT_TRUE(run_exit_routine(*rig.f.app));
  // By the time the routine returns, the shutdown record and the queued
  // gifts have reached the vendor.
  const auto patches = rig.patches();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["disconnectReasonType"], "APP_SHUTDOWN");
  const auto batches = rig.vendor.calls("POST", kBatch);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].json()["gifts"].size(), 2u);
}

}  // namespace
}  // namespace zelto::app
