#include "effectcache/RemoteStoreSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace Tovrel {
namespace {

namespace fs = std::filesystem;
using Testing::ScopedVariable;
using Testing::TempDir;

constexpr const char* kTokenVariable = "TOVREL_EFFECT_CACHE_REMOTE_TOKEN";

std::string Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file.u8string();
}

TEST(RemoteStoreSettingsTest, SettingsAreReadFromOneLine) {
  ScopedVariable noToken(kTokenVariable, nullptr);
  RemoteStoreSettings settings;
  ASSERT_TRUE(RemoteStoreSettings::Parse("http://cache.studio:8080/fx", &settings));
  EXPECT_EQ(settings.baseUrl, "http://cache.studio:8080/fx/");
  EXPECT_FALSE(settings.readOnly);
  EXPECT_TRUE(settings.authorization.empty());
  EXPECT_TRUE(settings.caFile.empty());
  EXPECT_TRUE(settings.teamKey.empty());
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://cache.studio/fx/|read-only", &settings));
  EXPECT_EQ(settings.baseUrl, "https://cache.studio/fx/");
  EXPECT_TRUE(settings.readOnly);
  ASSERT_TRUE(RemoteStoreSettings::Parse("http://c/fx|connect-ms=40|timeout-ms=900|read-only", &settings));
  EXPECT_EQ(settings.connectMilliseconds, 40u);
  EXPECT_EQ(settings.transferMilliseconds, 900u);
  EXPECT_TRUE(settings.readOnly);
  ASSERT_TRUE(RemoteStoreSettings::Parse("http://c/fx", &settings));
  EXPECT_EQ(settings.connectMilliseconds, 250u);
  EXPECT_EQ(settings.transferMilliseconds, 2000u);
  EXPECT_EQ(settings.restMilliseconds, 60000u);
  for (const char* bad : {"", "cache.studio/fx", "ftp://cache/fx", "http://", "http:///fx", "http://a b/",
                          "http://cache/fx|readonly", "http://cache/fx|read-only|x", "http://c/|connect-ms=0",
                          "http://c/|connect-ms=", "http://c/|timeout-ms=12x", "http://c/|timeout-ms=99999999",
                          "http://c/|", "http://c/|ca=", "http://c/|token-file=", "http://u:p@/fx"}) {
    std::string why;
    EXPECT_FALSE(RemoteStoreSettings::Parse(bad, &settings, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(RemoteStoreSettingsTest, CredentialsAreTakenOutOfWhatIsShown) {
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("http://ann:s3cret@cache.studio:8080/fx/"),
            "http://cache.studio:8080/fx/");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("https://token@cache/fx|read-only"), "https://cache/fx|read-only");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("ftp://a:b@c@h/x"), "ftp://h/x");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("http://cache/fx/a@b"), "http://cache/fx/a@b");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("http://cache/fx"), "http://cache/fx");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("not a url, me@there"), "not a url, me@there");
  EXPECT_EQ(RemoteStoreSettings::WithoutCredentials("http://u:p@a/ and http://v:q@b/"), "http://a/ and http://b/");
}

