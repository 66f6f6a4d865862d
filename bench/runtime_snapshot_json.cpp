// Guards the cost of publishing runtime state: writing a long PK session's
// snapshot (50 settled rounds of 500 gifts each) to a JSON value and to text,
// and reading the configure payload that every runtime_configure carries.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

namespace {

using namespace zelto::engine;
using nlohmann::json;

// Builds two fixed inputs in memory and times the runtime engine's JSON writer and reader on them.
// One builder nests gifts inside round records inside a running PK snapshot, which two benchmarks
// write, one stopping at the JSON value and the other going on to text. The other builder makes
// the configure payload that the third benchmark reads. Inputs are built before each timing loop
// and reused unchanged, so their construction is not timed. Every value comes from a loop index,
// which keeps the output size the same from run to run.
constexpr int kRounds = 50;
constexpr int kGiftsPerRound = 500;

// Fills a gift purely from its round and index. Round 2, index 7 gives message number 1007 and a
// timestamp 120,007 ms after the base: a minute per round and a millisecond per gift. Senders
// repeat every 40 gifts, while message ids stay distinct as long as index is below kGiftsPerRound.
RuntimeGiftDetail gift(int round, int index) {
  RuntimeGiftDetail detail;
  const auto user = "user-" + std::to_string(index % 40);
  detail.messageId = "7301234567890" + std::to_string(round * kGiftsPerRound + index);
  detail.messageTimestamp = 1700000000000 + round * 60000 + index;
  detail.userId = user;
  detail.senderTiktokId = user + "_tt";
  detail.userName = "Viewer " + std::to_string(index % 40);
  detail.userAvatar = "https://p16-sign.tiktokcdn.com/avatar/" + user + ".webp";
  detail.level = index % 50;
  detail.giftId = index % 3 ? "5655" : "7934";
  detail.giftName = index % 3 ? "Rose" : "Heart Me";
  detail.giftIcon = "https://p19-webcast.tiktokcdn.com/img/gift/" + detail.giftId + ".png";
  detail.quantity = 1 + index % 10;
  detail.unitPrice = 1;
  detail.totalPrice = detail.quantity;
  detail.displayQuantity = detail.quantity;
  detail.isCombo = true;
  detail.groupId = std::to_string(index);
  // Built from the gift id and the group id, so both must be assigned first; groupId is
  // dereferenced here and has to hold a value by now.
  detail.giftDetailKey = user + ":" + detail.giftId + ":" + *detail.groupId;
  detail.sendType = 1;
  detail.repeatCount = detail.quantity;
  detail.repeatEnd = true;
  detail.finalizationReason = "send_type";
  detail.tiktokRoomId = "7301234567890123456";
  return detail;
}

RuntimeSnapshot long_pk_session() {
  RuntimeSnapshot snapshot;
  snapshot.roomId = "room";
  snapshot.roomTiktokId = "7301234567890123456";
  snapshot.sessionId = "session";
  snapshot.configId = "preset";
  snapshot.title = "PK night";
  snapshot.mode = GameMode::pk;
  snapshot.status = RuntimeSnapshotStatus::running;
  snapshot.roundStatus = RuntimeRoundStatus::running;
  // One past the settled rounds: with 50 records the session is playing round 51, which has no
  // record of its own.
  snapshot.currentRound = kRounds + 1;
  snapshot.config = json::object();
  for (const char* id : {"a1", "a2"}) {
    RuntimeAnchorSnapshot anchor;
    anchor.id = id;
    anchor.name = std::string("Anchor ") + id;
    snapshot.anchors.push_back(anchor);
  }
  PkModeSnapshot pk;
  pk.defenderIds = {"a1"};
  pk.attackerIds = {"a2"};
  for (int round = 0; round < kRounds; ++round) {
    RuntimePkRoundRecord record;
    record.id = "pk-round-" + std::to_string(round + 1);
    record.roundNumber = round + 1;
    record.defenderAnchorId = "a1";
    record.attackerAnchorId = "a2";
    record.winner = round % 2 ? "defender" : "attacker";
    for (int index = 0; index < kGiftsPerRound; ++index) {
      // Splits the 500 gifts of a round over three lists: 100 multiples of five are unassigned,
      // and the remaining 200 even and 200 odd indexes go to defender and attacker. Index 10 is
      // unassigned, 12 defender, 13 attacker. The reference matters, because a plain auto would
      // append to a copy and leave the record empty.
      auto& list = index % 5 == 0   ? record.unassignedGiftDetails
                   : index % 2 == 0 ? record.defenderGiftDetails
                                    : record.attackerGiftDetails;
      list.push_back(gift(round, index));
    }
    // Forty contributors in rank order, with scores falling from 999 to 960, so rank and score
    // agree.
    for (int rank = 1; rank <= 40; ++rank) {
      record.contributions.push_back(
          {rank, "user-" + std::to_string(rank), std::nullopt, "Viewer", std::nullopt, 1000 - rank, rank});
    }
    // Moving hands over the record's 500 gifts without copying them; the next pass starts a fresh
    // record.
    pk.roundRecords.push_back(std::move(record));
  }
  snapshot.pk = std::move(pk);
  return snapshot;
}

// Figure: gift records written per second into the snapshot value.
void BM_WriteLongPkSnapshotValue(benchmark::State& state) {
  const auto snapshot = long_pk_session();
  for (auto _ : state) {
    auto value = write_runtime_snapshot(snapshot);
    benchmark::DoNotOptimize(value);
  }
  // Each iteration writes all 50 × 500 = 25,000 gifts, so the rate counts gifts, not snapshots.
  // Changing how many gifts a round stores means changing this product too.
  state.SetItemsProcessed(state.iterations() * kRounds * kGiftsPerRound);
}
BENCHMARK(BM_WriteLongPkSnapshotValue)->Unit(benchmark::kMillisecond);

// Figure: the whole publish step, value then text, in gifts/s and bytes/s.
void BM_WriteLongPkSnapshotText(benchmark::State& state) {
  const auto snapshot = long_pk_session();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Both steps sit inside the timed loop, so comparing this figure with the value-only benchmark
    // shows what the text step adds.
    auto text = write_runtime_snapshot(snapshot)->dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kRounds * kGiftsPerRound);
  // The size kept from the last iteration stands for all of them, which holds because the snapshot
  // is const and gives the same text each time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteLongPkSnapshotText)->Unit(benchmark::kMillisecond);

// A configure payload as the user interface sends it: a multi-PK preset with
// five anchors, a settings object of a few dozen values and target gifts.
json configure_payload() {
  json anchors = json::array();
  for (int i = 0; i < 5; ++i) {
    const auto id = std::to_string(i + 1);
    anchors.push_back({{"id", "anchor-" + id},
                       {"tiktokId", "host_" + id},
                       {"name", "Host " + id},
                       {"avatar", "https://p16-sign.tiktokcdn.com/avatar/" + id + ".webp"},
                       {"exclusiveGiftId", std::to_string(5655 + i)},
                       {"exclusiveGiftIconUrl", "https://p19-webcast.tiktokcdn.com/img/gift/" + id + ".png"},
                       {"exclusiveGiftName", "Gift " + id},
                       {"order", i}});
  }
  json config = json::object();
  // Alternates strings and numbers: setting0 is "value", setting1 is 1. Both branches are wrapped
  // in json because a conditional expression needs a common type, which int and a string literal
  // lack.
  for (int i = 0; i < 40; ++i) config["setting" + std::to_string(i)] = i % 2 ? json(i) : json("value");
  config["positions"] = json::array();
  for (int i = 0; i < 5; ++i) {
    config["positions"].push_back(
        {{"label", "Position " + std::to_string(i + 1)}, {"color", "#ff0000"}, {"giftIds", {"5655", "7934"}}});
  }
  json target_gifts = json::array();
  for (int i = 0; i < 10; ++i) {
    // Ids run from 5655 to 5664, so the first five are also the anchors' exclusive gifts.
    target_gifts.push_back({{"giftId", std::to_string(5655 + i)}, {"giftName", "Gift"}, {"giftIcon", "https://x"}});
  }
  // nlohmann::json makes a brace list an object only when every element is a two-item list
  // starting with a string; otherwise it becomes an array. One entry of another shape would
  // therefore turn the whole level into an array. Settings for all four modes are present although
  // the preset is multi_pk.
  return {{"roomId", "room"},
          {"roomTiktokId", "7301234567890123456"},
          {"sessionId", "session"},
          {"sessionStatus", "running"},
          {"currentRound", 3},
          {"accessToken", "not-read-here"},
          {"preset",
           {{"id", "preset"},
            {"name", "Multi PK"},
            {"mode", "multi_pk"},
            {"widgetToken", "widget"},
            {"anchors", anchors},
            {"config", config},
            {"targetGifts", target_gifts}}},
          {"modeSettings",
           {{"free", {{"selectedAnchorId", "anchor-1"}, {"eliminatedAnchorIds", json::array()}}},
            {"pk", {{"defenderIds", {"anchor-1"}}, {"attackerIds", {"anchor-2"}}}},
            {"multiPk", {{"activeAnchorIds", {"anchor-1", "anchor-2", "anchor-3"}}}},
            {"sticker", {{"pages", json::array()}}}}}};
}

// Figure: configure payloads read per second, and their size in bytes.
void BM_ReadRuntimeConfigurePayload(benchmark::State& state) {
  const auto payload = configure_payload();
  // Serialised once, only to learn the size. The reader is given the JSON value, so parsing text
  // is not part of the measured time.
  const auto bytes = payload.dump().size();
  for (auto _ : state) {
    auto read = read_runtime_configure_payload(payload);
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadRuntimeConfigurePayload);

}  // namespace

BENCHMARK_MAIN();
