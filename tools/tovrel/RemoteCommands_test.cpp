#include "RemoteCommands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "support/EffectTesting.h"
#include "support/RemoteServer.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"
#include "support/TestRun.h"
#include "tool/ToolTesting.h"

namespace Tovrel {
namespace Tool {
namespace {

namespace fs = std::filesystem;
using Testing::EffectTesting;
using Testing::RemoteServer;
using Testing::TempDir;
using Testing::ToolTesting;

class RemoteCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = RemoteServer::StartNginx(dir_.Path() / "nginx");
    if (!server_) TOVREL_SKIP_OR_FAIL(RemoteServer::WhyNone());
    // A prefix of this test's own: a server the runner started outlives it.
    store_ = server_->Url() + ToolTesting::Utf8(dir_.Path().filename()) + "|timeout-ms=5000|connect-ms=1000";
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    return EffectTesting::IndexNames((folder / "norvaneFxoCache.dat").wstring());
  }

  TempDir dir_;
  std::unique_ptr<RemoteServer> server_;
  std::string store_;
  fs::path first_ = dir_.Path() / "first";
  fs::path second_ = dir_.Path() / "second";
};

TEST_F(RemoteCommandsTest, PushThenPullCarriesEffectsFromOneFolderToAnother) {
  ToolTesting::MakeCache(first_, 6, 3000);
  const auto pushed = ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), store_});
  ASSERT_EQ(pushed.status, ExitStatus::kOk) << pushed.err;
  EXPECT_TRUE(ToolTesting::Contains(pushed.out, "pushed 6 effects: ")) << pushed.out;
  fs::create_directories(second_);
  const auto pulled = ToolTesting::Run(
      {"effects", "pull", ToolTesting::Utf8(second_), store_, "fx/1", "fx/4", "fx/nowhere"});
  ASSERT_EQ(pulled.status, ExitStatus::kOk) << pulled.err;
  EXPECT_TRUE(ToolTesting::Contains(pulled.out, "pulled 2 effects: ")) << pulled.out;
  EXPECT_TRUE(ToolTesting::Contains(pulled.out, "1 effect not in the store")) << pulled.out;
  EXPECT_EQ(Names(second_), (std::vector<std::string>{"fx/1", "fx/4"}));
  const auto got = ToolTesting::Run({"effects", "get", ToolTesting::Utf8(second_), "fx/4"});
  const auto original = ToolTesting::Run({"effects", "get", ToolTesting::Utf8(first_), "fx/4"});
  EXPECT_EQ(got.out, original.out);
  EXPECT_EQ(got.out.size(), 3004u);
  const fs::path third = dir_.Path() / "third";
  fs::create_directories(third);
  const auto all = ToolTesting::Run({"effects", "pull", ToolTesting::Utf8(third), store_, "--all"});
  ASSERT_EQ(all.status, ExitStatus::kOk) << all.err;
  EXPECT_TRUE(ToolTesting::Contains(all.out, "pulled 6 effects: ")) << all.out;
  EXPECT_EQ(Names(third), Names(first_));
  EXPECT_EQ(ToolTesting::Run({"effects", "pull", ToolTesting::Utf8(third), store_, "fx/1", "--all"}).status,
            ExitStatus::kUsage);
}

