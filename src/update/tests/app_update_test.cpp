/*
 * Checks what the updater makes of a manifest, a version, a date and a check request, and which
 * signed packages it accepts. The tests are mostly tables of input and expected result, and the
 * streamed input or error text tells which row failed. They share no state, so they can run in any
 * order. The signature test signs its packages as it runs, then alters one part at a time to see
 * which check refuses it.
 */
#include "update/app_update.hpp"

#include "update/tests/package_signer.hpp"
#include "update/update_signature.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

TEST(UpdateNotes, ChoosesTheLocaleThenEnglishThenChineseElseTheNotesText) {
  const Json both{{"en_US", {"e1", "e2"}}, {"zh_CN", {"z1"}}};
  // Two kinds of bullet, CRLF line ends, an empty line and a line with nothing but a bullet: only
  // "First" and "Second" may remain.
  const std::string bulleted = "\xE2\x80\xA2 First\r\n\r\n - Second \r\n*\r\n";
  struct Row {
    Json manifest;
    std::string locale;
    std::vector<std::string> notes;
  };
  // With both languages present, fr_FR gets the English notes; with Chinese alone it gets those.
  // Entries that are not strings are dropped, so {1, "only", null} leaves "only". Just one bullet
  // is cut from a line: "- * x" becomes "* x". Without a usable text anywhere the list is empty,
  // not an error.
  const std::vector<Row> rows = {
      {{{"notesByLocale", both}}, "fr_FR", {"e1", "e2"}},
      {{{"notesByLocale", both}}, "zh_CN", {"z1"}},
      {{{"notesByLocale", {{"zh_CN", {"z1"}}}}}, "fr_FR", {"z1"}},
      {{{"notesByLocale", {{"en_US", {1, "only", nullptr}}}}}, "en_US", {"only"}},
      // The first key found decides, even when it holds nothing usable.
      {{{"notesByLocale", {{"en_US", Json::array()}, {"zh_CN", {"z1"}}}}, {"notes", "n1"}}, "en_US", {"n1"}},
      {{{"notesByLocale", {{"en_US", "plain text"}}}, {"notes", "n1"}}, "en_US", {"n1"}},
      {{{"notes", bulleted}}, "en_US", {"First", "Second"}},
      {{{"notes", "- * x"}}, "en_US", {"* x"}},
      {{{"notesByLocale", "not an object"}}, "en_US", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(select_release_notes(row.manifest, row.locale), row.notes) << row.manifest;
}

TEST(UpdateRequired, OnlyAStartupCheckBelowAnEnabledMinimumThatTheReleaseMeets) {
  // Fixes "enabled" to true, so these rows differ in the minimum alone. The last row writes its
  // manifest out because its "enabled" is the string "true", which does not count as true.
  auto policy = [](Json minimum) { return Json{{"updatePolicy", {{"enabled", true}, {"minimumVersion", minimum}}}}; };
  struct Row {
    Json manifest;
    std::string current, release;
    bool startup, required;
  };
  // The first row meets all conditions: 1.8.5 is below 1.9.0 and the release 2.0.0 reaches it. The
  // bounds differ: a current version equal to the minimum is not forced, while a release equal to
  // the minimum is enough. A minimum of 2.1.0 forces nothing, since installing 2.0.0 would not
  // satisfy it. "v1.9.0" and null are no versions, so they require nothing.
  const std::vector<Row> rows = {
      {policy("1.9.0"), "1.8.5", "2.0.0", true, true},
      {policy("1.9.0"), "1.8.5", "2.0.0", false, false},
      {policy("1.9.0"), "1.9.0", "2.0.0", true, false},
      {policy("2.1.0"), "1.8.5", "2.0.0", true, false},
      {policy("2.0.0"), "1.8.5", "2.0.0", true, true},
      {policy("v1.9.0"), "1.8.5", "2.0.0", true, false},
      {policy(nullptr), "1.8.5", "2.0.0", true, false},
      {{{"updatePolicy", {{"enabled", "true"}, {"minimumVersion", "1.9.0"}}}}, "1.8.5", "2.0.0", true, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(update_required(row.manifest, row.current, row.release, row.startup), row.required)
        << row.manifest << " " << row.current << " startup " << row.startup;
}

// Numbers compare as numbers: beta.2 ranks below beta.11 and 1.9.0 below 1.10.0, where a text
// comparison would say the opposite. Build metadata ranks here too, although Semantic Versioning
// leaves it out of precedence, so +build.2 counts as newer than +build.1.
TEST(UpdateVersions, OrderByNumbersThenPreReleaseThenBuildMetadata) {
  // Each row ranks below the next.
  const std::vector<std::string> ascending = {"1.8.9",          "1.9.0-alpha",  "1.9.0-alpha.1", "1.9.0-beta",
                                              "1.9.0-beta.2",   "1.9.0-beta.11", "1.9.0-rc.1",   "1.9.0",
                                              "1.9.0+build.1",  "1.9.0+build.2", "1.10.0",       "2.0.0"};
  // Compares neighbours only, so twelve versions give eleven pairs; each pair is tried both ways
  // round to show that the sign flips.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semantic_version(ascending[i]), higher = parse_semantic_version(ascending[i + 1]);
    // Must stop the test here, because the results are dereferenced next.
    ASSERT_TRUE(lower.ok() && higher.ok()) << ascending[i];
    EXPECT_LT(compare_versions(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_EQ(compare_versions(*lower, *lower), 0) << ascending[i];
  }
}

TEST(UpdateReleaseDate, KeepsTheOffsetAndTheShortestFraction) {
  // The hour loses its leading zero (08 becomes 8), the fraction its trailing zeros (.120 becomes
  // .12) but keeps at least one digit, and the offset gains seconds. The time stays in its own
  // zone. Without a time or an offset, or with month 13, there is no date.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"2025-03-01T08:30:00Z", "2025-03-01 8:30:00.0 +00:00:00"},
      {"2025-03-01T18:05:09.120+08:00", "2025-03-01 18:05:09.12 +08:00:00"},
      {"2025-12-31t00:00:00.5-05:30", "2025-12-31 0:00:00.5 -05:30:00"},
      {"2025-03-01", std::nullopt},
      {"2025-13-01T08:30:00Z", std::nullopt},
      {"2025-03-01T08:30:00", std::nullopt},
      {"next tuesday", std::nullopt},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(format_release_date(text), expected) << text;
}

TEST(UpdateCheckPayload, OtherTypesCountAsTheDefaults) {
  // The first entry is a JSON null, which is not the same as the null pointer passed on the next
  // line; both give the defaults.
  const Json payloads[] = {nullptr, Json::array({true}), "manual", Json{{"manual", "true"}, {"locale", 3}}};
  EXPECT_EQ(read_update_check_payload(nullptr).locale, "en_US");
  for (const auto& payload : payloads) {
    auto request = read_update_check_payload(&payload);
    EXPECT_FALSE(request.manual) << payload;
    EXPECT_FALSE(request.startup) << payload;
    EXPECT_EQ(request.locale, "en_US") << payload;
  }
  // An empty locale is still a string, so it is kept and not replaced by en_US.
  const Json given{{"manual", true}, {"startup", true}, {"locale", ""}};
  auto request = read_update_check_payload(&given);
  EXPECT_TRUE(request.manual && request.startup);
  EXPECT_EQ(request.locale, "");
}

TEST(PackageSignature, AcceptsOnlyThePackageSignedByTheConfiguredKeyAsTheOfferedVersion) {
  // `stranger` has another key id, while `impostor` shares the signer's id but not its key. That
  // is why the two are refused with different errors below.
  const testing::PackageSigner signer, stranger("OTHERKEY"), impostor;
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  const std::string package = "\x7f" "ELF package bytes";
  const std::string key = signer.public_key_file();
  EXPECT_TRUE(verify_package_signature(package, signer.sign(package, "2.0.0"), key, "2.0.0").ok());
  EXPECT_TRUE(verify_package_signature(package, signer.sign(package, "2.0.0", true), key, "2.0.0").ok());
  // minisign's own fields around it, in any order.
  EXPECT_TRUE(verify_package_signature(package, signer.sign_with_comment(package, "version:2.0.0-rc.1+7\tfile:x.deb"),
                                       key, "2.0.0-rc.1+7")
                  .ok());

  // The trusted comment is covered by the global signature.
  std::string forged = base64_decode(signer.sign(package, "2.0.0")).value();
  // Only the comment changes, so the signature over the package itself still matches and the
  // global one has to refuse. The length 20 covers "timestamp:" and its ten digits. If the text
  // were not found, replace would throw and the test would fail.
  forged.replace(forged.find("timestamp:1700000000"), 20, "timestamp:1800000000");
  // An older release's signature with the newer version written in.
  std::string relabelled = base64_decode(signer.sign(package, "1.9.0")).value();
  relabelled.replace(relabelled.find("version:1.9.0"), 13, "version:2.0.0");
  struct Row {
    std::string package, signature, key, error;
  };
  // The version must equal the offered one in full: neither 2.0 nor 2.0.0+1 passes for 2.0.0.
  // Fields are separated by tabs, so a version after a space belongs to the timestamp field and is
  // not seen. Of two version fields the last one counts here.
  const std::vector<Row> rows = {
      {package + "!", signer.sign(package, "2.0.0"), key, "the update signature does not match the package"},
      {package, signer.sign(package + "!", "2.0.0", true), key, "the update signature does not match the package"},
      {package, stranger.sign(package, "2.0.0"), key, "the update is signed with another key"},
      // Same key id, another key.
      {package, impostor.sign(package, "2.0.0"), key, "the update signature does not match the package"},
      {package, base64_encode(forged), key, "the update signature's trusted comment is not signed by the key"},
      {package, base64_encode(relabelled), key, "the update signature's trusted comment is not signed by the key"},
      // A valid signature of another release, offered as 2.0.0.
      {package, signer.sign(package, "1.9.0"), key, "the update is signed as version 1.9.0, not as the offered 2.0.0"},
      {package, signer.sign(package, "2.0.0+1"), key,
       "the update is signed as version 2.0.0+1, not as the offered 2.0.0"},
      {package, signer.sign(package, "2.0"), key, "the update is signed as version 2.0, not as the offered 2.0.0"},
      {package, signer.sign_with_comment(package, "version:2.0.0\tversion:1.9.0"), key,
       "the update is signed as version 1.9.0, not as the offered 2.0.0"},
      {package, signer.sign_with_comment(package, "timestamp:1700000000\tfile:zelto-desk"), key,
       "the update signature's trusted comment names no version"},
      {package, signer.sign_with_comment(package, "timestamp:1700000000 version:2.0.0"), key,
       "the update signature's trusted comment names no version"},
      {package, "", key, "the update has no signature"},
      {package, "not base64!", key, "the update signature is not valid base64"},
      {package, base64_encode("untrusted comment: x\nAAAA\n"), key, "the update signature is malformed"},
      {package, signer.sign(package, "2.0.0"), "@@@@", "the updater's public key is not valid base64"},
      {package, signer.sign(package, "2.0.0"), base64_encode("untrusted comment: x\n"),
       "the updater's public key is not an Ed25519 signing key"},
  };
  for (const auto& row : rows) {
    auto verified = verify_package_signature(row.package, row.signature, row.key, "2.0.0");
    ASSERT_FALSE(verified.ok()) << row.error;
    // Compares the exact words, so a row that is refused for some other reason fails too.
    EXPECT_EQ(verified.error(), row.error);
  }
}

}  // namespace
}  // namespace zelto::app
