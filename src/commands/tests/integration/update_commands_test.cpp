// The update commands through the dispatcher against a loopback manifest
// and package server: check outcomes, the deadline, download progress,
// signatures refused with nothing kept, install and dismiss.

#include "update/app_update.hpp"
#include "update/updater.hpp"
#include "update/package_install.hpp"

#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "update/tests/package_signer.hpp"
#include "update/tests/stand_in_root.hpp"

#include "core/testing/eventually.hpp"
#include "support/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::RecordedRequest;
using namespace std::chrono_literals;

// The literal is split because a hex escape swallows the hex digits that follow it, and the E of
// ELF is one. The whole comes to 4 + 102400 = 102404 bytes, the size the progress test counts
// against.
const std::string kPackage = "\x7f" "ELF" + std::string(100 * 1024, 'p');

class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands()
      : f("update", [this] {
          App::Options o;
          o.clock = &clock;
          return o;
        }()),
        server([this](const RecordedRequest& r) { return route(r); }),
        package_server([this](const RecordedRequest& r) { return route(r); }) {
    state = std::make_shared<AppUpdateState>();
    settings = std::make_shared<UpdaterSettings>();
    // The address can be written only here in the body, since it needs the authority of a server
    // that is already built.
    settings->endpoints = {"http://" + server.authority() + "/downloads/zelto-plus/latest.json"};
    settings->pubkey = signer.public_key_file();
    settings->current_version = "1.9.1";
    std::filesystem::create_directories(f.dir / "bin");
    settings->program_path = f.dir / "bin" / "zelto-desk";
    testing::write_file(settings->program_path, "old program");
    // The program lies outside this folder and dpkg names no owner for it, so by default it counts
    // as a program file of its own and is replaced in place.
    settings->system_folders = {f.dir / "system"};
    settings->run = [this](const std::vector<std::string>& argv) { return run(argv); };
    settings->as_root = false;
    settings->install_helper = root.helper;
    // A restart is just counted, which lets a test tell an install that went through from one that
    // was refused.
    settings->restart = [this] { ++restarts; };
    f.app->services().add<AppUpdateState>(state);
    // Both services are added before the commands start, so no command can run without them.
    f.app->services().add<UpdaterSettings>(settings);
    testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  }
  // The gate opens first, because a test that stopped early may leave route() waiting for it and a
  // download waiting for route(). The shell is joined here in the body because members declared
  // after the app, such as commands and run_mutex, are destroyed before it, and a command still
  // running could use them.
  ~UpdateCommands() override {
    gate_open();
    f.shell.request_exit(0);
    (void)f.shell.join();
  }

  CannedReply route(const RecordedRequest& r) {
    std::unique_lock lock(mutex);
    if (r.target == "/downloads/zelto-plus/latest.json") return manifest_reply;
    if (r.target == "/pkg") {
      // The package has a server of its own, so that holding it back
      // leaves the manifest served.
      ++package_requests;
      // The wait gives up the mutex while it sleeps, so manifest requests still get through and
      // gate_open() can clear the flag. The request is counted before the wait, which lets a test
      // see that a download has arrived and is being held.
      gate_cv.wait(lock, [this] { return !gated; });
      // Status and bytes are read after the gate opens, so a held request gets what is set at that
      // moment.
      return CannedReply{package_status, package, "application/octet-stream"};
    }
    return CannedReply{404, "{}"};
  }
  void serve_manifest(Json manifest, unsigned status = 200) {
    std::lock_guard lock(mutex);
    manifest_reply = CannedReply{status, manifest.dump()};
  }
  // Describes one release for linux-x86_64. Without a signature the key is left out rather than
  // set to null, which is how the unsigned package is offered. Version and signature are
  // independent, so a test can offer 2.0.0 with a signature made for 1.9.0.
  Json manifest(const std::string& version, std::optional<std::string> signature) {
    Json entry{{"url", "http://" + package_server.authority() + "/pkg"}};
    if (signature) entry["signature"] = *signature;
    return Json{{"version", version},
                {"notes", "- one\n- two"},
                {"pub_date", "2025-03-01T08:30:00Z"},
                {"platforms", {{"linux-x86_64", entry}}}};
  }
  // Pads the notes alone to place the body on either side of the 1048576 byte limit: 1000000 bytes
  // of notes leave 48576 for the rest, while 1 << 20 use up the limit before the other fields are
  // counted.
  Json long_notes(std::size_t bytes) {
    Json m = manifest("2.0.0", signer.sign(kPackage, "2.0.0"));
    m["notes"] = std::string(bytes, 'n');
    return m;
  }
  // dpkg's answer about the program, and pkexec and apt-get played around
  // the installer helper, instead of running them; the commands are kept.
  Result<ProgramRun> run(const std::vector<std::string>& argv) {
    {
      std::lock_guard lock(run_mutex);
      commands.push_back(argv);
      if (argv.front() == "/usr/bin/dpkg-query") {
        // dpkg-query exits with 1 when no package holds the path, and otherwise prints the package
        // name, a colon and the path. An empty dpkg_owner selects the first answer.
        if (dpkg_owner.empty())
          return ProgramRun{1, "dpkg-query: no path found matching pattern " + argv.back() + "\n"};
        return ProgramRun{0, dpkg_owner + ": " + settings->program_path.string() + "\n"};
      }
    }
    return root.run(argv);
  }
  void gate_open() {
    // The flag changes under the mutex, so a waiter between testing it and falling asleep cannot
    // miss the wake-up.
    std::lock_guard lock(mutex);
    gated = false;
    gate_cv.notify_all();
  }

  // Sends a command from the main window and waits for its answer. A refused update still arrives
  // as an ok answer with the status "error" in its body, so a failure here means that the command
  // itself did not go through.
  Json call(const std::string& command, Json body = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(body));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.json();
  }
  // The statuses sent as "app-update-status" since the last look.
  std::vector<Json> statuses() {
    std::vector<Json> out;
    auto all = f.shell.emitted();
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].event == "app-update-status") out.push_back(all[i].payload);
    // Moves past all events, also those with other names. Each look uses up what came before it,
    // and some tests call statuses() for that effect alone.
    seen = all.size();
    return out;
  }
  // Reads on from the same position as statuses(), so the events it names are not handed out
  // again.
  std::vector<std::string> status_names() {
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.push_back(s["status"]);
    return out;
  }

  ManualClock clock;
  testing::AppFixture f;
  testing::StandInRoot root{f.dir / "install"};
  testing::PackageSigner signer;
  std::mutex mutex;
  std::condition_variable gate_cv;
  // Guarded by mutex, like the manifest reply that route() reads with it.
  bool gated = false;
  CannedReply manifest_reply{404, "{}"};
  unsigned package_status = 200;
  std::string package = kPackage;
  // Atomic because a test polls it without taking the mutex.
  std::atomic<int> package_requests{0};
  FakeHttpServer server;
  FakeHttpServer package_server;
  std::shared_ptr<AppUpdateState> state;
  std::shared_ptr<UpdaterSettings> settings;
  std::atomic<int> restarts{0};
  std::mutex run_mutex;
  // The package that dpkg-query names as the program's owner, empty when none holds it. It decides
  // whether a check looks for the plain entry of the manifest or the deb one.
  std::string dpkg_owner;
  std::vector<std::vector<std::string>> commands;
  // How many emitted events statuses() has already gone past.
  std::size_t seen = 0;
};