TEST_F(RemoteCommandsTest, AFailingStoreLeavesEffectsOverAndBadStoresAreRefused) {
  ToolTesting::MakeCache(first_, 3, 2000);
  const auto dead = ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), RemoteServer::DeadUrl()});
  EXPECT_EQ(dead.status, ExitStatus::kFailed);
  EXPECT_TRUE(ToolTesting::Contains(dead.out, "pushed 0 effects: ")) << dead.out;
  EXPECT_TRUE(ToolTesting::Contains(dead.err, "3 effects left over: the store failed (1 error; the last: PUT http://"))
      << dead.err;
  const auto readOnly =
      ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), RemoteServer::DeadUrl() + "|read-only"});
  EXPECT_EQ(readOnly.status, ExitStatus::kUsage);
  EXPECT_TRUE(ToolTesting::Contains(readOnly.err, "marked |read-only: nothing can be pushed")) << readOnly.err;
  EXPECT_TRUE(readOnly.out.empty()) << readOnly.out;
  EXPECT_EQ(ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), "ftp://x/"}).status, ExitStatus::kUsage);
  for (const char* jobs : {"0", "65", "many"}) {
    const auto refused = ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), store_, "--jobs", jobs});
    EXPECT_EQ(refused.status, ExitStatus::kUsage) << jobs;
    EXPECT_TRUE(ToolTesting::Contains(refused.err, "--jobs")) << refused.err;
  }
  const auto one = ToolTesting::Run({"effects", "push", ToolTesting::Utf8(first_), store_, "--jobs", "1"});
  EXPECT_EQ(one.status, ExitStatus::kOk) << one.err;
  EXPECT_TRUE(ToolTesting::Contains(one.out, "pushed 3 effects: ")) << one.out;
  const auto all = ToolTesting::Run({"effects", "pull", ToolTesting::Utf8(first_), store_, "--all", "--jobs", "64"});
  EXPECT_EQ(all.status, ExitStatus::kOk) << all.err;
  EXPECT_TRUE(ToolTesting::Contains(all.out, "pulled 3 effects: ")) << all.out;
  EXPECT_EQ(ToolTesting::Run({"effects", "pull", ToolTesting::Utf8(first_), store_}).status, ExitStatus::kUsage);
  EXPECT_EQ(ToolTesting::Run({"effects", "push", ToolTesting::Utf8(dir_.Path() / "none"), store_}).status,
            ExitStatus::kUnreadable);
}

TEST_F(RemoteCommandsTest, CredentialsInAStoreUrlAreNeverShown) {
  ToolTesting::MakeCache(first_, 2, 2000);
  std::string dead = RemoteServer::DeadUrl();
  dead.insert(dead.find("://") + 3, "ann:s3cret@");
  const std::vector<std::vector<std::string>> runs{
      {"effects", "push", ToolTesting::Utf8(first_), dead},
      {"effects", "pull", ToolTesting::Utf8(first_), dead, "fx/0"},
      {"effects", "pull", ToolTesting::Utf8(first_), dead, "--all"},
      {"effects", "push", ToolTesting::Utf8(first_), "ftp://ann:s3cret@host/fx"},
      {"demo", ToolTesting::Utf8(dir_.Path() / "never"), "--remote", "ftp://ann:s3cret@host/fx"},
      {"demo", ToolTesting::Utf8(second_), "--effects", "3", "--work", "0", "--remote", dead}};
  for (const auto& words : runs) {
    SCOPED_TRACE(words[1] + " " + words.back());
    const ToolTesting::Result result = ToolTesting::Run(words);
    EXPECT_FALSE(ToolTesting::Contains(result.out + result.err, "s3cret")) << result.out << result.err;
    EXPECT_FALSE(ToolTesting::Contains(result.out + result.err, "ann:")) << result.out << result.err;
  }
  // A store that is not one is refused before anything is made.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "never"));
}

