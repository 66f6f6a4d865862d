/*
 * Drives the path of a log line from the ZLOG_TO macro through filter and formatting into a queue,
 * and from there to a sink on the writer's own thread. Most tests send their lines through
 * CaptureLogger with a fixed clock, so whole lines can be compared, and must call finish before
 * they look at the result. The tests of a full queue start a writer of their own and hold its sink
 * on a latch, which makes the number of queued lines exact.
 */
#include "core/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::log {
namespace {

using ::testing::ElementsAre;

// 2026-03-14T09:26:53.589793Z
std::int64_t fixed_clock() noexcept { return 1773480413589793; }

// The sink appends on the writer thread while a test reads on its own, hence the mutex. Taking
// returns a copy and leaves the lines in place, so a test can look again after finish.
struct CapturedLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A logger over a capturing sink; `finish` shuts the writer down, which
// writes everything queued before it, so the lines can be read without waiting.
struct CaptureLogger {
  // The sink holds its own shared pointer to the captured lines, so they stay alive for as long as
  // the writer may still call it, even if this object is gone.
  explicit CaptureLogger(Filter filter = Filter())
      : captured(std::make_shared<CapturedLines>()),
        pipeline(start_log_writer([c = captured](std::string_view line) {
          std::lock_guard lock(c->mutex);
          c->lines.emplace_back(line);
        }).value()),
        logger(std::move(filter), pipeline.writer, &fixed_clock) {}

  std::vector<std::string> finish() {
    pipeline.guard.shutdown();
    return captured->take();
  }

