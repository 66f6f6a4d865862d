/*
 * Runs the manager's jobs and checks both the answer (success, error, snapshot, events) and the
 * state left behind. Configure has to come first: it reads the JSON payload, builds the mode and
 * stores the first snapshot, and game commands before it are refused. Later jobs step the mode and
 * answer with the same handle the manager keeps in last_snapshot. Such a handle may still read the
 * mode's state lazily, so several tests watch that no answer reads a state changed since. The last
 * tests cover a failure that stops the engine for good and one that does not.
 */
#include "runtime_engine/manager.hpp"

#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "engine/engine_fixtures.hpp"
#include "model/record_tables.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using testing::configure;
using testing::configure_payload;
using testing::kT0;
using testing::live_gift;
using Job = std::function<RuntimeJobOutput(RuntimeManager&, std::int64_t)>;

TEST(RuntimeManagerJobs, GameCommandsOnANewManagerAnswerNotConfigured) {
  const struct {
    const char* name;
    Job job;
  } commands[] = {{"get_snapshot", run_runtime_get_snapshot_job}, {"start", run_runtime_start_job},
                  {"pause", run_runtime_pause_job},               {"end", run_runtime_end_job},
                  {"prepare", run_runtime_prepare_job},           {"next_round", run_runtime_next_round_job}};
  for (const auto& command : commands) {
    // A new manager for each row, so that no command sees what an earlier one left behind.
    RuntimeManager manager(testing::test_mode_builders());
    const auto out = command.job(manager, kT0);
    EXPECT_FALSE(out.success()) << command.name;
    EXPECT_EQ(out.error, "Runtime is not configured") << command.name;
    EXPECT_EQ(out.snapshot, nullptr) << command.name;
    EXPECT_TRUE(out.events.empty()) << command.name;
  }
}

// Unlike the game commands, these jobs have no error for a missing configuration: they succeed
// with neither snapshot nor events.
TEST(RuntimeManagerJobs, LiveAndServiceJobsNeverFailOnANewManager) {
  const struct {
    const char* name;
    Job job;
  } jobs[] = {{"dispose", run_runtime_dispose_job},
              {"tick", run_runtime_tick_job},
              {"noop", noop_runtime_job},
              {"gift", [](RuntimeManager& m, std::int64_t now) {
                 return run_gift_event_job(m, now, live_gift({{"msgId", "m1"}}));
               }}};
  for (const auto& job : jobs) {
    RuntimeManager manager(testing::test_mode_builders());
    const auto out = job.job(manager, kT0);
    EXPECT_TRUE(out.success()) << job.name;
    EXPECT_EQ(out.error, std::nullopt) << job.name;
    EXPECT_EQ(out.snapshot, nullptr) << job.name;
    EXPECT_TRUE(out.events.empty()) << job.name;
  }
}

TEST(RuntimeManagerJobs, BoxedJobsRunOnceAndDropTheirCapture) {
  RuntimeManager manager(testing::test_mode_builders());
  auto payload = std::make_shared<Json>(configure_payload());
  std::weak_ptr<Json> watch = payload;
  // The pointer is moved, not copied, so the job holds the only reference. A copy left in the test
  // would keep the payload alive and watch could never expire.
  RuntimeJob job = [payload = std::move(payload)](RuntimeManager& m, std::int64_t now) {
    return run_runtime_configure_job(m, now, *payload);
  };
  EXPECT_TRUE(job.run(manager, kT0).snapshot);
  // The job object still exists here, so expiry shows that running it released the capture, not
  // that its destructor did.
  EXPECT_TRUE(watch.expired());
  // A spent job does nothing and reports success. The missing snapshot shows that configure did
  // not run a second time.
  const auto again = job.run(manager, kT0);
  EXPECT_TRUE(again.success());
  EXPECT_EQ(again.snapshot, nullptr);
}