// Runs one check per row and expects exactly two events: checking, with the feed's address, and
// then the outcome, equal to the answer the caller gets.
TEST_F(UpdateCommands, CheckAnswersEveryOutcomeAsItsLastEvent) {
  const std::string feed = settings->endpoints.front();
  struct Row {
    std::string name;
    Json manifest;
    unsigned status;
    std::string expected_status;
    std::string error;
  };
  // Versions compare by semantic versioning, so 1.9.1-beta.1 is a prerelease below the running
  // 1.9.1 and is not offered. The last two rows are served with status 200 and fail on their
  // content alone.
  const std::vector<Row> rows = {
      {"newer", manifest("2.0.0", signer.sign(kPackage, "2.0.0")), 200, "available", ""},
      {"large notes within the manifest's 1 MiB", long_notes(1000 * 1000), 200, "available", ""},
      {"a manifest over 1 MiB", long_notes(1 << 20), 200, "error",
       "update manifest request failed: response body exceeds 1048576 bytes"},
      {"same", manifest("1.9.1", signer.sign(kPackage, "1.9.1")), 200, "not-available", ""},
      {"older", manifest("1.9.1-beta.1", signer.sign(kPackage, "1.9.1-beta.1")), 200, "not-available", ""},
      {"server error", Json::object(), 500, "error", "update manifest request failed with status: 500 Internal Server Error"},
      {"no version", Json{{"notes", "x"}}, 200, "error", "the update manifest has no version"},
      {"no package", Json{{"version", "2.0.0"}}, 200, "error", "the update manifest has no package for linux-x86_64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve_manifest(row.manifest, row.status);
    const Json answer = call("app_update_check", {{"payload", {{"manual", true}, {"locale", "fr_FR"}}}});
    const auto events = statuses();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["status"], "checking");
    EXPECT_EQ(events[0]["update"]["feedUrl"], feed);
    EXPECT_EQ(events[1], answer);
    EXPECT_EQ(answer["status"], row.expected_status);
    EXPECT_EQ(answer["manual"], true);
    if (!row.error.empty()) {
      EXPECT_EQ(answer["error"], row.error);
    }
  }
  // The last offer stays pending through the later failures; a not-available
  // check would have dropped it, so check the newer one again.
  serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
  const Json offered = call("app_update_check")["update"];
  // Without a payload the locale is en_US, where the rows above asked for fr_FR. The dash list in
  // the notes is split into its items, and the date is rewritten from 2025-03-01T08:30:00Z with an
  // hour of one digit.
  EXPECT_EQ(offered, (Json{{"enabled", true},
                           {"currentVersion", "1.9.1"},
                           {"latestVersion", "2.0.0"},
                           {"platform", "linux"},
                           {"arch", "x86_64"},
                           {"updateAvailable", true},
                           {"required", false},
                           {"feedUrl", feed},
                           {"releaseDate", "2025-03-01 8:30:00.0 +00:00:00"},
                           {"selectedLocale", "en_US"},
                           {"selectedNotes", {"one", "two"}},
                           {"notes", Json::object()}}));
  std::lock_guard lock(state->mutex);
  ASSERT_TRUE(state->pending);
  // The record kept for the download must be the very one the caller was shown.
  EXPECT_EQ(state->pending->record, offered);
}

