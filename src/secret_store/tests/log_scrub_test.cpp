#include "secret_store/log_scrub.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

TEST(LogScrub, CutsSecretsToSixCharactersAndLeavesTheRest) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"accessToken":"at-1234567890","room":"r1"})", R"({"accessToken":"at-123…","room":"r1"})"},
      {R"({"refreshToken" : "rt-abcdefgh"})", R"({"refreshToken" : "rt-abc…"})"},
      {R"({"liveWsAuthorization":"Bearer xyz"})", R"({"liveWsAuthorization":"Bearer…"})"},
      {R"({"password":"hunter22","email":"a@b.c"})", R"({"password":"hunter…","email":"a@b.c"})"},
      {R"({"token":"short"})", R"({"token":"short"})"},
      {R"({"token":"ab\"cdefgh"})", R"({"token":"ab\"cd…"})"},
      {R"({"tokenCount":"123456789"})", R"({"tokenCount":"123456789"})"},
      {"Authorization: Bearer eyJhbGciOi.payload.sig\n", "Authorization: Bearer eyJhbG…\n"},
      {"GET /x?room=1&access_token=abcdefghij&b=2", "GET /x?room=1&access_token=abcdef…&b=2"},
      {"wss://h/p?token=0123456789 next", "wss://h/p?token=012345… next"},
      {R"({"token":"令牌令牌令牌令牌"})", "{\"token\":\"令牌\xE2\x80\xA6\"}"},
      {"plain line with \"quotes\" and ?q=1", "plain line with \"quotes\" and ?q=1"},
      {"unterminated \"accessToken\":\"abcdefghijk", "unterminated \"accessToken\":\"abcdef…"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(scrub_log_secrets(in), out) << in;
}

}  // namespace
}  // namespace zelto::app