TEST(RuntimeConfigure, UnreadablePayloadsAnswerTheReaderErrorAndChangeNothing) {
  const struct {
    Json payload;
    const char* error;
  } rows[] = {
      {Json(5), "invalid configure payload: invalid type: integer `5`, expected struct RuntimeConfigurePayload"},
      {Json::parse(R"({"preset": {"name": "n", "mode": "free"}})"), "invalid configure payload: missing field `id`"},
      {Json::parse(R"({"preset": {"id": "p", "name": "n", "mode": "PK"}})"),
       "invalid configure payload: unknown variant `PK`, expected one of `free`, `pk`, `sticker`, `solo`, `multi_pk`"},
      {Json::parse(R"({"sessionId": 7})"), "invalid configure payload: invalid type: integer `7`, expected a string"},
  };
  for (const auto& row : rows) {
    RuntimeManager manager(testing::test_mode_builders());
    // Each row starts from a configured manager, because on a new one there would be no payload or
    // snapshot for a failed read to damage.
    configure(manager);
    const auto before = manager.last_snapshot;
    const auto out = run_runtime_configure_job(manager, kT0 + 1, row.payload);
    EXPECT_FALSE(out.success());
    // The reader's text reaches the caller word for word behind the prefix. Mode names are matched
    // by case, so "PK" is unknown although "pk" is valid.
    EXPECT_EQ(out.error, row.error);
    EXPECT_EQ(out.snapshot, nullptr);
    EXPECT_EQ(manager.last_snapshot, before);
    EXPECT_EQ(manager.configure_payload->sessionId, "s1");
  }
}

TEST(RuntimeConfigure, AModeWithoutABuilderIsRefusedAndLeavesTheGameAsItWas) {
  // A manager that can build only the free mode.
  ModeBuilders only_free;
  // Only this builder is filled in; the other modes keep an empty one, which is what configure has
  // to notice.
  only_free.free = default_mode_builders().free;
  for (const char* mode : {"solo", "pk", "multi_pk", "sticker"}) {
    RuntimeManager manager(only_free);
    auto payload = configure_payload();
    payload["preset"]["mode"] = mode;
    const auto out = run_runtime_configure_job(manager, kT0, payload);
    EXPECT_FALSE(out.success()) << mode;
    EXPECT_EQ(out.error, std::string("Game mode not supported: ") + mode);
    EXPECT_FALSE(manager.mode.is_configured());
    // The refusal must come before the payload is stored, or the manager would hold a preset that
    // no mode is running.
    EXPECT_FALSE(manager.configure_payload);
  }
}

TEST(RuntimeConfigure, ConfigureAnswersTheFirstSnapshotWithoutEvents) {
  RuntimeManager manager(testing::test_mode_builders());
  const auto out = run_runtime_configure_job(manager, kT0, configure_payload());
  ASSERT_TRUE(out.success());
  ASSERT_TRUE(out.snapshot);
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(out.snapshot, manager.last_snapshot);
  EXPECT_EQ(manager.mode.game_mode(), GameMode::free);
  EXPECT_EQ(out.snapshot->roundStatus, RuntimeRoundStatus::idle);
}

TEST(RuntimeConfigure, WithoutAPresetALiveSessionIsKeptAsItIs) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 1000).success());
  ASSERT_TRUE(run_runtime_pause_job(manager, kT0 + 2000).success());
  // Sent while the round is paused, this gift leaves one combo mark behind, so the last check can
  // tell a kept table from a cleared one. The snapshot to compare with is taken after it.
  run_gift_event_job(manager, kT0 + 2500, testing::combo_gift("m1", 2, 1));
  const auto before = manager.last_snapshot;
  // The payload names the same session but has no preset. With a paused round this counts as a
  // live game, so the answer is the snapshot already stored.
  const auto out = run_runtime_configure_job(manager, kT0 + 3000, Json::parse(R"({"sessionId": "s1"})"));
  EXPECT_TRUE(out.success());
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(out.snapshot, before);
  EXPECT_TRUE(manager.mode.is_configured());
  EXPECT_EQ(manager.configure_payload->preset->id, "p1");
  // A configure with a preset empties this table. Here the mark has to survive, or repeats already
  // booked could be counted again.
  EXPECT_EQ(manager.combo_high_water.table.size(), 1u);
}