// A studio's team server (HTTPS, tokens, basic authentication): the tool
// pushes and pulls with credentials from files, the environment and URLs,
// and none of them appears in anything a run prints or leaves behind, its
// failures included.
TEST_F(RemoteCommandsTest, TheTeamTierIsUsedWithCredentialsThatNeverShow) {
  auto team = RemoteServer::StartTeam(dir_.Path() / "team");
  if (!team) TOVREL_SKIP_OR_FAIL(RemoteServer::WhyNone());
  Testing::ScopedVariable noToken("TOVREL_EFFECT_CACHE_REMOTE_TOKEN", nullptr);
  const fs::path writeToken = dir_.Path() / "write-token";
  std::ofstream(writeToken) << RemoteServer::kWriteToken << "\n";
  const std::string ca = "|ca=" + team->Team().ca + "|timeout-ms=5000|connect-ms=2000";
  // A folder of this test's own: a server the runner started outlives it.
  const std::string own = ToolTesting::Utf8(dir_.Path().filename()) + "/";
  const std::string farm = team->Team().right + own + ca + "|token-file=" + ToolTesting::Utf8(writeToken);
  const std::string workstation = team->Team().right + own + ca;
  std::string basic = team->Team().basic + own;
  basic.insert(7, std::string(RemoteServer::kBasicUser) + ":s3cret%40p%25ss@");
  std::string wrongBasic = team->Team().basic + own;
  wrongBasic.insert(7, std::string(RemoteServer::kBasicUser) + ":s3cret-guess@");
  const fs::path third = dir_.Path() / "third";
  const fs::path profile = dir_.Path() / "profile.log";
  Testing::ScopedVariable profiling("NORVANEEFFECTCACHEPROFILE", ToolTesting::Utf8(profile).c_str());
  ToolTesting::MakeCache(first_, 5, 2500);
  fs::create_directories(second_);
  std::string everything;
  const auto run = [&everything](const std::vector<std::string>& words, int status) {
    const ToolTesting::Result result = ToolTesting::Run(words);
    EXPECT_EQ(result.status, status) << words[1] << " " << words.back() << "\n" << result.out << result.err;
    everything += result.out + result.err;
    return result;
  };
  EXPECT_TRUE(ToolTesting::Contains(run({"effects", "push", ToolTesting::Utf8(first_), farm}, ExitStatus::kOk).out,
                                    "pushed 5 effects"));
  {
    Testing::ScopedVariable token("TOVREL_EFFECT_CACHE_REMOTE_TOKEN", RemoteServer::kReadToken);
    EXPECT_TRUE(ToolTesting::Contains(
        run({"effects", "pull", ToolTesting::Utf8(second_), workstation, "--all"}, ExitStatus::kOk).out,
        "pulled 5 effects"));
    EXPECT_EQ(Names(second_), Names(first_));
    // A workstation's host caches what it compiles; its PUTs are refused (403).
    run({"demo", ToolTesting::Utf8(third), "--effects", "3", "--work", "0", "--remote", workstation}, ExitStatus::kOk);
    run({"effects", "stats", ToolTesting::Utf8(third)}, ExitStatus::kOk);
    const auto json = run({"effects", "stats", ToolTesting::Utf8(third), "--json"}, ExitStatus::kOk);
    EXPECT_GT(nlohmann::json::parse(json.out).at("remote").at("errors").get<int>(), 0) << json.out;
    const auto refused = run({"effects", "push", ToolTesting::Utf8(first_), workstation}, ExitStatus::kFailed);
    EXPECT_TRUE(ToolTesting::Contains(refused.err, ": HTTP 403")) << refused.err;
  }
  run({"effects", "push", ToolTesting::Utf8(first_), basic}, ExitStatus::kOk);
  run({"effects", "pull", ToolTesting::Utf8(second_), basic, "fx/1"}, ExitStatus::kOk);
  const auto guessed = run({"effects", "push", ToolTesting::Utf8(first_), wrongBasic}, ExitStatus::kFailed);
  EXPECT_TRUE(ToolTesting::Contains(guessed.err, ": HTTP 401")) << guessed.err;
  const auto noFile = run({"effects", "push", ToolTesting::Utf8(first_), workstation + "|token-file=/nowhere/token"},
                          ExitStatus::kUsage);
  EXPECT_TRUE(ToolTesting::Contains(noFile.err, "the token file /nowhere/token cannot be read")) << noFile.err;
  // What the runs printed, and every file they left (the caches, their
  // notes of the last error, the profile log).
  ASSERT_TRUE(fs::exists(profile));
  for (const fs::path& folder : {first_, second_, third, dir_.Path()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path() == writeToken) continue;  // the token's own file
      const std::vector<std::uint8_t> bytes = ToolTesting::ReadFile(entry.path());
      everything += "\n" + entry.path().filename().string() + ": " + std::string(bytes.begin(), bytes.end());
    }
  }
  EXPECT_TRUE(ToolTesting::Contains(everything, "norvaneFxoCache.remote-error: TVRE"));
  for (const std::string& secret : {std::string(RemoteServer::kReadToken), std::string(RemoteServer::kWriteToken),
                                    std::string("s3cret"), std::string("Basic "), std::string("Bearer ")}) {
    EXPECT_FALSE(ToolTesting::Contains(everything, secret)) << secret;
  }
}

