// A recording's folder and a replay's trajectory are kept on this host, so
// the confirmation settles, describes and walks them on this host's file
// system; the other tools' paths stay on the desktop's volume.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "driver/core/confirm/file_transfer.h"
#include "driver/core/confirm/tests/confirm_fixture.h"
#include "driver/core/confirm/tests/host_platform.h"
#include "platform/text.h"

namespace zor::driver::core::confirm {
namespace {

namespace fs = std::filesystem;
using testing::ConfirmFixture;
using testing::manifest_denying;
using testing::refusal_of;
using testing::RefusalText;


class HostRecordingPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zor-rec-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    made_ = pattern;
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/existing/sub");
    fs::create_directories(root_ + "/home");
    std::ofstream(root_ + "/file") << "x";
    fs::create_directory_symlink(root_ + "/existing", root_ + "/link");
    fs::create_directory_symlink(root_ + "/gone", root_ + "/dangling");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(made_, ignored);
  }

  ConfirmFixture fixture;
  fs::path made_;
  std::string root_;  // canonical
};

TEST_F(HostRecordingPathsTest, RecordingPathsAreSettledOnThisHost) {
  struct Case {
    const char* tool;
    const char* key;
    std::string given;
    std::optional<std::string> home;  // HOME, or unset
    std::string settled;              // the canonical path, or empty for a refusal
    std::string refusal;
  };
  const std::string r = root_;
  const std::string home = r + "/home";
  const Case cases[] = {
      {"start_recording", "output_dir", r + "/existing", home, r + "/existing", ""},
      {"start_recording", "output_dir", r + "//existing/", home, r + "/existing", ""},
      {"start_recording", "output_dir", r + "/existing/new/deeper", home, r + "/existing/new/deeper", ""},
      {"start_recording", "output_dir", r + "/link/new", home, r + "/existing/new", ""},
      {"start_recording", "output_dir", "~/rec", home, r + "/home/rec", ""},
      {"start_recording", "output_dir", "~/rec", std::nullopt, "", "the home directory is unavailable"},
      {"start_recording", "output_dir", "zor-rec-relative-missing/out", home,
       testing::coreutils_realpath("zor-rec-relative-missing/out", true), ""},
      {"start_recording", "output_dir", r + "/file/x", home, "", "an ancestor of the output path is not a directory"},
      {"start_recording", "output_dir", r + "/dangling/x", home, "",
       "the output path contains a broken symbolic link"},
      {"start_recording", "output_dir", r + "/existing/missing/../x", home, "",
       "the output path contains an unsafe component"},
      {"replay_trajectory", "dir", r + "/existing", home, r + "/existing", ""},
      {"replay_trajectory", "dir", r + "/link/sub", home, r + "/existing/sub", ""},
      {"replay_trajectory", "dir", "~", home, r + "/home", ""},
      {"replay_trajectory", "dir", "~/x", std::nullopt, "", "the home directory is unavailable"},
      {"replay_trajectory", "dir", r + "/missing", home, "", "the exact directory does not exist"},
      {"replay_trajectory", "dir", r + "/link", home, "",
       "the exact path must name a directory directly, not a link or file"},
      {"replay_trajectory", "dir", r + "/file", home, "",
       "the exact path must name a directory directly, not a link or file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.given + (c.home ? "" : " (HOME unset)"));
    home::MapEnvironment environment;
    if (c.home) environment = home::MapEnvironment{{"HOME", *c.home}};
    Json arguments = {{"session", "s"}, {c.key, c.given}};
    const Json before = arguments;
    const auto settled = settle_file_transfer_paths(*fixture.desktop, environment, c.tool, arguments);
    if (c.refusal.empty()) {
      ASSERT_TRUE(settled.has_value()) << refusal_of(settled.error());
      EXPECT_EQ(arguments[c.key], c.settled);
      EXPECT_EQ(arguments["session"], "s");
    } else {
      ASSERT_FALSE(settled.has_value());
      EXPECT_EQ(refusal_of(settled.error()), (RefusalText{"protected_resource_scope_invalid", c.refusal}));
      EXPECT_EQ(arguments.dump(), before.dump());
    }
  }
  // Nothing was made on the host, nothing opened on the desktop's volume.
  EXPECT_FALSE(fs::exists(r + "/existing/new"));
  EXPECT_EQ(fixture.desktop->open_handles(), 0u);
}

TEST_F(HostRecordingPathsTest, DescriptionsNameTheHostFolders) {
  Json start = {{"output_dir", root_ + "/link/rec"}, {"record_video", true}};
  auto described = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "start_recording", start,
                                                   fixture.recording);
  ASSERT_TRUE(described.has_value() && described->has_value()) << refusal_of(described.error());
  EXPECT_EQ(compact((*described)->resource), R"({"kind":"recording_output","direction":"driver_to_local",)"
                                             R"("canonical_output_directory":")" +
                                                 root_ + R"(/existing/rec","record_video":true})");
  EXPECT_EQ((*described)->prompt, "Allow Zor to write trajectory evidence to the exact local directory");
  EXPECT_EQ(start["output_dir"], root_ + "/existing/rec");

  Json replay = {{"dir", root_ + "/existing"}};
  described = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "replay_trajectory", replay,
                                              fixture.recording);
  ASSERT_TRUE(described.has_value() && described->has_value()) << refusal_of(described.error());
  EXPECT_EQ((*described)->resource["canonical_source_directory"], root_ + "/existing");

  // stop_recording: nothing while idle, then the active folder as it
  // resolves on this host.
  Json stop = {{"session", "s"}};
  auto idle = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "stop_recording", stop,
                                              fixture.recording);
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
  fixture.recording.active = recording::RecordingStateSnapshot{.enabled = true, .output_dir = root_ + "/link/rec"};
  auto finalize = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "stop_recording", stop,
                                                  fixture.recording);
  ASSERT_TRUE(finalize.has_value() && finalize->has_value()) << refusal_of(finalize.error());
  EXPECT_EQ(compact((*finalize)->resource), R"({"kind":"recording_finalize","direction":"driver_to_local",)"
                                            R"("canonical_output_directory":")" +
                                                root_ + R"(/existing/rec"})");
  EXPECT_EQ(compact(stop), R"({"session":"s"})");
}