TEST(RuntimeConfigure, WithoutAPresetAnIdleGameIsDropped) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  // The same payload as in the test above, but no round was started, so nothing is worth keeping.
  // The manager drops its mode and snapshot, and the next command is answered as on a new manager.
  const auto out = run_runtime_configure_job(manager, kT0 + 1000, Json::parse(R"({"sessionId": "s1"})"));
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.snapshot, nullptr);
  EXPECT_FALSE(manager.mode.is_configured());
  EXPECT_EQ(manager.last_snapshot, nullptr);
  EXPECT_EQ(run_runtime_start_job(manager, kT0 + 2000).error, "Runtime is not configured");
}

TEST(RuntimeConfigure, ReconfiguringClearsTheGiftStateAndSharesTheNewTable) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  // Outside a round the manager aggregates the open combo itself.
  run_gift_event_job(manager, kT0 + 10, testing::combo_gift("m1", 2, 1));
  EXPECT_EQ(manager.round_gifts.pendingGifts.size(), 1u);
  EXPECT_EQ(manager.gift_contexts.size(), 1u);
  // The handle is taken from the table's address before reconfiguring. The table must be emptied
  // in place, so that whoever holds the address sees the cleared marks.
  const ComboHighWaterHandle handle = &manager.combo_high_water;
  configure(manager);
  EXPECT_TRUE(manager.round_gifts.pendingGifts.empty());
  EXPECT_TRUE(manager.gift_contexts.empty());
  EXPECT_EQ(&manager.combo_high_water, handle);
  EXPECT_TRUE(handle->table.empty());
}

TEST(RuntimeConfigure, BaseSnapshotOfAPreset) {
  auto payload = json::read<RuntimeConfigurePayload>(Json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "ended",
    "currentRound": "4",
    "preset": {"id": "p1", "name": "Friday", "mode": "solo", "widgetToken": "wt",
               "anchors": [{"id": "a1", "name": "Anna", "tiktokId": "anna", "avatar": "a.png",
                            "exclusiveGiftId": "g", "exclusiveGiftIconUrl": "g.png", "exclusiveGiftName": "G"},
                           {"id": "a2", "name": "Bea", "order": 7}],
               "config": {"solo": {"x": 1}}}})"));
  ASSERT_TRUE(payload.ok());
  // The loose inputs are settled here: currentRound "4" becomes the number 4, a1 becomes the
  // active anchor, and without an order it gets displayOrder 0 while a2 keeps its 7. The session's
  // "ended" goes to status and leaves roundStatus idle.
  const auto written = write_runtime_snapshot(build_base_snapshot(*payload, kT0));
  ASSERT_TRUE(written.ok());
  // Compared as text, so progress has to be written as 0.0, where json equality would also accept
  // 0. Fields that a2 lacks must be left out and not written as null.
  EXPECT_EQ(written->dump(1), Json::parse(R"({
    "activeAnchorId": "a1",
    "anchors": [
      {"avatar": "a.png", "displayOrder": 0, "exclusiveGiftIconUrl": "g.png", "exclusiveGiftId": "g",
       "exclusiveGiftName": "G", "id": "a1", "isActive": true, "isEliminated": false, "name": "Anna",
       "roundCount": 0, "roundScore": 0, "score": 0, "tiktokId": "anna"},
      {"displayOrder": 7, "id": "a2", "isActive": false, "isEliminated": false, "name": "Bea",
       "roundCount": 0, "roundScore": 0, "score": 0}],
    "config": {"solo": {"x": 1}}, "configId": "p1", "countdown": null, "currentRound": 4,
    "leaderboard": [], "mode": "solo", "progress": 0.0, "roomId": "7000", "roomTiktokId": "room-1",
    "roundClock": {"endsAt": null, "remainingSeconds": null, "syncedAt": 1700000000000},
    "roundPrepared": false,
    "roundRoster": {"groups": [], "participatingAnchorIds": [], "waitingAnchorIds": []},
    "roundStatus": "idle", "sessionId": "s1", "status": "ended", "title": "Friday",
    "totalDiamonds": 0, "widgetToken": "wt"})")
                                .dump(1));
}