// The demo as two workstations: the second's first run is served by what
// the first cached in the team tier.
TEST_F(RemoteCommandsTest, TheDemosSecondWorkstationIsWarmOnItsFirstRun) {
  const auto one = ToolTesting::Run({"demo", ToolTesting::Utf8(first_), "--effects", "25", "--work", "100",
                                     "--remote", store_});
  ASSERT_EQ(one.status, ExitStatus::kOk) << one.err;
  EXPECT_TRUE(ToolTesting::Contains(one.out, "run 1 (cold): 0 hits, 25 misses")) << one.out;
  const auto two = ToolTesting::Run({"demo", ToolTesting::Utf8(second_), "--effects", "25", "--work", "100",
                                     "--remote", store_});
  ASSERT_EQ(two.status, ExitStatus::kOk) << two.err;
  EXPECT_TRUE(ToolTesting::Contains(two.out, "run 1 (warm): 25 hits, 0 misses")) << two.out;
  EXPECT_TRUE(ToolTesting::Contains(two.out, "team tier:  25 of the hits came from ")) << two.out;
  EXPECT_EQ(Names(second_).size(), 25u);
  // The second workstation's file counts what the store did for it.
  const auto stats = ToolTesting::Run({"effects", "stats", ToolTesting::Utf8(second_)});
  EXPECT_TRUE(ToolTesting::Contains(stats.out, "remote       25 fetched, 0 not there, 0 errors; ")) << stats.out;
  const nlohmann::json json =
      nlohmann::json::parse(ToolTesting::Run({"effects", "stats", ToolTesting::Utf8(second_), "--json"}).out);
  EXPECT_EQ(json.at("remote").at("hits"), 25);
  EXPECT_EQ(json.at("remote").at("errors"), 0);
  EXPECT_GT(json.at("remote").at("fetchedBytes").get<std::uint64_t>(), 0u);
  const nlohmann::json first =
      nlohmann::json::parse(ToolTesting::Run({"effects", "stats", ToolTesting::Utf8(first_), "--json"}).out);
  // The first asked the empty store for every effect; what it sent after
  // its last save is counted too (in the counts file beside its cache
  // file, which stats adds).
  EXPECT_EQ(first.at("remote").at("misses"), 25);
  EXPECT_EQ(first.at("remote").at("hits"), 0);
  EXPECT_GT(first.at("remote").at("sentBytes").get<std::uint64_t>(), 0u);
  server_->Stop();
  const auto three = ToolTesting::Run({"demo", ToolTesting::Utf8(second_), "--effects", "25", "--work", "100",
                                       "--remote", store_});
  ASSERT_EQ(three.status, ExitStatus::kOk) << three.err;
  EXPECT_TRUE(ToolTesting::Contains(three.out, "run 2 (warm): 25 hits, 0 misses")) << three.out;
  EXPECT_TRUE(ToolTesting::Contains(three.out, "team tier:  0 of the hits came from ")) << three.out;
  EXPECT_EQ(ToolTesting::Run({"demo", ToolTesting::Utf8(second_), "--remote", "nonsense"}).status,
            ExitStatus::kUsage);
}

}  // namespace
}  // namespace Tool
}  // namespace Tovrel