  // The order of these members matters: they are initialised as declared, the pipeline's sink
  // copies the pointer above it, and the logger takes its writer from the pipeline.
  std::shared_ptr<CapturedLines> captured;
  LogPipeline pipeline;
  Logger logger;
};

TEST(LogLine, MatchesTheLayoutForEveryLevelAndFieldKind) {
  CaptureLogger log(Filter::from_variable("trace"));
  ZLOG_TO(&log.logger, Level::info, "zelto_desk::live_ws_service", "connected");
  ZLOG_TO(&log.logger, Level::warn, "uplink::client", "queue full", kv("seq", std::uint64_t{42}),
          kv("delta", -3), kv("ratio", 0.5), kv("whole", 2.0), kv("acked", false));
  ZLOG_TO(&log.logger, Level::error, "widget_server::state", "bad frame",
          kv("text", std::string("say \"hi\"\\\n\t\r\x01\x7f")), display("peer", "127.0.0.1:9000"));
  // An empty message leaves no gap: the first field follows the target's colon after a single
  // blank.
  ZLOG_TO(&log.logger, Level::debug, "t", "", kv("only", "field"));
  // Unlike a field value, the message is written as it is, so a line break in it splits the record
  // over two lines.
  ZLOG_TO(&log.logger, Level::trace, "t", "message keeps \"quotes\" and\nbreaks");
  EXPECT_THAT(log.finish(),
              ElementsAre("2026-03-14T09:26:53.589793Z  INFO zelto_desk::live_ws_service: connected\n",
                          "2026-03-14T09:26:53.589793Z  WARN uplink::client: queue full seq=42 delta=-3 "
                          "ratio=0.5 whole=2.0 acked=false\n",
                          "2026-03-14T09:26:53.589793Z ERROR widget_server::state: bad frame "
                          "text=\"say \\\"hi\\\"\\\\\\n\\t\\r\\u{1}\\u{7f}\" peer=127.0.0.1:9000\n",
                          "2026-03-14T09:26:53.589793Z DEBUG t: only=\"field\"\n",
                          "2026-03-14T09:26:53.589793Z TRACE t: message keeps \"quotes\" and\nbreaks\n"));
}

TEST(LogLine, ShowsEnclosingSpansOutermostFirst) {
  CaptureLogger log;
  {
    Span outer("session", {kv("room", "a\"b"), kv("n", 3)});
    ZLOG_TO(&log.logger, Level::info, "t", "one");
    {
      // A span counts from its construction to the end of its scope, so "two" carries session and
      // frame, while "three" is back to session alone.
      Span inner("frame");
      ZLOG_TO(&log.logger, Level::info, "t", "two", kv("k", true));
    }
    ZLOG_TO(&log.logger, Level::info, "t", "three");
  }
  // Without fields the span's name stands without braces.
  Span bare("bare");
  ZLOG_TO(&log.logger, Level::info, "t", "four");
  EXPECT_THAT(log.finish(),
              ElementsAre("2026-03-14T09:26:53.589793Z  INFO session{room=\"a\\\"b\" n=3}: t: one\n",
                          "2026-03-14T09:26:53.589793Z  INFO session{room=\"a\\\"b\" n=3}:frame: t: two k=true\n",
                          "2026-03-14T09:26:53.589793Z  INFO session{room=\"a\\\"b\" n=3}: t: three\n",
                          "2026-03-14T09:26:53.589793Z  INFO bare: t: four\n"));
}

TEST(LogLine, DisabledEventsEvaluateNothing) {
  CaptureLogger log;  // "info"
  int evaluated = 0;
  const auto message = [&] {
    ++evaluated;
    return std::string("costly");
  };
  // The arguments sit behind the level check: debug is off by default, so neither message() nor
  // ++evaluated runs here. The info line below then brings the count to exactly 1.
  ZLOG_TO(&log.logger, Level::debug, "t", message(), kv("n", ++evaluated));
  ZLOG_TO(&log.logger, Level::info, "t", message());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(log.finish().size(), 1u);
}

TEST(LogWriter, SkipsLinesThatAreNotUtf8) {
  CaptureLogger log;
  // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte, so the whole line is left
  // out. The second line has a correct pair and is kept.
  ZLOG_TO(&log.logger, Level::info, "t", "bad \xc3\x28 byte");
  ZLOG_TO(&log.logger, Level::info, "t", "gut \xc3\xa4");
  EXPECT_THAT(log.finish(), ElementsAre("2026-03-14T09:26:53.589793Z  INFO t: gut \xc3\xa4\n"));
}

TEST(LogWriter, StalledWriterKeeps128000LinesAndDropsTheNext) {
  std::latch entered(1), resume(1);
  std::atomic<std::size_t> written{0};
  auto pipeline = start_log_writer([&](std::string_view line) {
    if (line == "stall\n") {
      entered.count_down();
      resume.wait();
      return;
    }
    written.fetch_add(1);
  }).value();
  // The writer takes this line and blocks in the sink, so the queue itself is empty.
  ASSERT_TRUE(pipeline.writer.try_write("stall\n"));
  // Without this wait the stall line might still occupy a place in the queue, and one line fewer
  // would be accepted.
  entered.wait();
  std::size_t accepted = 0;
  // One attempt more than the queue holds: 128000 succeed, and the last returns false and is
  // counted as dropped instead of blocking the caller.
  for (std::size_t i = 0; i < LineWriter::kCapacity + 1; ++i) {
    accepted += pipeline.writer.try_write("line\n") ? 1 : 0;
  }
  EXPECT_EQ(accepted, 128000u);
  EXPECT_EQ(pipeline.writer.dropped(), 1u);
  // The sink must be released before the shutdown, or the marker would find the queue still full.
  resume.count_down();
  pipeline.guard.shutdown();
  EXPECT_EQ(written.load(), 128000u);
}

TEST(LogWriter, ShutdownWritesEverythingQueuedBeforeTheMarkerAndNothingAfter) {
  CaptureLogger log;
  // A thousand lines stay far below the queue's capacity, so none can be dropped, however slow the
  // writer is.
  for (int i = 0; i < 1000; ++i) ZLOG_TO(&log.logger, Level::info, "t", "x", kv("i", i));
  const auto lines = log.finish();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.back(), "2026-03-14T09:26:53.589793Z  INFO t: x i=999\n");
  ZLOG_TO(&log.logger, Level::info, "t", "after");
  // A line sent after the shutdown counts as dropped and never reaches the sink.
  EXPECT_EQ(log.pipeline.writer.dropped(), 1u);
  EXPECT_EQ(log.captured->take().size(), 1000u);
}