TEST(RuntimeConfigure, BaseSnapshotWithoutPresetOrAnchors) {
  auto payload = json::read<RuntimeConfigurePayload>(Json::parse(R"({"preset": {"id": "p", "name": "n",
      "mode": "pk", "config": null}})"));
  ASSERT_TRUE(payload.ok());
  auto snapshot = build_base_snapshot(*payload, kT0);
  EXPECT_EQ(snapshot.activeAnchorId, std::nullopt);
  // A null config turns into an empty object, so readers can look up keys without checking for
  // null first.
  EXPECT_EQ(snapshot.config, Json::object());
  EXPECT_EQ(snapshot.status, RuntimeSnapshotStatus::idle);
  ASSERT_TRUE(snapshot.widgetToken.has_value());  // a preset without a token: written as null
  // widgetToken is an optional inside an optional. The outer one says whether there is a preset to
  // speak of, the inner one whether that preset has a token.
  EXPECT_FALSE(snapshot.widgetToken->has_value());
  snapshot = build_base_snapshot(RuntimeConfigurePayload{}, kT0);
  EXPECT_EQ(snapshot.mode, GameMode::free);
  EXPECT_EQ(snapshot.title, "");
  // Without a preset even the outer optional is empty, which keeps this case apart from a preset
  // that has no token.
  EXPECT_FALSE(snapshot.widgetToken.has_value());
  EXPECT_TRUE(snapshot.anchors.empty());
}

TEST(RuntimeConfigure, CurrentRoundReadsLooselyAndIsAtLeastOne) {
  const struct {
    Json value;
    std::int64_t round;
  } rows[] = {{"3.7", 3},  {3.7, 3},          {"abc", 1},
              {0, 1},      {-5, 1},           {nullptr, 1},
              {" 12 ", 12}, {"inf", 1},       {1e300, std::numeric_limits<std::int64_t>::max()},
              {true, 1},   {Json::array(), 1}, {"-1e300", 1}};
  // Numbers and numeric strings lose their fraction, so 3.7 gives 3, and blanks around a string
  // are ignored. Results below 1 are raised to 1, as with 0, -5 and "-1e300". Text that is no
  // finite number, null and arrays also give 1, and 1e300 stops at the largest 64-bit value
  // instead of overflowing.
  for (const auto& row : rows) EXPECT_EQ(read_current_round(row.value), row.round) << row.value.dump();
}

TEST(RuntimeConfigure, EliminatedAnchorsKeepTheFirstKnownOccurrenceInOrder) {
  RuntimeSnapshot snapshot;
  for (const char* id : {"a", "b", "c"}) {
    snapshot.anchors.emplace_back();
    snapshot.anchors.back().id = id;
  }
  RuntimeModeSettings settings;
  settings.free = FreeModeSettings{std::nullopt, std::vector<std::string>{"c", "x", "a", "c", "a"}};
  // From c, x, a, c, a the unknown x goes and so do the second c and a. What is left follows the
  // list, not the order of the anchors, which would give a, c.
  EXPECT_EQ(dedupe_ids_preserving_order(snapshot, settings), (std::vector<std::string>{"c", "a"}));
  snapshot.free = FreeModeSnapshot{};
  snapshot.free->eliminatedAnchorIds = {"b", "b"};
  // With no settings the list in the snapshot is used, and it goes through the same filter: b, b
  // becomes b.
  EXPECT_EQ(dedupe_ids_preserving_order(snapshot, std::nullopt), (std::vector<std::string>{"b"}));
  settings.free->eliminatedAnchorIds.reset();  // the settings carry no list: the snapshot's counts
  EXPECT_EQ(dedupe_ids_preserving_order(snapshot, settings), (std::vector<std::string>{"b"}));
  snapshot.anchors.clear();
  // An id counts as known only if an anchor carries it, so without anchors the list comes out
  // empty.
  EXPECT_TRUE(dedupe_ids_preserving_order(snapshot, std::nullopt).empty());
}

