#include "driver/core/confirm/file_transfer.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/confirm/tests/confirm_fixture.h"

namespace zor::driver::core::confirm {
namespace {

using testing::ConfirmFixture;
using testing::manifest_denying;
using testing::refusal_of;
using testing::RefusalText;

constexpr std::string_view kInvalid = "protected_resource_scope_invalid";

class FileTransferDescriptionTest : public ::testing::Test {
 protected:
  FileTransferOutcome describe(std::string_view tool, Json& arguments) {
    return describe_file_transfer_resource(*fixture.desktop, fixture.environment, tool, arguments, fixture.recording);
  }
  // The description's resource and prompt, after checking it succeeded.
  FileTransferDescription described(std::string_view tool, Json& arguments) {
    auto outcome = describe(tool, arguments);
    if (!outcome) {
      ADD_FAILURE() << "refused: " << refusal_of(outcome.error());
      return {};
    }
    if (!outcome->has_value()) {
      ADD_FAILURE() << "nothing to confirm";
      return {};
    }
    return **outcome;
  }
  // Checks the refusal and that the arguments did not change.
  void expect_refused(std::string_view tool, Json arguments, std::string_view message) {
    SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
    const Json before = arguments;
    auto outcome = describe(tool, arguments);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(refusal_of(outcome.error()), (RefusalText{std::string(kInvalid), std::string(message)}));
    EXPECT_EQ(arguments.dump(), before.dump());
  }