TEST(LogWriter, ShutdownReportsOnStdoutWhenTheMarkerFindsNoRoom) {
  // The latches and the flag are shared with the sink because the writer is still running after
  // the shutdown has given up on it.
  auto gate = std::make_shared<std::latch>(1);
  auto entered = std::make_shared<std::latch>(1);
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto pipeline = start_log_writer([gate, entered, first](std::string_view) {
                    // The exchange yields true for the first line only, so just that one waits at
                    // the gate and the later ones pass.
                    if (first->exchange(false)) {
                      entered->count_down();
                      gate->wait();
                    }
                  }).value();
  for (std::size_t i = 0; i < LineWriter::kCapacity + 1; ++i) {
    (void)pipeline.writer.try_write("line\n");
    // Once the first line is in the sink, the remaining 128000 fill the queue exactly and leave no
    // place for the shutdown marker.
    if (i == 0) entered->wait();
  }
  ::testing::internal::CaptureStdout();
  pipeline.guard.shutdown();  // waits its 100 ms, then gives up
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to send shutdown signal to logging worker. Error: Timeout(..)\n");
  // The detached writer owns the queue and the sink; let it drain on its own.
  gate->count_down();
  // Confirms that the lines left behind by the failed shutdown still get written once the sink
  // moves on.
  EXPECT_TRUE(pipeline.writer.wait_written(std::chrono::seconds(10)));
}

TEST(LogWriter, KeepsTheOrderOfEachEmittingThread) {
  CaptureLogger log;
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) ZLOG_TO(&log.logger, Level::info, "t", "m", kv("t", t), kv("i", i));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = log.finish();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Lines of different threads may interleave freely, so each thread has its own counter. Its
  // numbers must rise from 0 without a gap, which shows both order and completeness.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "2026-03-14T09:26:53.589793Z  INFO t: m t=%d i=%d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++);
  }
}

TEST(LogPanic, WritesTheCrashLineWithThreadAndLocation) {
  CaptureLogger log;
  log_panic(log.logger, "boom", "src/main:12:5");
  // No payload text is given here, so a placeholder takes its place in the line.
  log_panic(log.logger, std::nullopt, location_text("src/worker", 3, 9));
  std::thread([&] {
    pthread_setname_np(pthread_self(), "live-worker");
    log_panic(log.logger, "named", "a:1:1");
  }).join();
  // On Linux a new thread inherits the name of its creator, so this one starts with the main
  // thread's name and still has to be reported as <unnamed>.
  std::thread([&] { log_panic(log.logger, "anon", "a:2:2"); }).join();
  EXPECT_THAT(log.finish(),
              ElementsAre("2026-03-14T09:26:53.589793Z ERROR panic: panic: boom location=src/main:12:5 thread=main\n",
                          "2026-03-14T09:26:53.589793Z ERROR panic: panic: <non-string payload> "
                          "location=src/worker:3:9 thread=main\n",
                          "2026-03-14T09:26:53.589793Z ERROR panic: panic: named location=a:1:1 thread=live-worker\n",
                          "2026-03-14T09:26:53.589793Z ERROR panic: panic: anon location=a:2:2 thread=<unnamed>\n"));
}

TEST(LogPanic, IsFilteredLikeAnyEvent) {
  // An empty variable turns every level off, and the crash line, though an ERROR, gets no
  // exception.
  CaptureLogger log(Filter::from_variable(""));
  log_panic(log.logger, "boom", "a:1:1");
  EXPECT_TRUE(log.finish().empty());
}

TEST(LibraryRecords, PassTheFilterUnderTheirOwnTarget) {
  CaptureLogger log(Filter::from_variable("warn,GLib-GIO=debug"));
  // The directive for GLib-GIO lets this debug record pass. GLib does not begin with that longer
  // name, so the two records below fall under the global warn: info is dropped, warn is kept.
  forward_library_record(log.logger, "GLib-GIO", Level::debug, "settings backend");
  forward_library_record(log.logger, "GLib", Level::info, "dropped");
  forward_library_record(log.logger, "GLib", Level::warn, "kept");
  EXPECT_THAT(log.finish(), ElementsAre("2026-03-14T09:26:53.589793Z DEBUG GLib-GIO: settings backend\n",
                                        "2026-03-14T09:26:53.589793Z  WARN GLib: kept\n"));
}

}  // namespace
}  // namespace zelto::log