// The running 1.9.1 is below the minimum 1.9.5, yet the same manifest makes the update required
// for the startup check and not for the manual one.
TEST_F(UpdateCommands, AStartupCheckBelowTheMinimumIsRequired) {
  Json m = manifest("2.0.0", signer.sign(kPackage, "2.0.0"));
  m["updatePolicy"] = {{"enabled", true}, {"minimumVersion", "1.9.5"}};
  serve_manifest(m);
  EXPECT_EQ(call("app_update_check", {{"payload", {{"startup", true}}}})["update"]["required"], true);
  EXPECT_EQ(call("app_update_check", {{"payload", {{"manual", true}}}})["update"]["required"], false);
}

// The deadline is 10 s on the manual clock: after 9 s there is still no answer, and one second
// more brings it.
TEST_F(UpdateCommands, ACheckWithoutAnswerEndsWithTheDeadlineAndKeepsTheOffer) {
  serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
  ASSERT_EQ(call("app_update_check")["status"], "available");
  {
    std::lock_guard lock(mutex);
    // Set after the first check was answered, so it holds back the second manifest request, the
    // one that wait_requests(2) looks for.
    manifest_reply.hold = true;
  }
  auto pending = f.shell.invoke("main", shell::kAppOrigin, "app_update_check", Json::object());
  ASSERT_TRUE(server.wait_requests(2));
  // The check sleeps on the clock besides its request.
  ASSERT_TRUE(zelto::testing::eventually([&] { return clock.sleepers() > 0; }, 5s));
  // Time may move only once the check sleeps on the clock. Advanced earlier, the 9 s would pass
  // before the deadline starts to count, and the last second would not reach it.
  clock.advance(9s);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  clock.advance(1s);
  const Json answer = pending.get().json();
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error"], "deadline has elapsed");
  // The failed check's own record offers nothing, while the state still holds the release found by
  // the check before it.
  EXPECT_EQ(answer["update"]["updateAvailable"], false);
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->pending);
}