  ConfirmFixture fixture;
};

TEST_F(FileTransferDescriptionTest, RefusalsChangeNoArgument) {
  expect_refused("start_recording", {{"output_dir", ""}, {"record_video", true}},
                 "missing exact path field `output_dir`");
  expect_refused("get_desktop_state", {{"screenshot_out_file", "C:\\Out\\shot.png\\x\\s.png"}},
                 "the output path's deepest existing ancestor is not a directory");
  // clipboard_write: an empty image_path decides (and refuses), a missing
  // file_path refuses when image_path is not a string.
  expect_refused("clipboard_write", {{"image_path", ""}, {"file_path", "C:\\Files\\b.txt"}},
                 "missing exact path field `image_path`");
  expect_refused("clipboard_write", Json::object(), "missing exact path field `file_path`");
  expect_refused("clipboard_write", {{"image_path", 3}}, "missing exact path field `file_path`");
  expect_refused("clipboard_write", {{"file_path", "C:\\Files\\link.txt"}},
                 "clipboard paths must name regular files directly, not links or directories");
  // Uploads: 1 to 32 paths, each a regular file named directly.
  Json many = Json::array();
  for (int i = 0; i < 33; ++i) many.push_back("C:\\Files\\b.txt");
  expect_refused("browser_set_input_files", {{"files", Json::array()}}, "files must contain between 1 and 32 paths");
  expect_refused("browser_set_input_files", {{"files", many}}, "files must contain between 1 and 32 paths");
  expect_refused("browser_set_input_files", {{"tab_id", "t"}}, "files must contain between 1 and 32 paths");
  expect_refused("browser_set_input_files", {{"files", {"C:\\Files\\a.png", "C:\\Files\\link.txt"}}},
                 "upload paths must name regular files directly, not links or directories");
  // Exact folders.
  expect_refused("browser_download", {{"destination_root", "C:\\Missing"}}, "the exact directory does not exist");
  expect_refused("browser_download", {{"destination_root", "C:\\Work\\Self\\me"}},
                 "the exact path must name a directory directly, not a link or file");
  // Installers need confirm true; tools without a row are not described.
  constexpr std::string_view kNoScope = "the file-transfer operation has no reviewed exact scope";
  expect_refused("install_ffmpeg", Json::object(), kNoScope);
  expect_refused("install_ffmpeg", {{"confirm", false}}, kNoScope);
  expect_refused("install_extension", {{"confirm", "true"}}, kNoScope);
  expect_refused("click", {{"output_dir", "C:\\Out"}}, kNoScope);
  expect_refused("Start_Recording", {{"output_dir", "C:\\Out"}}, kNoScope);
}

TEST_F(FileTransferDescriptionTest, OutputPathsAreRewrittenInPlace) {
  // A file that does not exist yet under an existing parent: described by
  // its future canonical path, written back where the key stood.
  Json arguments = {{"session", "s"}, {"screenshot_out_file", "c:\\out\\New.png"}};
  EXPECT_EQ(described("get_window_state", arguments).resource["canonical_output_path"], "\\\\?\\C:\\Out\\New.png");
  EXPECT_EQ(compact(arguments), R"({"session":"s","screenshot_out_file":"\\\\?\\C:\\Out\\New.png"})");

  struct Case {
    Json arguments;
    std::string pid;
    std::string window_id;
  };
  const Case cases[] = {
      {{{"screenshot_out_file", "C:\\Out\\shot.png"}}, "null", "null"},
      {{{"screenshot_out_file", "C:\\Out\\shot.png"}, {"pid", -5}, {"window_id", -1}}, "-5", "null"},
      {{{"screenshot_out_file", "C:\\Out\\shot.png"}, {"pid", 12.0}, {"window_id", 7}}, "null", "7"},
      {{{"screenshot_out_file", "C:\\Out\\shot.png"}, {"pid", 18446744073709551615u}, {"window_id", "7"}},
       "null",
       "null"},
  };
  for (const Case& c : cases) {
    Json arguments_copy = c.arguments;
    const FileTransferDescription shot = described("get_desktop_state", arguments_copy);
    EXPECT_EQ(compact(shot.resource), R"({"kind":"screenshot_output","tool":"get_desktop_state","pid":)" + c.pid +
                                          R"(,"window_id":)" + c.window_id +
                                          R"(,"direction":"driver_to_local","canonical_output_path":)"
                                          R"("\\\\?\\C:\\Out\\shot.png"})");
    EXPECT_EQ(shot.prompt, "Allow Zor to write this screenshot to the exact local path");
  }
}

TEST_F(FileTransferDescriptionTest, FoldersFilesAndInstallers) {
  Json download = {{"target_id", 4}, {"destination_root", "C:/work/plain/"}, {"tab_id", "t1"}};
  const FileTransferDescription d = described("browser_download", download);
  EXPECT_EQ(compact(d.resource), R"({"kind":"browser_download","target_id":null,"tab_id":"t1","ref":null,)"
                                 R"("direction":"browser_to_local","canonical_destination_root":)"
                                 R"("\\\\?\\C:\\Work\\Plain"})");
  EXPECT_EQ(compact(download), R"({"target_id":4,"destination_root":"\\\\?\\C:\\Work\\Plain","tab_id":"t1"})");

  // "~/" is expanded from HOME and the tool then runs on the canonical path.
  Json home_folder = {{"destination_root", "~/traj"}};
  const FileTransferDescription r = described("browser_download", home_folder);
  EXPECT_EQ(home_folder["destination_root"], "\\\\?\\C:\\Users\\Ana\\traj");
  EXPECT_EQ(r.resource["canonical_destination_root"], "\\\\?\\C:\\Users\\Ana\\traj");

  // The same file twice stays twice.
  Json upload = {{"files", {"c:\\files\\B.TXT", "C:\\Files\\b.txt"}}, {"ref", "e1"}};
  const FileTransferDescription u = described("browser_set_input_files", upload);
  const Json twice = {"\\\\?\\C:\\Files\\b.txt", "\\\\?\\C:\\Files\\b.txt"};
  EXPECT_EQ(upload["files"], twice);
  EXPECT_EQ(compact(u.resource), R"({"kind":"browser_upload","target_id":null,"tab_id":null,"ref":"e1",)"
                                 R"("direction":"local_to_browser","canonical_paths":)" +
                                     compact(twice) + "}");
  EXPECT_EQ(u.prompt, "Allow Zor to upload 2 exact local file(s) to this browser tab");

  struct ClipboardCase {
    Json arguments;
    std::string key;
    std::string content_kind;
  };
  const ClipboardCase clipboard[] = {
      {{{"image_path", "C:\\Files\\a.png"}, {"file_path", "C:\\Files\\b.txt"}}, "image_path", "image"},
      {{{"image_path", 5}, {"file_path", "C:\\Files\\b.txt"}}, "file_path", "file_url"},
  };
  for (const ClipboardCase& c : clipboard) {
    Json arguments = c.arguments;
    const FileTransferDescription written = described("clipboard_write", arguments);
    EXPECT_EQ(written.resource["content_kind"], c.content_kind);
    EXPECT_EQ(written.resource["canonical_source_path"], arguments[c.key]);
    EXPECT_EQ(written.prompt, "Allow Zor to read this exact local " + c.content_kind + " into the clipboard");
  }

  Json ffmpeg = {{"confirm", true}};
  EXPECT_EQ(compact(described("install_ffmpeg", ffmpeg).resource),
            R"({"kind":"dependency_install","dependency":"ffmpeg","direction":"network_to_system"})");
  Json extension = {{"confirm", true}};
  EXPECT_EQ(described("install_extension", extension).prompt,
            "Allow Zor to install the reviewed perception extension into the Driver home");
}

TEST_F(FileTransferDescriptionTest, SettlingRewritesOnlyThePathArguments) {
  // A recording is active, so a settlement that described it would show.
  fixture.recording.active = recording::RecordingStateSnapshot{.enabled = true, .output_dir = "C:\\Out\\rec"};
  struct Case {
    const char* tool;
    Json given;
    const char* settled;  // the arguments afterwards, compact
  };
  const Case cases[] = {
      {"get_window_state", {{"pid", 3}, {"screenshot_out_file", "C:\\Work\\Two\\to_a\\deep\\s.png"}},
       R"({"pid":3,"screenshot_out_file":"\\\\?\\C:\\Elsewhere\\A\\deep\\s.png"})"},
      {"get_desktop_state", {{"screenshot_out_file", "C:\\Work\\Two\\nested\\again_a\\s.png"}},
       R"({"screenshot_out_file":"\\\\?\\C:\\Elsewhere\\A\\s.png"})"},
      {"browser_download", {{"destination_root", "C:\\Work\\Two\\..\\Plain"}, {"tab_id", "t"}},
       R"({"destination_root":"\\\\?\\C:\\Work\\Plain","tab_id":"t"})"},
      {"browser_download", {{"destination_root", "~/traj"}}, R"({"destination_root":"\\\\?\\C:\\Users\\Ana\\traj"})"},
      {"clipboard_write", {{"image_path", "c:\\FILES\\A.png"}, {"file_path", "C:\\Files\\link.txt"}},
       R"({"image_path":"\\\\?\\C:\\Files\\a.png","file_path":"C:\\Files\\link.txt"})"},
      {"clipboard_write", {{"file_path", "C:\\Work\\FileLink\\..\\..\\Files\\b.txt"}},
       R"({"file_path":"\\\\?\\C:\\Files\\b.txt"})"},
      {"browser_set_input_files", {{"files", {"c:\\files\\B.TXT", "C:\\Files\\a.png"}}, {"ref", "e1"}},
       R"({"files":["\\\\?\\C:\\Files\\b.txt","\\\\?\\C:\\Files\\a.png"],"ref":"e1"})"},
      // Nothing to settle.
      {"stop_recording", {{"session", "s"}}, R"({"session":"s"})"},
      {"install_ffmpeg", {{"confirm", true}}, R"({"confirm":true})"},
      {"click", {{"output_dir", "C:\\Out"}}, R"({"output_dir":"C:\\Out"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.given.dump());
    Json arguments = c.given;
    const auto settled = settle_file_transfer_paths(*fixture.desktop, fixture.environment, c.tool, arguments);
    EXPECT_TRUE(settled.has_value()) << refusal_of(settled.error());
    EXPECT_EQ(compact(arguments), c.settled);
  }

  // A refusal leaves every argument as given, the uploads' first path too.
  struct Refused {
    const char* tool;
    Json given;
    const char* message;
  };
  const Refused refused[] = {
      {"clipboard_write", {{"file_path", "C:\\Files\\link.txt"}},
       "clipboard paths must name regular files directly, not links or directories"},
      {"browser_set_input_files", {{"files", {"C:\\Files\\a.png", "C:\\Work\\Two\\to_b"}}},
       "upload paths must name regular files directly, not links or directories"},
      {"browser_download", {{"destination_root", "C:\\Work\\Two\\to_a"}},
       "the exact path must name a directory directly, not a link or file"},
      {"get_desktop_state", {{"screenshot_out_file", "C:\\Work\\Dangling\\gone\\x"}},
       "the output path contains a broken symbolic link"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.tool);
    Json arguments = c.given;
    const auto settled = settle_file_transfer_paths(*fixture.desktop, fixture.environment, c.tool, arguments);
    ASSERT_FALSE(settled.has_value());
    EXPECT_EQ(refusal_of(settled.error()), (RefusalText{std::string(kInvalid), c.message}));
    EXPECT_EQ(arguments.dump(), c.given.dump());
  }
}

TEST_F(FileTransferDescriptionTest, SettledPathsAreDescribedWithoutResolvingThemAgain) {
  // Paths the volume does not have are described as settled: any check on
  // the volume would refuse them.
  Json image = {{"image_path", "\\\\?\\C:\\Gone\\a.png"}};
  auto outcome = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "clipboard_write", image,
                                                 fixture.recording, PathArguments::settled);
  ASSERT_TRUE(outcome.has_value() && outcome->has_value()) << refusal_of(outcome.error());
  EXPECT_EQ(compact((*outcome)->resource), R"({"kind":"clipboard_local_file","content_kind":"image",)"
                                           R"("direction":"local_to_clipboard",)"
                                           R"("canonical_source_path":"\\\\?\\C:\\Gone\\a.png"})");
  EXPECT_EQ(compact(image), R"({"image_path":"\\\\?\\C:\\Gone\\a.png"})");

  Json folder = {{"dir", "\\\\?\\C:\\Gone"}};
  outcome = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "replay_trajectory", folder,
                                            fixture.recording, PathArguments::settled);
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  EXPECT_EQ((*outcome)->resource["canonical_source_directory"], "\\\\?\\C:\\Gone");