TEST(RuntimeConfigure, PresetSectionsAndDisplaySwitches) {
  auto payload_with = [](const char* config) {
    RuntimeConfigurePayload payload;
    payload.preset = RuntimePresetSnapshot{};
    payload.preset->config = Json::parse(config);
    return payload;
  };
  const auto nested = payload_with(R"({"free": {"scoreVisible": false}, "pk": 3, "scoreVisible": true})");
  // The free section is an object and is used alone: its false wins over the true beside it in the
  // outer config.
  EXPECT_FALSE(read_display_switch(free_preset_section(nested), "scoreVisible"));
  EXPECT_TRUE(read_display_switch(pk_preset_section(nested), "scoreVisible"));  // not an object: whole config
  const struct {
    const char* value;
    bool visible;
  } rows[] = {{"false", false}, {"0", true}, {R"("false")", true}, {"null", true}, {"true", true}};
  for (const auto& row : rows) {
    // The joined string is a temporary that lives until this statement ends. That is long enough,
    // because payload_with parses the text before it returns.
    const auto payload = payload_with((std::string(R"({"free": {"scoreVisible": )") + row.value + "}}").c_str());
    // Only a real JSON false hides the score. A 0, the string "false" and null leave it visible.
    EXPECT_EQ(read_display_switch(free_preset_section(payload), "scoreVisible"), row.visible) << row.value;
  }
  const auto null_config = payload_with("null");
  EXPECT_EQ(solo_preset_section(null_config), Json::object());
  // A switch that isn't there counts as on, so a null config shows the score.
  EXPECT_TRUE(read_display_switch(multi_pk_preset_section(null_config), "scoreVisible"));
  EXPECT_EQ(free_preset_section(RuntimeConfigurePayload{}), Json::object());
}

TEST(RuntimeManagerJobs, DisposeClearsOnlyTheGiftStateAndGetSnapshotStillAnswers) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_gift_event_job(manager, kT0 + 10, testing::combo_gift("m1", 2, 1));
  const auto dispose = run_runtime_dispose_job(manager, kT0 + 20);
  EXPECT_TRUE(dispose.success());
  EXPECT_EQ(dispose.snapshot, nullptr);
  EXPECT_TRUE(manager.round_gifts.pendingGifts.empty());
  EXPECT_TRUE(manager.gift_contexts.empty());
  // The marks go too, together with the open combo and its context. Mode and payload stay, which
  // is why the snapshot job below still answers for preset p1.
  EXPECT_TRUE(manager.combo_high_water.table.empty());
  const auto out = run_runtime_get_snapshot_job(manager, kT0 + 30);
  ASSERT_TRUE(out.success());
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(out.snapshot->configId, "p1");
  EXPECT_EQ(manager.last_snapshot, out.snapshot);
}

TEST(RuntimeManagerJobs, ChangingJobsWriteTheRoundNumberIntoTheStoredPayloadAsAnInteger) {
  for (const Json& round : {Json("3.7"), Json(3.2), Json("junk")}) {
    RuntimeManager manager(testing::test_mode_builders());
    configure(manager, configure_payload({{"currentRound", round}}));
    EXPECT_EQ(manager.configure_payload->currentRound, round);  // configure keeps what was sent
    const auto out = run_runtime_start_job(manager, kT0 + 1000);
    ASSERT_TRUE(out.snapshot);
    // Bound after the start job, so it reads what that job wrote back: the round number of its
    // snapshot in place of the loose value that configure had kept.
    const Json& stored = manager.configure_payload->currentRound;
    EXPECT_TRUE(stored.is_number_integer()) << stored.dump();
    EXPECT_EQ(stored, out.snapshot->currentRound);
  }
}

TEST(RuntimeManagerJobs, FinishStoresTheModesSnapshotAsTheLastSnapshot) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager, configure_payload({{"currentRound", 9}}));
  // Spoils only the stored payload; the mode goes on holding round 9. The checks below thus show
  // that the number flows from the mode's snapshot into the payload and not the other way.
  manager.configure_payload->currentRound = "junk";
  const auto out = finish_runtime_step(manager, RuntimeStep{{make_runtime_event("X")}});
  EXPECT_EQ(out.snapshot, manager.last_snapshot);
  EXPECT_EQ(manager.last_snapshot->currentRound, 9);
  EXPECT_EQ(manager.configure_payload->currentRound, 9);
  ASSERT_EQ(out.events.size(), 1u);
}