// user:password@ becomes basic authentication, its escapes decoded, and
// leaves the URL the store keeps.
TEST(RemoteStoreSettingsTest, CredentialsInTheUrlAreSentAsBasicAuthentication) {
  ScopedVariable noToken(kTokenVariable, nullptr);
  RemoteStoreSettings settings;
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://Aladdin:open%20sesame@cache.studio/fx", &settings));
  EXPECT_EQ(settings.baseUrl, "https://cache.studio/fx/");
  EXPECT_EQ(settings.authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(settings.Access().authorization, settings.authorization);
  ASSERT_TRUE(RemoteStoreSettings::Parse("http://ann:s3cret%3Ap%40ss@h:81/fx/", &settings));
  EXPECT_EQ(settings.baseUrl, "http://h:81/fx/");
  EXPECT_EQ(settings.authorization, "Basic YW5uOnMzY3JldDpwQHNz");  // ann:s3cret:p@ss
  ASSERT_TRUE(RemoteStoreSettings::Parse("http://ab@h/", &settings));
  EXPECT_EQ(settings.authorization, "Basic YWI=");
  std::string why;
  EXPECT_FALSE(RemoteStoreSettings::Parse("http://ann:s3cret%4@h/fx", &settings, &why));
  EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
  EXPECT_FALSE(RemoteStoreSettings::Parse("http://ann:%0Aevil@h/fx", &settings, &why));
}

TEST(RemoteStoreSettingsTest, ATokenComesFromItsFileOrTheEnvironment) {
  TempDir dir;
  const std::string file = Write(dir.Path() / "token", "  tok-from-file.123 \r\nsecond line\n");
  {
    ScopedVariable token(kTokenVariable, "tok-from-environment");
    RemoteStoreSettings settings;
    ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx", &settings));
    EXPECT_EQ(settings.authorization, "Bearer tok-from-environment");
    ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx|token-file=" + file, &settings));
    EXPECT_EQ(settings.authorization, "Bearer tok-from-file.123");
    ASSERT_TRUE(RemoteStoreSettings::Parse("https://u:p@h/fx", &settings));
    EXPECT_EQ(settings.authorization, "Basic dTpw");
    std::string why;
    EXPECT_FALSE(RemoteStoreSettings::Parse("https://u:p@h/fx|token-file=" + file, &settings, &why));
    EXPECT_NE(why.find("both"), std::string::npos) << why;
  }
  ScopedVariable noToken(kTokenVariable, nullptr);
  RemoteStoreSettings settings;
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx", &settings));
  EXPECT_TRUE(settings.authorization.empty());
  // A token longer than any path the host's variables hold is read whole.
  const std::string longToken(2000, 'k');
  ScopedVariable token(kTokenVariable, longToken.c_str());
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx", &settings));
  EXPECT_EQ(settings.authorization, "Bearer " + longToken);
}

// A token file that is missing, unreadable, empty or too long names no
// store, and the reason names the file, not what it holds.
TEST(RemoteStoreSettingsTest, AFileThatCannotBeUsedNamesNoStore) {
  ScopedVariable noToken(kTokenVariable, nullptr);
  TempDir dir;
  RemoteStoreSettings settings;
  settings.baseUrl = "unchanged";
  const std::string blank = Write(dir.Path() / "blank", " \n");
  const std::string huge = Write(dir.Path() / "huge", std::string(RemoteStoreSettings::kMaximumTokenBytes + 1, 't'));
  const std::string control = Write(dir.Path() / "control", "tok\x01secret\n");
  const std::string missing = (dir.Path() / "missing").u8string();
  for (const std::string& file : {blank, huge, control, missing, dir.Path().u8string()}) {
    std::string why;
    EXPECT_FALSE(RemoteStoreSettings::Parse("https://h/fx|token-file=" + file, &settings, &why)) << file;
    EXPECT_NE(why.find("token file " + file), std::string::npos) << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
  }
  std::string why;
  EXPECT_FALSE(RemoteStoreSettings::Parse("https://h/fx|ca=" + missing, &settings, &why));
  EXPECT_NE(why.find("CA file"), std::string::npos) << why;
  EXPECT_EQ(settings.baseUrl, "unchanged");
}

TEST(RemoteStoreSettingsTest, ACaFileIsNamedForEveryRequest) {
  TempDir dir;
  const std::string ca = Write(dir.Path() / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  RemoteStoreSettings settings;
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx|ca=" + ca + "|read-only", &settings));
  EXPECT_EQ(settings.caFile, ca);
  EXPECT_EQ(settings.Access().caFile, ca);
  EXPECT_TRUE(settings.readOnly);
}

// A team key is 32 to 4,096 bytes of anything.
TEST(RemoteStoreSettingsTest, ATeamKeyHoldsThirtyTwoBytesOrMore) {
  TempDir dir;
  std::string bytes(32, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 1);
  const std::string key = Write(dir.Path() / "key", bytes);
  RemoteStoreSettings settings;
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx|key-file=" + key, &settings));
  EXPECT_EQ(std::string(settings.teamKey.begin(), settings.teamKey.end()), bytes);
  const std::string longest = Write(dir.Path() / "longest", std::string(RemoteStoreSettings::kMaximumKeyBytes, 'k'));
  ASSERT_TRUE(RemoteStoreSettings::Parse("https://h/fx|key-file=" + longest, &settings));
  EXPECT_EQ(settings.teamKey.size(), RemoteStoreSettings::kMaximumKeyBytes);
  const std::string shorter = Write(dir.Path() / "short", bytes.substr(1));
  const std::string longer = Write(dir.Path() / "long", std::string(RemoteStoreSettings::kMaximumKeyBytes + 1, 'k'));
  for (const std::string& file : {shorter, longer, (dir.Path() / "missing").u8string()}) {
    std::string why;
    EXPECT_FALSE(RemoteStoreSettings::Parse("https://h/fx|key-file=" + file, &settings, &why)) << file;
    EXPECT_NE(why.find("key file"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace Tovrel
