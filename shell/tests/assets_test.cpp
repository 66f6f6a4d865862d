/*
 * Pins down which entry, MIME type and security policy serve_asset gives for a request, and how
 * add_script_hashes edits a policy. The serve_asset tests share the entries of table(), apart from
 * the one that needs an empty set. Checks made in loops print the request or policy, so a failure
 * names its row.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

namespace zelto::shell {
namespace {

MemoryAssets table() {
  return MemoryAssets({{"/index.html", "<page>"},
                       {"/assets/app-1a2b3c4d.js", "js"},
                       {"/a b.css", "css"},
                       {"/docs.html", "docs"},
                       {"/guide/index.html", "guide"}},
                      {"sha256-AAA"});
}

TEST(ServeAsset, FollowsTheLookupOrderAndFallsBackToThePage) {
  struct Row {
    const char* request;
    const char* key;
    const char* mime;
  };
  // Query and fragment take no part in the lookup, and %20 is decoded to find "/a b.css". "/docs"
  // finds its .html entry and "/guide/" its index.html. "/reports" has no entry and "/%zz" no
  // valid escape, so both get the main page.
  const Row rows[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html?window=widget-preview", "/index.html", "text/html"},
      {"/reports", "/index.html", "text/html"},
      {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/app-1a2b3c4d.js#x", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/a%20b.css", "/a b.css", "text/css"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
  };
  auto assets = table();
  for (const auto& row : rows) {
    auto served = serve_asset(assets, row.request, "default-src 'self'");
    // ASSERT leaves the test here, before the lines below dereference an empty result.
    ASSERT_TRUE(served) << row.request;
    EXPECT_EQ(served->key, row.key) << row.request;
    EXPECT_EQ(served->mime, row.mime) << row.request;
  }
}

TEST(ServeAsset, AnswersNothingForAMissingBuiltFileInsteadOfThePage) {
  auto assets = table();
  // No entry fits these: another hash in the name, the name without its extension, and a folder
  // the table has only outside /assets.
  for (const char* request : {"/assets/app-00000000.js", "/assets/app-1a2b3c4d", "/assets/guide/"})
    EXPECT_FALSE(serve_asset(assets, request, "")) << request;
}

TEST(ServeAsset, PutsThePolicyWithPageHashesOnHtmlOnly) {
  auto assets = table();
  auto page = serve_asset(assets, "/", "default-src 'self'; script-src 'self'");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_security_policy, "default-src 'self'; script-src 'self' 'sha256-AAA'");
  auto script = serve_asset(assets, "/assets/app-1a2b3c4d.js", "default-src 'self'");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->content_security_policy);
}

TEST(ServeAsset, AnswersNothingWhenEvenThePageIsMissing) {
  MemoryAssets empty({});
  EXPECT_FALSE(serve_asset(empty, "/", ""));
}

TEST(AddScriptHashes, AddsToScriptSrcOrAddsTheDirective) {
  struct Row {
    const char* policy;
    std::vector<std::string> hashes;
    const char* expected;
  };
  // Hashes go at the end of an existing script-src, before its trailing space, and a closing ";"
  // is not doubled when the directive has to be added. "script-src-elem" is a different directive,
  // so comparing only the start of the name would put the hash in the wrong place.
  const Row rows[] = {
      {"default-src 'self'", {}, "default-src 'self'"},
      {"script-src 'self'; img-src data:", {"sha256-X"}, "script-src 'self' 'sha256-X'; img-src data:"},
      {"default-src 'self'; script-src 'self' ", {"sha256-X", "sha256-Y"},
       "default-src 'self'; script-src 'self' 'sha256-X' 'sha256-Y' "},
      {"default-src 'self';", {"sha256-X"}, "default-src 'self'; script-src 'self' 'sha256-X'"},
      {"", {"sha256-X"}, "script-src 'self' 'sha256-X'"},
      {"script-src-elem 'self'", {"sha256-X"}, "script-src-elem 'self'; script-src 'self' 'sha256-X'"},
  };
  for (const auto& row : rows) EXPECT_EQ(add_script_hashes(row.policy, row.hashes), row.expected) << row.policy;
}

}  // namespace
}  // namespace zelto::shell