TEST(RuntimeManagerJobs, AnAnsweredSnapshotKeepsShowingWhatItAnsweredAfterLaterJobs) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  const auto started = run_runtime_start_job(manager, kT0 + 1000);
  const auto scored = run_gift_event_job(manager, kT0 + 1100, testing::live_gift({{"msgId", "m1"}}));
  const auto paused = run_runtime_pause_job(manager, kT0 + 1200);
  ASSERT_TRUE(started.snapshot && scored.snapshot && paused.snapshot);
  EXPECT_EQ(started.snapshot->roundStatus, RuntimeRoundStatus::running);
  // Read only after the gift and the pause have run. The score of 0 shows that the earlier answer
  // did not move along with the state.
  EXPECT_EQ(started.snapshot->anchors[0].score, 0);
  EXPECT_EQ(scored.snapshot->roundStatus, RuntimeRoundStatus::running);
  EXPECT_GT(scored.snapshot->anchors[0].score, 0);
  EXPECT_EQ(paused.snapshot->roundStatus, RuntimeRoundStatus::paused);
  // The same snapshot object while nothing changed, built once for all holders.
  EXPECT_EQ(paused.snapshot.get(), manager.last_snapshot.get());
}

TEST(RuntimeManagerJobs, AnOutputOutlivesItsManager) {
  // Declared outside the block so that it is read after the manager and its mode are destroyed.
  // The snapshot must therefore hold on to whatever it still reads from.
  RuntimeJobOutput out;
  {
    RuntimeManager manager(testing::test_mode_builders());
    configure(manager);
    out = run_runtime_start_job(manager, kT0 + 1000);
  }
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(out.snapshot->roundStatus, RuntimeRoundStatus::running);
}

TEST(RuntimeManagerJobs, JobsLeaveNoAnsweredSnapshotReadingAChangedState) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  // Every job once, each answer kept: none may go on reading a state that
  // was handed out for a change after it was answered.
  const std::vector<std::pair<const char*, Job>> jobs = {
      {"get_snapshot", run_runtime_get_snapshot_job},
      {"gift outside a round", [](RuntimeManager& m, std::int64_t now) {
         return run_gift_event_job(m, now, live_gift({{"msgId", "m0"}}));
       }},
      {"start", run_runtime_start_job},
      {"gift", [](RuntimeManager& m, std::int64_t now) { return run_gift_event_job(m, now, live_gift({{"msgId", "m1"}})); }},
      {"seen gift", [](RuntimeManager& m, std::int64_t now) { return run_gift_event_job(m, now, live_gift({{"msgId", "m1"}})); }},
      {"tick", run_runtime_tick_job},
      {"pause", run_runtime_pause_job},
      {"tick while paused", run_runtime_tick_job},
      {"pause again", run_runtime_pause_job},
      {"start", run_runtime_start_job},
      {"end", run_runtime_end_job},
      {"next round", run_runtime_next_round_job},
      {"prepare", run_runtime_prepare_job},
      {"dispose", run_runtime_dispose_job},
  };
  std::vector<RuntimeJobOutput> answered;
  std::int64_t now = kT0;
  for (const auto& [name, job] : jobs) {
    // The clock moves on by 100 ms with each job, from kT0 + 100 up to kT0 + 1400. The order of
    // the list matters: the repeated m1 needs the gift before it, and the second start resumes the
    // paused round.
    answered.push_back(job(manager, now += 100));
    ASSERT_TRUE(answered.back().success()) << name;
    EXPECT_FALSE(manager.last_snapshot.is_stale()) << name;
    // Earlier answers are checked again after each job, so a failure names the job that made one
    // of them stale.
    for (const auto& out : answered) EXPECT_FALSE(out.snapshot.is_stale()) << "after " << name;
  }
}