TEST_F(HostRecordingPathsTest, LinksInsideAHostFolderAreWalkedOnThisHost) {
  fs::create_directories(root_ + "/secret");
  fs::create_directories(root_ + "/traj");
  fs::create_directory_symlink(root_ + "/existing", root_ + "/traj/to_existing");
  auto manifest = manifest_denying({root_ + "/secret"});
  manifest->file_read.directories.push_back({platform::utf8_to_utf16(root_), true});
  manifest->file_write.directories.push_back({platform::utf8_to_utf16(root_), true});

  Json replay = {{"dir", root_ + "/traj"}};
  auto call = file_transfer_consent_call(fixture.services(), "replay_trajectory", replay, manifest.get(), {});
  ASSERT_TRUE(call.has_value() && call->has_value()) << refusal_of(call.error());
  EXPECT_EQ((*call)->subject["canonical_link_targets"], (Json{root_ + "/existing"}));
  EXPECT_EQ((*call)->human_summary,
            "Allow Zor to read and replay actions from the exact trajectory directory using replay_trajectory");

  // A link into the denied folder is the answer alone.
  fs::create_directory_symlink(root_ + "/secret", root_ + "/traj/to_secret");
  Json again = {{"dir", root_ + "/traj"}};
  call = file_transfer_consent_call(fixture.services(), "replay_trajectory", again, manifest.get(), {});
  ASSERT_TRUE(call.has_value() && call->has_value()) << refusal_of(call.error());
  EXPECT_EQ((*call)->subject["canonical_link_targets"], (Json{root_ + "/secret"}));

  // A dangling link inside a recording's existing folder refuses.
  fs::create_directory_symlink(root_ + "/nowhere", root_ + "/existing/broken");
  Json start = {{"output_dir", root_ + "/existing"}};
  call = file_transfer_consent_call(fixture.services(), "start_recording", start, manifest.get(), {});
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(refusal_of(call.error()), (RefusalText{"protected_resource_scope_invalid",
                                                   "the exact directory contains a broken symbolic link"}));

  // Finalising a recording builds no list.
  fixture.recording.active = recording::RecordingStateSnapshot{.enabled = true, .output_dir = root_ + "/existing"};
  Json stop = Json::object();
  call = file_transfer_consent_call(fixture.services(), "stop_recording", stop, manifest.get(), {});
  ASSERT_TRUE(call.has_value() && call->has_value()) << refusal_of(call.error());
  EXPECT_EQ(find_member(&(*call)->subject, "canonical_link_targets"), nullptr);
  EXPECT_EQ((*call)->human_summary,
            "Allow Zor to finalize the active recording in its exact local directory using stop_recording");
}

}  // namespace
}  // namespace zor::driver::core::confirm