  // Settled uploads keep their shape: 1 to 32 texts.
  const auto uploads = [&](Json files) {
    Json arguments = {{"files", std::move(files)}};
    return describe_file_transfer_resource(*fixture.desktop, fixture.environment, "browser_set_input_files",
                                           arguments, fixture.recording, PathArguments::settled);
  };
  Json thirty_two = Json::array();
  for (int i = 0; i < 32; ++i) thirty_two.push_back("\\\\?\\C:\\Gone\\f");
  auto at_limit = uploads(thirty_two);
  ASSERT_TRUE(at_limit.has_value() && at_limit->has_value());
  EXPECT_EQ((*at_limit)->prompt, "Allow Zor to upload 32 exact local file(s) to this browser tab");
  thirty_two.push_back("\\\\?\\C:\\Gone\\f");
  auto past_limit = uploads(thirty_two);
  ASSERT_FALSE(past_limit.has_value());
  EXPECT_EQ(refusal_of(past_limit.error()),
            (RefusalText{std::string(kInvalid), "files must contain between 1 and 32 paths"}));
  auto not_text = uploads(Json{"\\\\?\\C:\\Gone\\f", 7});
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(refusal_of(not_text.error()), (RefusalText{std::string(kInvalid), "every upload path must be a string"}));

  // A settled argument that is missing is still refused by its field check.
  Json empty = {{"output_dir", ""}};
  auto missing = describe_file_transfer_resource(*fixture.desktop, fixture.environment, "start_recording", empty,
                                                 fixture.recording, PathArguments::settled);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(refusal_of(missing.error()), (RefusalText{std::string(kInvalid), "missing exact path field `output_dir`"}));
  EXPECT_EQ(fixture.desktop->open_handles(), 0u);
}

class FileTransferConfirmationTest : public ::testing::Test {
 protected:
  std::expected<void, contract::ToolResult> confirm(std::string_view tool, Json& arguments,
                                                    const authz::SessionAuthorizationContext& context,
                                                    std::stop_token stop = {}) {
    return confirm_protected_resources(fixture.services(), tool, arguments, context, ConfirmFixture::binding("s1"),
                                       consent::ConsentWait{stop, std::nullopt});
  }
  // The consent question the confirmation would ask.
  consent::OperatorConsentCall question(std::string_view tool, Json& arguments,
                                        const authz::CapabilityManifest* manifest) {
    auto call = file_transfer_consent_call(fixture.services(), tool, arguments, manifest, {});
    if (!call || !call->has_value()) {
      ADD_FAILURE() << "no consent question";
      return {};
    }
    return **call;
  }