TEST_F(UpdateCommands, DownloadReportsProgressAndInstallReplacesTheProgram) {
  serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
  const Json record = call("app_update_check")["update"];
  // Drops the events of the check, so that the first one below belongs to the download.
  statuses();
  const Json done = call("app_update_download");
  const auto events = statuses();
  // The start, at least one piece of progress and the end; the number of pieces depends on how the
  // body arrives.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"status", "downloading"},
                                  {"update", record},
                                  {"progress", {{"percent", 0}, {"transferred", 0}, {"total", 0}}}}));
  std::uint64_t last = 0;
  // Leaves out the opening and the closing event, whose values are fixed and compared whole.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const Json& p = events[i]["progress"];
    EXPECT_EQ(events[i]["status"], "downloading");
    EXPECT_EQ(p["total"], kPackage.size());
    // Strictly greater, so an event that brings no new bytes fails the test.
    EXPECT_GT(p["transferred"].get<std::uint64_t>(), last);
    last = p["transferred"];
    // The type is checked by itself because nlohmann's equality treats 50 and 50.0 alike. At 51202
    // of the 102404 bytes the percent is 50.0.
    EXPECT_TRUE(p["percent"].is_number_float());
    EXPECT_DOUBLE_EQ(p["percent"].get<double>(), static_cast<double>(last) * 100.0 / kPackage.size());
  }
  EXPECT_EQ(last, kPackage.size());
  EXPECT_EQ(done, (Json{{"status", "downloaded"},
                        {"update", record},
                        {"progress", {{"percent", 100}, {"transferred", kPackage.size()}, {"total", kPackage.size()}}}}));
  EXPECT_EQ(events.back(), done);

  EXPECT_EQ(call("app_update_install"), (Json{{"status", "installing"}, {"update", record}}));
  EXPECT_EQ(status_names(), (std::vector<std::string>{"installing"}));
  EXPECT_EQ(testing::read_file(settings->program_path), kPackage);
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(settings->program_path.string() + ".update"));
  std::lock_guard lock(state->mutex);
  // A completed install uses up the offer, whereas a refused one leaves it pending.
  EXPECT_FALSE(state->pending);
}

TEST_F(UpdateCommands, APackageNotSignedByTheKeyAsTheOfferedVersionIsNeverKept) {
  // A second key, so that its signature fits the bytes and the version but not the public key in
  // the settings.
  const testing::PackageSigner stranger("STRANGER");
  struct Row {
    std::string name;
    std::optional<std::string> signature;
    unsigned status;
    std::string error;
  };
  // Each row spoils one thing. The first signs one byte more than is served, the third signs the
  // right bytes but names 1.9.0, and the last has a good signature and fails on the status of the
  // download.
  const std::vector<Row> rows = {
      {"tampered", signer.sign(kPackage + "x", "2.0.0"), 200, "the update signature does not match the package"},
      {"other key", stranger.sign(kPackage, "2.0.0"), 200, "the update is signed with another key"},
      {"an older release offered as 2.0.0", signer.sign(kPackage, "1.9.0"), 200,
       "the update is signed as version 1.9.0, not as the offered 2.0.0"},
      {"no version signed", signer.sign_with_comment(kPackage, "timestamp:1700000000\tfile:zelto-desk"), 200,
       "the update signature's trusted comment names no version"},
      {"unsigned", std::nullopt, 200, "the update has no signature"},
      {"garbage", "????", 200, "the update signature is not valid base64"},
      {"missing package", signer.sign(kPackage, "2.0.0"), 404, "Download request failed with status: 404 Not Found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve_manifest(manifest("2.0.0", row.signature));
    {
      std::lock_guard lock(mutex);
      package_status = row.status;
    }
    // Even the unsigned release gets through the check and yields a record; the refusal comes with
    // the download.
    const Json record = call("app_update_check")["update"];
    const Json answer = call("app_update_download");
    EXPECT_EQ(answer, (Json{{"status", "error"}, {"manual", true}, {"update", record}, {"error", row.error}}));
    {
      std::lock_guard lock(state->mutex);
      ASSERT_TRUE(state->pending);
      // The offer survives without bytes, which is what the install below is refused for. The
      // block releases the lock before that command needs the state.
      EXPECT_FALSE(state->pending->package);
    }
    EXPECT_EQ(call("app_update_install")["error"], "Download the update before installing it");
    EXPECT_EQ(testing::read_file(settings->program_path), "old program");
  }
  EXPECT_EQ(restarts.load(), 0);
}

// Holds the package at the gate, changes the pending release and then lets the bytes through. The
// finished download has to notice that its release is no longer the pending one.
TEST_F(UpdateCommands, BytesDroppedDuringTheDownloadAreNotReportedAsDownloaded) {
  struct Row {
    std::string name;
    std::function<void()> meanwhile;
    std::string error;
    std::string install_error;
  };
  const std::vector<Row> rows = {
      {"dismissed", [&] { EXPECT_EQ(call("app_update_dismiss")["status"], "dismissed"); },
       "The update was dismissed while it downloaded", "No downloaded update is ready to install"},
      {"replaced",
       [&] {
         serve_manifest(manifest("2.1.0", signer.sign(kPackage, "2.1.0")));
         EXPECT_EQ(call("app_update_check")["update"]["latestVersion"], "2.1.0");
       },
       "A newer update check replaced this release while it downloaded", "Download the update before installing it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
    const Json record = call("app_update_check")["update"];
    {
      std::lock_guard lock(mutex);
      gated = true;
    }
    // Taken before the download starts, so that the wait below recognises this row's request and
    // not one from the row before.
    const int requests = package_requests;
    auto download = f.shell.invoke("main", shell::kAppOrigin, "app_update_download", Json::object());
    ASSERT_TRUE(zelto::testing::eventually([&] { return package_requests > requests; }));
    row.meanwhile();
    gate_open();
    const Json answer = download.get().json();
    // The error carries the 2.0.0 record the download began with, even when 2.1.0 is pending by
    // now.
    EXPECT_EQ(answer, (Json{{"status", "error"}, {"manual", true}, {"update", record}, {"error", row.error}}));
    for (const auto& s : statuses()) EXPECT_NE(s["status"], "downloaded");
    // After a dismissal nothing is pending, and after a replacement 2.1.0 is pending without its
    // bytes. The two install errors tell these states apart.
    EXPECT_EQ(call("app_update_install")["error"], row.install_error);
  }
}

TEST_F(UpdateCommands, InstallAndDownloadRefuseWhatIsNotReady) {
  // A dismissal with nothing pending is no error, and its record is the blank one that the refused
  // download must repeat.
  const Json base = call("app_update_dismiss")["update"];
  EXPECT_EQ(base["updateAvailable"], false);
  EXPECT_EQ(call("app_update_download"),
            (Json{{"status", "error"}, {"manual", true}, {"update", base}, {"error", "No update is ready to download"}}));
  EXPECT_EQ(call("app_update_install")["error"], "No downloaded update is ready to install");

  // Without a download the release stays pending, install after install.
  serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
  const Json record = call("app_update_check")["update"];
  // Twice, because an install that took the release out without putting it back would give another
  // error the second time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("app_update_install"), (Json{{"status", "error"},
                                                {"manual", true},
                                                {"update", record},
                                                {"error", "Download the update before installing it"}}));

  // A program in the system's folders that no Debian package holds is not
  // replaced; the release goes back without its package.
  settings->system_folders = {f.dir / "bin"};
  // The changed folder does not stop the download; the refusal comes with the install.
  ASSERT_EQ(call("app_update_download")["status"], "downloaded");
  statuses();
  const Json refused = call("app_update_install");
  // An install is announced before it is tried, so a refusal shows as two events.
  EXPECT_EQ(status_names(), (std::vector<std::string>{"installing", "error"}));
  EXPECT_EQ(refused["error"], "this program (" + settings->program_path.string() +
                                  ") was installed neither from a Debian package nor as a program file of its own; "
                                  "install 2.0.0 the way it was installed");
  EXPECT_EQ(testing::read_file(settings->program_path), "old program");
  EXPECT_EQ(call("app_update_install")["error"], "Download the update before installing it");
  EXPECT_EQ(restarts.load(), 0);
}

