#include "secret_store/secret_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zelto::app {
namespace {

namespace fs = std::filesystem;

class FileSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zelto-secrets-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    file = dir / "nested" / std::string(kSecretFileName);
    store = make_file_secret_store(file);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::optional<std::string> read(const std::string& key) {
    auto value = store->read(key);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? *value : std::nullopt;
  }
  fs::path dir, file;
  std::unique_ptr<SecretStore> store;
};

TEST_F(FileSecrets, KeepsValuesInAFileOnlyTheUserMayReadWhateverTheUmask) {
  const mode_t old = ::umask(0);
  const Status written = store->write("refresh-token:u1", "rt-secret");
  ::umask(old);
  ASSERT_TRUE(written.ok()) << written.error();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(store->kind(), "file");
}

TEST_F(FileSecrets, ReadsBackReplacesAndErasesOneKeyLeavingTheOthers) {
  EXPECT_EQ(read("a"), std::nullopt);
  ASSERT_TRUE(store->write("a", "1").ok());
  ASSERT_TRUE(store->write("b", "2").ok());
  ASSERT_TRUE(store->write("a", "3").ok());
  EXPECT_EQ(read("a"), "3");
  ASSERT_TRUE(store->erase("a").ok());
  EXPECT_TRUE(store->erase("a").ok());
  EXPECT_EQ(read("a"), std::nullopt);
  // Another store on the same file (the next start) sees what is left.
  EXPECT_EQ(make_file_secret_store(file)->read("b").value_or(std::nullopt), "2");
}

TEST_F(FileSecrets, RefusesToOverwriteAFileItCannotRead) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not json";
  const auto value = store->read("a");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(), file.string() + " is not a secret file");
  EXPECT_FALSE(store->write("a", "1").ok());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not json");
}

TEST(SecretKeys, AdmitsShortNamesOfLettersDigitsAndSeparators) {
  for (const char* key : {"refresh-token:u1", "collector.auth_v1", "A9"}) EXPECT_TRUE(valid_secret_key(key)) << key;
  for (const std::string& key : {std::string(), std::string(129, 'a'), std::string("a/b"), std::string("a b"),
                                std::string("../x"), std::string("k\n")})
    EXPECT_FALSE(valid_secret_key(key)) << key;
}

}  // namespace
}  // namespace zelto::app