  ConfirmFixture fixture;
};

TEST_F(FileTransferConfirmationTest, ModesWithoutAManifest) {
  authz::SessionAuthorizationContext context;
  // Unrestricted: nothing described, nothing rewritten, nobody asked.
  context.permission_mode = authz::PermissionMode::unrestricted;
  Json relative = {{"destination_root", "downloads"}};
  EXPECT_TRUE(confirm("browser_download", relative, context).has_value());
  EXPECT_EQ(compact(relative), R"({"destination_root":"downloads"})");

  // Standard: described and rewritten, allowed without a prompt.
  context.permission_mode = authz::PermissionMode::standard;
  Json download = {{"destination_root", "C:\\Work\\Plain"}};
  EXPECT_TRUE(confirm("browser_download", download, context).has_value());
  EXPECT_EQ(download["destination_root"], "\\\\?\\C:\\Work\\Plain");
  EXPECT_EQ(fixture.provider->calls(), 0u);

  // Bounded without a manifest is refused by the consent decision, after
  // the rewrite.
  context.permission_mode = authz::PermissionMode::bounded;
  Json again = {{"destination_root", "C:\\Work\\Two"}};
  auto refused = confirm("browser_download", again, context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refusal_of(refused.error()),
            (RefusalText{"bounded_resource_outside_manifest",
                         "protected resource is outside the capability manifest: bounded mode has no approved "
                         "capability manifest"}));
  EXPECT_EQ(again["destination_root"], "\\\\?\\C:\\Work\\Two");

  // A description refusal ends the step.
  context.permission_mode = authz::PermissionMode::standard;
  Json missing = Json::object();
  auto invalid = confirm("start_recording", missing, context);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(refusal_of(invalid.error()).message, "missing exact path field `output_dir`");
}

TEST_F(FileTransferConfirmationTest, LinkTargetsOnlyUnderADenyList) {
  // No deny list: no walk, no link key.
  const auto open = manifest_denying({});
  Json two = {{"destination_root", "C:\\Work\\Two"}};
  const consent::OperatorConsentCall plain = question("browser_download", two, open.get());
  EXPECT_EQ(find_member(&plain.subject, "canonical_link_targets"), nullptr);
  EXPECT_EQ(plain.human_summary,
            "Allow Zor to download one file from this browser tab to the exact destination directory using "
            "browser_download");
  EXPECT_EQ(plain.adapter_id, "file_transfer_and_output");
  EXPECT_EQ(plain.risk_class, authz::RiskClass::r3);
  EXPECT_EQ(plain.idle_lifetime, (authz::SecondsNanos{1800, 0}));
  EXPECT_EQ(plain.absolute_lifetime, (authz::SecondsNanos{28800, 0}));

  const auto denying = manifest_denying({"\\\\?\\C:\\Secret"});
  Json no_links = {{"destination_root", "C:\\Work\\Plain"}};
  const consent::OperatorConsentCall empty = question("browser_download", no_links, denying.get());
  EXPECT_EQ(compact(empty.subject), R"({"kind":"browser_download","target_id":null,"tab_id":null,"ref":null,)"
                                    R"("direction":"browser_to_local",)"
                                    R"("canonical_destination_root":"\\\\?\\C:\\Work\\Plain",)"
                                    R"("canonical_link_targets":[]})");

  Json with_links = {{"destination_root", "C:\\Work\\Two"}};
  const consent::OperatorConsentCall linked = question("browser_download", with_links, denying.get());
  EXPECT_EQ(linked.subject["canonical_link_targets"], (Json{"\\\\?\\C:\\Elsewhere\\A", "\\\\?\\C:\\Elsewhere\\B"}));

  // A resource the manifest refuses is not walked (the dangling link would
  // refuse otherwise); consent refuses it later.
  const auto narrow = manifest_denying({"\\\\?\\C:\\Secret"});
  narrow->file_read.directories = {{u"\\\\?\\C:\\Out", true}};
  narrow->file_write.directories = {{u"\\\\?\\C:\\Out", true}};
  Json dangling = {{"destination_root", "C:\\Work\\Dangling"}};
  const consent::OperatorConsentCall outside = question("browser_download", dangling, narrow.get());
  EXPECT_EQ(find_member(&outside.subject, "canonical_link_targets"), nullptr);

  Json upload = {{"files", {"C:\\Files\\a.png", "C:\\Files\\b.txt"}}};
  EXPECT_EQ(question("browser_set_input_files", upload, denying.get()).human_summary,
            "Allow Zor to upload 2 exact local file(s) to this browser tab using browser_set_input_files");
}

TEST_F(FileTransferConfirmationTest, DeniedLinkTargetIsRefusedByConsent) {
  authz::SessionAuthorizationContext context;
  context.permission_mode = authz::PermissionMode::standard;
  context.manifest = manifest_denying({"\\\\?\\C:\\secret"});
  Json arguments = {{"destination_root", "C:\\Work\\Denied"}};
  auto refused = confirm("browser_download", arguments, context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refusal_of(refused.error()),
            (RefusalText{"bounded_resource_outside_manifest",
                         "protected resource is outside the capability manifest: the path '\\\\?\\C:\\Secret' is "
                         "denied by the capability manifest files.deny"}));

  // Without the denied link the same manifest admits the folder.
  Json fine = {{"destination_root", "C:\\Work\\Plain"}};
  EXPECT_TRUE(confirm("browser_download", fine, context).has_value());
  EXPECT_EQ(fixture.provider->calls(), 0u);
}

TEST_F(FileTransferConfirmationTest, AStopDuringTheWalkCancelsAndKeepsTheRewrite) {
  authz::SessionAuthorizationContext context;
  context.permission_mode = authz::PermissionMode::standard;
  context.manifest = manifest_denying({"\\\\?\\C:\\Secret"});
  std::stop_source stop;
  stop.request_stop();
  Json arguments = {{"destination_root", "c:\\work\\two"}};
  auto canceled = confirm("browser_download", arguments, context, stop.get_token());
  ASSERT_FALSE(canceled.has_value());
  EXPECT_EQ(refusal_of(canceled.error()), (RefusalText{"authorization_canceled", "confirmation was canceled"}));
  EXPECT_EQ(arguments["destination_root"], "\\\\?\\C:\\Work\\Two");
  EXPECT_EQ(fixture.desktop->open_handles(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::confirm