TEST_F(UpdateCommands, AProgramFromADebianPackageGetsTheNextPackageThroughApt) {
  const std::string deb = "!<arch>\ndebian-binary   " + std::string(50 * 1024, 'd');
  package = deb;
  Json offer = manifest("2.0.0", signer.sign(deb, "2.0.0"));
  // Only the deb key is left, so the same manifest has nothing for a lone program file and
  // something for a packaged program.
  offer["platforms"] = {{"linux-x86_64-deb", offer["platforms"]["linux-x86_64"]}};
  serve_manifest(offer);
  // A program file of its own is offered only the program file.
  EXPECT_EQ(call("app_update_check")["error"], "the update manifest has no package for linux-x86_64");

  dpkg_owner = "zelto-desk";
  ASSERT_EQ(call("app_update_check")["status"], "available");
  ASSERT_EQ(call("app_update_download")["status"], "downloaded");
  // The password prompt dismissed: nothing installed, the release back
  // without its package.
  root.prompt = ProgramRun{126, "Error executing command as another user: Request dismissed\n"};
  // pkexec exits with 126 when its authentication dialog is dismissed, which is reported as a
  // password not given.
  EXPECT_EQ(call("app_update_install")["error"], "the update was not installed: the administrator's password was not given");
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_EQ(call("app_update_install")["error"], "Download the update before installing it");

  // Another package put in the verified one's place while the password is
  // typed: refused, nothing installed.
  root.prompt.reset();
  root.meanwhile = [](const std::filesystem::path& file) {
    // The other package is written beside the first and renamed over it, so the path holds a
    // complete file with different bytes when the helper comes to it.
    testing::write_file(file.string() + ".new", "!<arch>\ndebian-binary   an older package");
    std::filesystem::rename(file.string() + ".new", file);
  };
  ASSERT_EQ(call("app_update_download")["status"], "downloaded");
  EXPECT_EQ(call("app_update_install")["error"],
            "the update was not installed: its package file was changed after the signature check");
  // The swap is caught before apt-get runs, by the checksum handed to the helper; apt_commands
  // further down counts a single run for the whole test.
  EXPECT_EQ(root.installed, "");
  EXPECT_EQ(restarts.load(), 0);

  root.meanwhile = nullptr;
  ASSERT_EQ(call("app_update_download")["status"], "downloaded");
  // Forgets the programs started by the attempts above, so the count below covers this install
  // alone.
  commands.clear();
  EXPECT_EQ(call("app_update_install")["status"], "installing");
  EXPECT_EQ(restarts.load(), 1);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"/usr/bin/dpkg-query", "--search", settings->program_path.string()}));
  // The path is chosen during the install, so the test takes it from the helper's arguments.
  const std::filesystem::path file = commands[1][2];
  EXPECT_EQ(commands[1],
            (std::vector<std::string>{"/usr/bin/pkexec", root.helper.string(), file.string(), sha256_hex(deb)}));
  // apt-get installed root's copy of the signed bytes; both folders are
  // gone afterwards.
  EXPECT_EQ(root.installed, deb);
  ASSERT_EQ(root.apt_commands.size(), 1u);
  const std::filesystem::path copy = root.apt_commands[0].back();
  EXPECT_EQ(root.apt_commands[0],
            (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--no-remove", copy.string()}));
  // The copy lies in a subfolder of root's directory, apart from the file given to pkexec, and
  // that subfolder must be gone at the end.
  EXPECT_EQ(copy.parent_path().parent_path(), root.root);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
  EXPECT_TRUE(std::filesystem::is_empty(root.root));
  // A program that belongs to a package is left for apt-get to replace; the updater does not write
  // over the file itself.
  EXPECT_EQ(testing::read_file(settings->program_path), "old program");
}

// The check offers only a newer release and its signature names it; the
// installer refuses anything else all the same.
TEST_F(UpdateCommands, NoReleaseAtOrBelowTheRunningVersionIsInstalled) {
  dpkg_owner = "zelto-desk";
  auto updater = Updater::build(*settings);
  ASSERT_TRUE(updater.ok()) << updater.error();
  const std::string deb = "!<arch>\ndebian-binary   an older package";
  // By its numbers 1.10 is above 1.9.1, but it lacks the third part that semantic versioning asks
  // for and is refused like the older ones.
  for (const std::string version : {"1.9.1", "1.9.0", "1.9.1-beta.1", "0.1.0", "1.10"}) {
    SCOPED_TRACE(version);
    UpdateHandle update;
    update.version = version;
    EXPECT_EQ(updater->install(update, deb).error(),
              "the update " + version + " is not newer than the running version 1.9.1; it is not installed");
  }
  // Not even dpkg-query was asked: the version is refused before any program is started.
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(root.installed, "");
}

// The flag stays set for the whole test. Commands that need the pending release report it, while a
// dismissal and a check that finds nothing newer give their usual answers.
TEST_F(UpdateCommands, APoisonedStateIsReportedWithoutTouchingIt) {
  serve_manifest(manifest("2.0.0", signer.sign(kPackage, "2.0.0")));
  {
    std::lock_guard lock(state->mutex);
    state->poisoned = true;
  }
  const Json check = call("app_update_check");
  EXPECT_EQ(check["error"], "poisoned lock: another task failed inside");
  // The manifest was already read when the state turned out to be unusable, so the error still
  // names the release.
  EXPECT_EQ(check["update"]["latestVersion"], "2.0.0");
  EXPECT_EQ(call("app_update_download")["error"], "poisoned lock: another task failed inside");
  EXPECT_EQ(call("app_update_install")["error"], "poisoned lock: another task failed inside");
  EXPECT_EQ(call("app_update_dismiss")["status"], "dismissed");
  serve_manifest(manifest("1.0.0", signer.sign(kPackage, "1.0.0")));
  EXPECT_EQ(call("app_update_check")["status"], "not-available");
}

}  // namespace
}  // namespace zelto::app
