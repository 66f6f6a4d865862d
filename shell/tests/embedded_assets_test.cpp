/*
 * Puts a small asset table together in memory, compressing the bodies on the spot, and checks what
 * comes out of it: the plain text for an exact path, the page chosen when a body cannot be used,
 * and the script hashes added to the security policy. Each test builds its own table, with some
 * bodies damaged on purpose.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace zelto::shell {
namespace {

std::string brotli(const std::string& text) {
  // The buffer is made for the worst case; size goes in as its capacity and comes back as the
  // length written, to which the text is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table as the build step lays it out: paths sorted, bodies
// compressed, the page's inline-script hashes beside the global ones.
struct Fixture {
  // Members are built in the order written, and later ones draw on earlier ones: truncated on
  // page, the assets on the bodies, the table on the three arrays. Moving one up would read
  // members not yet built.
  std::string page = brotli("<!doctype html><p>page</p>");
  std::string script = brotli("console.log('app')");
  std::string docs = brotli("<p>docs</p>");
  std::string truncated = page.substr(0, page.size() / 2);
  std::string garbage = "\x1b\xff\xff\xff not brotli";
  // The number is the plain length: console.log('app') has 18 characters, so the entry saying 17
  // fails although its body decompresses.
  std::array<EmbeddedAsset, 6> assets{{
      {"/assets/app-1a2b3c4d.js", script, 18},
      {"/assets/broken-00000000.js", garbage, 10},
      {"/assets/short-00000000.js", script, 17},
      {"/docs.html", docs, 11},
      {"/index.html", page, 26},
      {"/reports.html", truncated, 26},
  }};
  std::array<std::string_view, 1> page_own{"sha256-PAGE"};
  std::array<EmbeddedPageHashes, 1> pages{{{"/index.html", page_own}}};
  std::array<std::string_view, 2> global{"sha256-G1", "sha256-G2"};
  EmbeddedAssets table{EmbeddedAssetTable{assets, global, pages}};
};

TEST(EmbeddedAssets, LooksUpByExactPathAndDecompresses) {
  Fixture fx;
  EXPECT_EQ(fx.table.lookup("/index.html"), "<!doctype html><p>page</p>");
  EXPECT_EQ(fx.table.lookup("/assets/app-1a2b3c4d.js"), "console.log('app')");
  // Near misses: no leading slash, a cut name, a slash too many, other case, and keys sorting
  // before and after the whole table.
  for (const char* miss : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "", "/zzz"})
    EXPECT_FALSE(fx.table.lookup(miss)) << miss;
}

TEST(EmbeddedAssets, ACorruptBodyAnswersAsAMiss) {
  Fixture fx;
  // Not Brotli; cut short; longer than its recorded length.
  for (const char* key : {"/assets/broken-00000000.js", "/reports.html", "/assets/short-00000000.js"})
    EXPECT_FALSE(fx.table.lookup(key)) << key;
  // Serving then goes on down the fallbacks: a corrupt route page gives the
  // main page, a corrupt built file gives nothing at all.
  auto route = serve_asset(fx.table, "/reports", "script-src 'self'");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->key, "/index.html");
  EXPECT_FALSE(serve_asset(fx.table, "/assets/broken-00000000.js", ""));
}

TEST(EmbeddedAssets, GivesThePageItsOwnHashesThenTheGlobalOnes) {
  Fixture fx;
  EXPECT_EQ(fx.table.page_hashes("/index.html"), (std::vector<std::string>{"sha256-PAGE", "sha256-G1", "sha256-G2"}));
  EXPECT_EQ(fx.table.page_hashes("/docs.html"), (std::vector<std::string>{"sha256-G1", "sha256-G2"}));
  auto served = serve_asset(fx.table, "/", "default-src 'self'; script-src 'self'");
  ASSERT_TRUE(served);
  // Only script-src gains the hashes, each in its own quotes; default-src stays as given.
  EXPECT_EQ(served->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-PAGE' 'sha256-G1' 'sha256-G2'");
}

TEST(EmbeddedAssets, ListsEveryFileCompressedInTableOrder) {
  Fixture fx;
  // Listing does not decompress, so the damaged bodies are listed like the rest.
  auto listed = fx.table.list();
  ASSERT_EQ(listed.size(), fx.assets.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].path, fx.assets[i].path);
    EXPECT_EQ(listed[i].compressed, fx.assets[i].compressed);
  }
}

}  // namespace
}  // namespace zelto::shell
