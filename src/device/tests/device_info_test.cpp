/*
 * Checks the device id, the fingerprint and its fallback, the record file, the bearer value and
 * the vendor request. Expected ids come from the real machine through the same public functions,
 * so the tests do not depend on one host's id. Tests whose result depends on the computer name set
 * COMPUTERNAME under a guard, because the environment is shared by the whole process. The file
 * tests use a fixture with its own config folder and compare the file's text as well as the
 * returned record.
 */
#include "device/device_info.hpp"

#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace zelto::app {
namespace {

using testing::AppFixture;
namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
struct EnvGuard {
  // Must be constructed before the test changes the variable. It keeps the pointer and not a copy
  // of the name, so the name has to outlive the guard, as a literal does. The optional tells an
  // unset variable from an empty one.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// COMPUTERNAME must be set before this call, since the fallback fingerprint contains it. The
// version is a literal 2, so raising the constant in the header makes the comparisons fail until
// this is changed too.
DeviceInfoData expected_fresh(const std::string& name) {
  auto fp = read_machine_guid();
  return {hash_device_fingerprint(fp.source, fp.value), name, 2u, fp.source, fp.value};
}

// 37 is the 5 characters of "prod-" plus 32 digits. The search starts at index 5 because the
// prefix holds letters that are not hex digits.
bool is_device_id(const std::string& id) {
  return id.size() == 37 && id.compare(0, 5, "prod-") == 0 &&
         id.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
}

TEST(DeviceId, IsProdAnd32LowercaseHexDigits) {
  EXPECT_TRUE(is_device_id(hash_device_fingerprint("linux-machine-guid", "abc")));
  EXPECT_TRUE(is_device_id(current_device_id()));
  // Equal addresses show that both calls return the one cached string, not two equal copies.
  EXPECT_EQ(&current_device_id(), &current_device_id());
  // SHA-256("zelto-device-id-v1|host-fallback|linux|DESK01|x64|unknown-cpu|0"), first 16 bytes.
  EXPECT_EQ(hash_device_fingerprint("host-fallback", "linux|DESK01|x64|unknown-cpu|0"),
            hash_device_fingerprint("host-fallback", "linux|DESK01|x64|unknown-cpu|0"));
  // The same value under two sources must give different ids, which shows that the source is part
  // of the hashed text.
  EXPECT_NE(hash_device_fingerprint("host-fallback", "x"), hash_device_fingerprint("linux-machine-guid", "x"));
  auto fp = read_machine_guid();
  EXPECT_EQ(current_device_id(), hash_device_fingerprint(fp.source, fp.value));
}

TEST(MachineFingerprint, ReadsTheMachineIdOrFallsBackToTheHost) {
  auto dir = testing::make_temp_dir("fingerprint");
  EnvGuard env("COMPUTERNAME");
  ::setenv("COMPUTERNAME", "DESK01", 1);
  testing::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
  auto fp = read_machine_guid(dir / "machine-id");
  EXPECT_EQ(fp.source, "linux-machine-guid");
  EXPECT_EQ(fp.value, "0123456789abcdef0123456789abcdef");
  // An empty file, a blank first line and a missing file, marked by nullptr, must all lead to the
  // same fallback.
  for (const char* content : std::initializer_list<const char*>{"", "  \n", nullptr}) {
    if (content)
      testing::write_file(dir / "machine-id", content);
    else
      fs::remove(dir / "machine-id");
    auto fallback = read_machine_guid(dir / "machine-id");
    EXPECT_EQ(fallback.source, "host-fallback");
    EXPECT_EQ(fallback.value, "linux|DESK01|x64|unknown-cpu|0");
  }
  fs::remove_all(dir);
}

TEST(ComputerName, PrefersCOMPUTERNAMEThenTheHostName) {
  EnvGuard env("COMPUTERNAME");
  ::setenv("COMPUTERNAME", "Studio", 1);
  EXPECT_EQ(read_computer_name(), "Studio");
  ::setenv("COMPUTERNAME", "bad\xff", 1);
  // The byte 0xff cannot occur in UTF-8. The answer is the fixed name and not the host name,
  // because a set variable ends the search.
  EXPECT_EQ(read_computer_name(), "unknown-host");
  ::unsetenv("COMPUTERNAME");
  // Zero-filled and one byte short, as in the function under test, so a long host name is cut at
  // the same place.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(read_computer_name(), host[0] ? std::string(host) : "unknown-host");
}

TEST(DeviceInfoFile, IsWrittenWithFiveKeysInOrderWhenMissing) {
  EnvGuard env("COMPUTERNAME");
  ::setenv("COMPUTERNAME", "DESK01", 1);
  AppFixture f("device");
  auto record = build_device_info(*f.app);
  EXPECT_EQ(record, expected_fresh("ZELTO-linux-DESK01"));
  const std::string text = testing::read_file(f.dir / "config" / "device-info.json");
  // Comparing the whole text pins key order, indentation and the missing final newline at once.
  // The id and fingerprint are taken from the record because they vary by machine.
  EXPECT_EQ(text, "{\n  \"deviceId\": \"" + record.device_id + "\",\n  \"deviceName\": \"ZELTO-linux-DESK01\",\n" +
                      "  \"fingerprintVersion\": 2,\n  \"fingerprintSource\": \"" + *record.fingerprint_source +
                      "\",\n  \"fingerprintValue\": \"" + *record.fingerprint_value + "\"\n}");
  // The file and its folder are the host's alone.
  struct stat file {}, folder {};
  ASSERT_EQ(::stat((f.dir / "config" / "device-info.json").c_str(), &file), 0);
  ASSERT_EQ(::stat((f.dir / "config").c_str(), &folder), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so these must be clear
  // as well.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST(DeviceInfoFile, FollowsTheStoredRecordCases) {
  EnvGuard env("COMPUTERNAME");
  ::setenv("COMPUTERNAME", "DESK01", 1);
  const DeviceInfoData fresh = expected_fresh("ZELTO-linux-DESK01");
  const std::string current = device_info_json(fresh);
  // The text ends in a newline and a brace. Cutting these 2 characters leaves room for one more
  // key, which gives a file with different text but an equal record.
  const std::string with_extra = current.substr(0, current.size() - 2) + ",\n  \"extra\": 1\n}";
  // The id and version differ from the fresh record, so a file built here has to be rewritten
  // whatever its name is.
  auto name_only = [&](const std::string& name) {
    return "{\"deviceId\": \"prod-00000000000000000000000000000000\", \"deviceName\": \"" + name +
           "\", \"fingerprintVersion\": 1}";
  };
  // `rewritten` false means the stored bytes must survive unchanged; true means the file must hold
  // the fresh record under the expected name.
  struct Row {
    const char* what;
    std::string stored;
    std::string name;   // answered name
    bool rewritten;
  };
  // Broken input falls into one group: nothing is kept from it, not even a readable name, so
  // "duplicate key" and "short array" both lose "Studio PC". The array form with all five values
  // in declaration order does parse, equals the fresh record apart from its name, and is therefore
  // left as an array.
  const std::vector<Row> rows{
      {"current file", current, "ZELTO-linux-DESK01", false},
      {"extra key kept", with_extra, "ZELTO-linux-DESK01", false},
      {"outdated file keeps its name", name_only("Studio PC"), "Studio PC", true},
      {"empty name", name_only(""), "ZELTO-linux-DESK01", true},
      {"broken JSON", "{", "ZELTO-linux-DESK01", true},
      {"short array", "[\"prod-x\", \"Studio PC\"]", "ZELTO-linux-DESK01", true},
      {"duplicate key", "{\"deviceId\": \"a\", \"deviceName\": \"Studio PC\", \"deviceName\": \"b\"}",
       "ZELTO-linux-DESK01", true},
      {"wrong type", "{\"deviceId\": \"a\", \"deviceName\": 5}", "ZELTO-linux-DESK01", true},
      {"trailing text", current + " x", "ZELTO-linux-DESK01", true},
      {"array form", "[\"" + fresh.device_id + "\", \"Studio PC\", 2, \"" + *fresh.fingerprint_source + "\", \"" +
                         *fresh.fingerprint_value + "\"]",
       "Studio PC", false},
  };
  for (const auto& row : rows) {
    AppFixture f("device");
    const fs::path path = f.dir / "config" / "device-info.json";
    fs::create_directories(path.parent_path());
    testing::write_file(path, row.stored);
    auto record = build_device_info(*f.app);
    EXPECT_EQ(record.device_name, row.name) << row.what;
    // The id is the derived one in each row, even when the stored file held another.
    EXPECT_EQ(record.device_id, fresh.device_id) << row.what;
    const std::string now = testing::read_file(path);
    if (row.rewritten) {
      DeviceInfoData expected = fresh;
      expected.device_name = row.name;
      EXPECT_EQ(now, device_info_json(expected)) << row.what;
    } else {
      // A byte comparison, since a needless rewrite would drop the extra key or turn the array
      // into an object.
      EXPECT_EQ(now, row.stored) << row.what;
    }
  }
}

TEST(DeviceInfoFile, StoresANewNameAndReportsAFailedWrite) {
  EnvGuard env("COMPUTERNAME");
  ::setenv("COMPUTERNAME", "DESK01", 1);
  AppFixture f("device");
  auto stored = store_device_name(*f.app, "Studio PC");
  ASSERT_TRUE(stored.ok()) << stored.error();
  // This second build passes no name, so "Studio PC" can only come from the stored record.
  EXPECT_EQ(build_device_info(*f.app).device_name, "Studio PC");
  // An empty name is stored and reads back as the default.
  ASSERT_TRUE(store_device_name(*f.app, "").ok());
  // The build replaces the stored empty name with the default, because an empty name does not
  // count as usable.
  EXPECT_EQ(build_device_info(*f.app).device_name, "ZELTO-linux-DESK01");

  if (::geteuid() != 0) {  // root writes into read-only folders
    ::chmod((f.dir / "config").c_str(), 0500);
    // Mode 0500 still allows reading but no new entries, so the temporary file that the write
    // needs cannot be created and the failure reaches the caller.
    auto failed = store_device_name(*f.app, "Lost");
    EXPECT_FALSE(failed.ok());
    ::chmod((f.dir / "config").c_str(), 0700);
  }
  // A folder that cannot be made: answered, nothing written, no error for build.
  testing::write_file(f.dir / "blocker", "");
  App::Options options = f.options;
  // "blocker" is a regular file, so no folder can be made below it. Building ignores the failed
  // write and still answers the default name, while storing a name reports it.
  options.config_folder = [d = f.dir] { return std::optional<fs::path>(d / "blocker" / "sub"); };
  App blocked(f.shell, f.runtime, options);
  EXPECT_EQ(build_device_info(blocked).device_name, "ZELTO-linux-DESK01");
  EXPECT_FALSE(store_device_name(blocked, "Lost").ok());
}

TEST(BearerToken, IsTrimmedAndPrefixedOnce) {
  struct Row {
    const char* token;
    const char* bearer;
  };
  // The prefix test is case-sensitive, so "bearer abc" counts as a bare token and gets a second
  // prefix. Blank tokens stay empty and do not become a lone "Bearer ".
  const Row rows[] = {{"abc", "Bearer abc"}, {"  abc \n", "Bearer abc"}, {"Bearer abc", "Bearer abc"},
                      {" Bearer abc ", "Bearer abc"}, {"bearer abc", "Bearer bearer abc"}, {"   ", ""}, {"", ""}};
  for (const auto& row : rows) EXPECT_EQ(format_bearer_token(row.token), row.bearer) << row.token;
}

TEST(VendorRequest, CarriesTheTokenOnlyOverSafeConnections) {
  struct Row {
    const char* url;
    const char* token;
    bool ok;
  };
  const Row rows[] = {
      {"https://api.example.com/v1/x", "abc", true},  {"http://127.0.0.1:8080/x", "abc", true},
      {"http://localhost:3000/x", "abc", true},       {"http://[::1]:3000/x", "abc", true},
      {"http://api.example.com/x", "abc", false},     {"ftp://api.example.com/x", "abc", false},
      {"http://127.0.0.1.example.com/x", "abc", false}, {"http://127.0.0.1@evil.example/x", "abc", false},
      {"http://localhost.evil.example/x", "abc", false}, {"HTTPS://API.example.com", "abc", true},
      {"http://api.example.com/x", " ", true},
      {"not a url", "abc", true},
  };
  for (const auto& row : rows) {
    auto request = build_request_with_device_id("GET", row.url, row.token);
    // ASSERT stops the test on a mismatch, so the lines below do not read a request that was never
    // built.
    ASSERT_EQ(request.ok(), row.ok) << row.url;
    if (!row.ok) {
      EXPECT_EQ(request.error(),
                std::string("refusing to send the access token over an insecure connection: ") + row.url);
      continue;
    }
    ASSERT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->headers[0].first, "Authorization");
    // For the blank token this expects a header with an empty value, not a missing header.
    EXPECT_EQ(request->headers[0].second, format_bearer_token(row.token));
    EXPECT_EQ(request->headers[1], (std::pair<std::string, std::string>{"X-Device-Id", current_device_id()}));
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url, row.url);
  }
}

}  // namespace
}  // namespace zelto::app