TEST(SnapshotHandle, APendingHandleGoesStaleOnceItsStateIsHandedOutForAChange) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  auto out = run_runtime_start_job(manager, kT0 + 1000);
  // Pending means the snapshot has not been built yet and would still be read from the mode's
  // state.
  ASSERT_TRUE(out.snapshot.is_pending());
  EXPECT_FALSE(out.snapshot.is_stale());
  (void)std::as_const(manager.mode).state();
  // Access through the const overload can't change the state, so the handle stays good.
  EXPECT_FALSE(out.snapshot.is_stale());
  (void)manager.mode.state();
  // The non-const overload counts as a change even though nothing was written: once the state is
  // handed out, the handle can't tell what the caller does with it.
  EXPECT_TRUE(out.snapshot.is_stale());
  out.snapshot.reset();  // read by the next job otherwise
  // A built copy no longer reads the state.
  const auto frozen = run_runtime_get_snapshot_job(manager, kT0 + 1100);
  // Has to happen before the next non-const access, while the handle may still read the state.
  frozen.snapshot.build();
  (void)manager.mode.state();
  EXPECT_FALSE(frozen.snapshot.is_stale());
}

#ifndef NDEBUG
// Compiled only when NDEBUG is not defined, since assertions vanish otherwise. The death test runs
// the read in a child process, so the abort doesn't take the other tests down.
TEST(SnapshotHandleDeathTest, ReadingAStaleHandleFailsTheAssertion) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  const auto out = run_runtime_start_job(manager, kT0 + 1000);
  (void)manager.mode.state();
  EXPECT_DEATH((void)out.snapshot.peek(), "pending snapshot read after its mode state changed");
}
#endif

TEST(RuntimeEngineStop, AFailedHighWaterUpdateStopsTheEngineWithAnError) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 1000).success());
  // The cast by reference throws if the mode is not the fixture's TestMode, so this depends on the
  // test builders used above.
  dynamic_cast<testing::TestMode&>(*manager.mode.state()).fail_booking = true;
  // Fetching the state for the flag made the pending snapshot stale, although nothing it shows has
  // changed. This has to come before the gift job, which would otherwise meet a stale handle.
  keep_last_snapshot(manager);  // the snapshot is as it was
  RuntimeJob gift([](RuntimeManager& m, std::int64_t now) {
    return run_gift_event_job(m, now, testing::combo_gift("m1", 1, 1));
  });
  // The failed booking comes back as an ordinary error answer, not as an exception, and the same
  // text is kept in stop_reason.
  const auto out = gift.run(manager, kT0 + 1100);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.error, "combo high-water poisoned");
  EXPECT_EQ(out.snapshot, nullptr);
  EXPECT_EQ(manager.stop_reason, "combo high-water poisoned");
  // From then on no job runs; each answers the stop.
  for (const Job& job : {Job(run_runtime_tick_job), Job(run_runtime_get_snapshot_job), Job(run_runtime_dispose_job)}) {
    // Snapshot and dispose jobs succeed on a configured manager, so the stored reason in their
    // answers shows that they were not run.
    const auto again = RuntimeJob(job).run(manager, kT0 + 1200);
    EXPECT_EQ(again.error, "combo high-water poisoned");
    EXPECT_EQ(again.snapshot, nullptr);
  }
  // A job with nothing to run gets the stop reason as well, so the stop is checked before the job
  // itself is looked at.
  EXPECT_EQ(RuntimeJob().run(manager, kT0 + 1300).error, "combo high-water poisoned");
}

TEST(RuntimeEngineStop, OtherFailuresOfAJobPassThroughAndLeaveTheEngineRunning) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  RuntimeJob throwing([](RuntimeManager&, std::int64_t) -> RuntimeJobOutput { throw std::runtime_error("boom"); });
  // An exception of this kind reaches the caller of run unchanged and is not turned into an error
  // answer.
  EXPECT_THROW(throwing.run(manager, kT0 + 100), std::runtime_error);
  EXPECT_FALSE(manager.stop_reason);
  // Only a stop reason blocks later jobs, and none was set, so the next command works as usual.
  EXPECT_TRUE(RuntimeJob(&run_runtime_start_job).run(manager, kT0 + 200).success());
}

}  // namespace
}  // namespace zelto::engine
