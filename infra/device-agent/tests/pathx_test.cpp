// The agent's path model over a fake computer: lexical forms, joining,
// "~", link resolution (relative targets, "..", cycles, long chains) and the
// home-folder confinement; one case over this host's own file system.
#include "infra/device-agent/shared/pathx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "infra/device-agent/tests/fake_path_host.h"

namespace zor::infra::device_agent::shared {
namespace {

using testing_support::FakePathHost;

TEST(AgentPaths, LexicalForms) {
  const std::pair<const char*, const char*> normalised[] = {
      {"C:/a/./b/../c", "C:/a/c"}, {"../x/../../y", "../../y"}, {"/../a", "/a"}, {"C:a/..", "C:"},
      {"\\\\?\\C:\\Users\\", "C:/Users"}, {"", "."}, {"a/..", "."}, {"//srv/share/x/../y", "//srv/share/y"},
      {"///a//b/", "/a/b"}, {"C:/..", "C:/"},
  };
  for (const auto& [in, out] : normalised) {
    EXPECT_EQ(pathx_normalize(in), out) << in;
  }
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(pathx_split_prefix("//server"), Split("//server//", ""));
  EXPECT_EQ(pathx_split_prefix("//"), Split("////", ""));
  EXPECT_EQ(pathx_split_prefix("C://a"), Split("C:/", "a"));
  EXPECT_EQ(pathx_split_prefix("C:a"), Split("C:", "a"));
  EXPECT_EQ(pathx_split_prefix("x"), Split("", "x"));

  EXPECT_EQ(pathx_join("C:/a", ""), "C:/a/");
  EXPECT_EQ(pathx_join("C:", "x"), "C:x");
  EXPECT_EQ(pathx_join("C:/a", "D:"), "D:");
  EXPECT_EQ(pathx_join("C:/a", "/b"), "/b");
  EXPECT_EQ(pathx_join("", "b"), "b");

  EXPECT_EQ(pathx_split_name("C:/a/b.txt"), Split("C:/a", "b.txt"));
  EXPECT_EQ(pathx_split_name("C:/a"), Split("C:/", "a"));
  EXPECT_EQ(pathx_split_name("C:/a/"), Split("C:/a", ""));
  EXPECT_EQ(pathx_split_name("C:/"), Split("C:/", ""));

  FakePathHost host;
  EXPECT_EQ(pathx_absolute(host, "C:\\Users\\me\\..\\you"), "C:/Users/you");
  EXPECT_EQ(pathx_absolute(host, "x/y"), "C:/work/x/y");
  host.cwd.reset();
  EXPECT_EQ(pathx_absolute(host, "x"), "C:/x");
}

TEST(AgentPaths, TildeAndTheRequiredPathArgument) {
  FakePathHost host;
  host.env["USERPROFILE"] = "C:\\Users\\me\\";
  EXPECT_EQ(pathx_expand(host, "~/x"), "C:/Users/me/x");
  host.env["HOME"] = "";
  EXPECT_EQ(pathx_expand(host, "~"), "C:/Users/me");
  host.env["HOME"] = "/home/h";
  EXPECT_EQ(pathx_expand(host, "~\\x\\..\\y"), "/home/h/y");
  EXPECT_EQ(pathx_expand(host, "~user/x"), "~user/x");
  EXPECT_EQ(pathx_expand(host, "a\\~"), "a\\~");

  const std::string home = "C:/Users/me";
  const Json docs = "docs/a.txt";
  const Json other = "D:/x";
  const Json tilde = "~/x";
  EXPECT_EQ(require_path_arg(host, home, &docs).value(), "C:/Users/me/docs/a.txt");
  EXPECT_EQ(require_path_arg(host, home, &other).value(), "D:/x");
  EXPECT_EQ(require_path_arg(host, home, &tilde).value(), "/home/h/x");
  for (const Json& falsy : {Json(""), Json(0), Json(false), Json()}) {
    EXPECT_EQ(require_path_arg(host, home, &falsy).error(), AgentError::bad_request("path is required"));
  }
  EXPECT_EQ(require_path_arg(host, home, nullptr).error(), AgentError::bad_request("path is required"));
  const Json five = 5;
  EXPECT_EQ(require_path_arg(host, home, &five).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
}

TEST(AgentPaths, LinksResolveFromTheirFolderAndStopAtACycle) {
  FakePathHost host;
  host.links["C:/f/L"] = "..\\g\\h";
  host.links["C:/f/A"] = "B";
  host.links["C:/f/B"] = "A";
  host.links["C:/f/J"] = "D:/elsewhere";
  host.links["C:/f/dead"] = std::nullopt;
  EXPECT_EQ(pathx_resolve(host, "C:/f/L/../z"), "C:/g/z");
  EXPECT_EQ(pathx_resolve(host, "C:/f/J/k"), "D:/elsewhere/k");
  EXPECT_EQ(pathx_resolve(host, "C:/f/dead/k"), "C:/f/dead/k");
  EXPECT_EQ(pathx_resolve(host, "C:/f/A/x"), "C:/f/A/x");
  LinkMemo memo;
  EXPECT_FALSE(pathx_resolve_links(host, "", "C:/f/A/x", memo).second);

  // A chain longer than the nesting bound ends unresolved, without running
  // the stack down.
  for (int i = 0; i < 5000; ++i) {
    host.links["C:/c/" + std::to_string(i)] = std::to_string(i + 1);
  }
  LinkMemo chain;
  const auto [text, complete] = pathx_resolve_links(host, "", "C:/c/0/x", chain);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(text.ends_with("/x")) << text;

  // A text past the bound is never looked up.
  host.lookups = 0;
  const std::string long_path = "C:/" + std::string(kMaxPathBytes, 'a');
  EXPECT_EQ(pathx_resolve(host, long_path), long_path);
  EXPECT_EQ(host.lookups, 0u);

  // At the edge: a text of 32,767 bytes is looked up, one of 32,768 is not.
  const std::string at_limit = "C:/" + std::string(32'767 - 3, 'a');
  const std::string one_past = at_limit + "a";
  ASSERT_EQ(at_limit.size(), 32'767u);
  host.lookups = 0;
  EXPECT_EQ(pathx_resolve(host, at_limit), at_limit);
  EXPECT_GT(host.lookups, 0u);
  host.lookups = 0;
  EXPECT_EQ(pathx_resolve(host, one_past), one_past);
  EXPECT_EQ(host.lookups, 0u);
}

// Links followed within one resolution: 63 at most.
TEST(AgentPaths, LinksFollowedAtTheirLimit) {
  // C:/l/0 leads to C:/l/1, and so on: `links` links in a row, the last
  // leading to C:/l/{links}, which is no link.
  const auto chain = [](int links) {
    FakePathHost host;
    for (int i = 0; i < links; ++i) {
      host.links["C:/l/" + std::to_string(i)] = "C:/l/" + std::to_string(i + 1);
    }
    LinkMemo memo;
    return pathx_resolve_links(host, "", "C:/l/0/x", memo);
  };
  const auto [through_63, complete_63] = chain(63);
  EXPECT_TRUE(complete_63);
  EXPECT_EQ(through_63, "C:/l/63/x");
  const auto [through_64, complete_64] = chain(64);
  EXPECT_FALSE(complete_64) << through_64;
}

TEST(AgentPaths, ConfinementToTheHomeFolder) {
  FakePathHost host;
  host.env["HOME"] = "C:/Users/me";
  host.entries = {"C:/Users/me", "C:/Users/me/a.txt", "C:/Users/meg", "D:/x"};
  host.links["C:/Users/me/out"] = "D:/x";
  const std::string home = "C:/Users/me";
  EXPECT_EQ(pathx_resolve_in_home(host, home, std::nullopt).value(), home);
  EXPECT_EQ(pathx_resolve_in_home(host, home, "").value(), home);
  EXPECT_EQ(pathx_resolve_in_home(host, home, "a.txt").value(), "C:/Users/me/a.txt");
  EXPECT_EQ(pathx_resolve_in_home(host, home, "../x").error(),
            AgentError::forbidden("../x is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host, home, "../meg").error(),
            AgentError::forbidden("../meg is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host, home, "out").error(), AgentError::forbidden("out is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host, home, "C:/users/me").error(),
            AgentError::forbidden("C:/users/me is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host, home, "~/missing").error(),
            AgentError::not_found("~/missing is not on the computer"));
}

TEST(AgentPaths, HomeFoundAtStartAndShownNames) {
  FakePathHost host;
  EXPECT_EQ(find_agent_home(host).home, "");
  host.env["USERPROFILE"] = "C:\\Users\\me\\";
  host.links["C:/Users/me"] = "D:/profiles/me";
  auto found = find_agent_home(host);
  EXPECT_EQ(found.home, "C:/Users/me");
  EXPECT_EQ(found.resolved, "D:/profiles/me");
  host.env["HOME"] = "/home/h";
  EXPECT_EQ(find_agent_home(host).home, "/home/h");

  const std::string home = "C:/Users/me";
  EXPECT_EQ(files_tilde_path(home.size(), home), "~");
  EXPECT_EQ(files_tilde_path(home.size(), "C:/Users/me/Documents/a.txt"), "~/Documents/a.txt");
  EXPECT_EQ(home_display_name(home, home), "Home");
  EXPECT_EQ(home_display_name(home, "C:/Users/me/Documents"), "Documents");
  EXPECT_EQ(home_display_name(home, "C:/Users/Me"), "Me");
}

TEST(AgentPaths, HostilePathsStayWithinTheirBounds) {
  FakePathHost host;
  host.entries = {"C:/Users/me"};
  // 100,000 "a/" components: one walk, no recursion on the length.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "a/";
  const std::string resolved = pathx_resolve(host, "C:/Users/me/" + many.substr(0, 30000));
  EXPECT_EQ(resolved, "C:/Users/me/" + many.substr(0, 29999));
  EXPECT_EQ(pathx_normalize("C:/" + many), "C:/" + many.substr(0, many.size() - 1));
  EXPECT_EQ(pathx_resolve_in_home(host, "C:/Users/me", many).error(),
            AgentError::not_found(many + " is not on the computer"));
  // A 32,768-byte path argument is refused as missing, never looked up whole.
  host.lookups = 0;
  const std::string long_arg(32768, 'b');
  EXPECT_EQ(pathx_resolve_in_home(host, "C:/Users/me", long_arg).error(),
            AgentError::not_found(long_arg + " is not on the computer"));
  EXPECT_EQ(host.lookups, 0u);
}

TEST(AgentPaths, FileAccessOnTheFake) {
  FakePathHost host;
  using M = PathHost::Metadata;
  host.meta["C:/Users/me"] = M{.is_folder = true};
  host.meta["C:/Users/me/a.txt"] = M{.size = 5, .last_write = 132223104000000000};
  host.meta["C:/Users/me/docs"] = M{.is_link = true};
  host.links["C:/Users/me/docs"] = "D:/docs";
  host.meta["D:/docs"] = M{.is_folder = true};
  const auto own = host.metadata("C:/Users/me/docs", false);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->is_link);
  EXPECT_FALSE(own->is_folder);
  const auto followed = host.metadata("C:/Users/me/docs", true);
  ASSERT_TRUE(followed.has_value());
  EXPECT_TRUE(followed->is_folder);
  const auto listing = host.list_folder("C:/Users/me");
  ASSERT_TRUE(listing.has_value());
  const std::vector<PathHost::FolderEntry> expected{{"a.txt", false, false, M{.size = 5, .last_write = 132223104000000000}},
                                                    {"docs", true, true, M{.is_folder = true}}};
  EXPECT_EQ(*listing, expected);
  host.listing_errors["C:/Users/me"] = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(host.list_folder("C:/Users/me").error(), std::errc::permission_denied);
  EXPECT_EQ(host.list_folder("C:/Users/me/a.txt").error(), std::errc::not_a_directory);
}

TEST(AgentPaths, ThisHostsSymbolicLinks) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "agent_paths_links";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "inside");
  std::filesystem::create_directories(root / "outside");
  std::filesystem::create_directory_symlink("../outside", root / "inside" / "link");
  const std::string base = root.string();
  EXPECT_EQ(pathx_resolve(host_paths(), base + "/inside/link/f"), base + "/outside/f");
  EXPECT_EQ(pathx_resolve(host_paths(), base + "/inside/./g/.."), base + "/inside");
  EXPECT_TRUE(host_paths().exists(base + "/inside/link"));

  // A loop ends resolution where the loop closes; a link that leaves the
  // home folder is outside it; a sibling sharing the home's name is too.
  std::filesystem::create_directory_symlink("b", root / "inside" / "a");
  std::filesystem::create_directory_symlink("a", root / "inside" / "b");
  std::filesystem::create_directories(root / "insider");
  std::ofstream(root / "inside" / "f.txt") << "x";
  const std::string home = base + "/inside";
  EXPECT_EQ(pathx_resolve(host_paths(), home + "/a/x"), home + "/a/x");
  EXPECT_EQ(pathx_resolve_in_home(host_paths(), home, "a/x").error(),
            AgentError::not_found("a/x is not on the computer"));
  EXPECT_EQ(pathx_resolve_in_home(host_paths(), home, "link").error(),
            AgentError::forbidden("link is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host_paths(), home, "../insider").error(),
            AgentError::forbidden("../insider is outside the home folder"));
  EXPECT_EQ(pathx_resolve_in_home(host_paths(), home, "f.txt").value(), home + "/f.txt");
  EXPECT_EQ(host_paths().read_file(home + "/f.txt", 10).value(), "x");
  EXPECT_EQ(host_paths().read_file(home + "/missing", 10).error().value(), ENOENT);

  // Metadata with and without following, file-time ticks, and a listing
  // with a name that is not UTF-8.
  const std::string file = home + "/f.txt";
  const timespec times[2] = {{1577836800, 0}, {1577836800, 1234500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto data = host_paths().metadata(file, false);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->size, 1u);
  EXPECT_EQ(data->last_write, 132223104000012345);
  EXPECT_FALSE(data->is_folder);
  EXPECT_TRUE(host_paths().metadata(home + "/link", false)->is_link);
  EXPECT_TRUE(host_paths().metadata(home + "/link", true)->is_folder);
  EXPECT_EQ(host_paths().metadata(home + "/a", true).error().value(), ELOOP);
  std::ofstream(root / "inside" / std::string("bad\xFFname")) << "";
  auto listed = host_paths().list_folder(home);
  ASSERT_TRUE(listed.has_value());
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The links of the loop lead nowhere: no metadata. The others carry what
  // the listing read through the folder it opened (a link's target's).
  const auto f_data = host_paths().metadata(file, true);
  const auto outside_data = host_paths().metadata(base + "/outside", true);
  const auto bad_data = host_paths().metadata(home + "/bad\xFFname", true);
  ASSERT_TRUE(f_data && outside_data && bad_data);
  const std::vector<PathHost::FolderEntry> want{{"a", true, false, std::nullopt},
                                                {"b", true, false, std::nullopt},
                                                {"bad\xEF\xBF\xBDname", false, false, *bad_data},
                                                {"f.txt", false, false, *f_data},
                                                {"link", true, true, *outside_data}};
  EXPECT_EQ(*listed, want);
  EXPECT_EQ(host_paths().list_folder(file).error().value(), ENOTDIR);
  std::filesystem::remove_all(root);
}

TEST(AgentPaths, TheProgramsHomeIsTheDataRootItGives) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "agent_paths_data_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directory_symlink("..", root / "home" / "up");
  const std::string home = (root / "home").string();
  const HostPathsWithEnvironment paths({{"HOME", home}, {"TMPDIR", ""}});
  EXPECT_EQ(paths.environment("HOME"), home);
  EXPECT_EQ(paths.environment("TMPDIR"), "");
  EXPECT_EQ(paths.environment("PATH"), host_paths().environment("PATH"));
  const auto found = find_agent_home(paths);
  EXPECT_EQ(found.home, home);
  EXPECT_EQ(found.resolved, home);
  EXPECT_EQ(pathx_expand(paths, "~/a.txt"), home + "/a.txt");
  // Decided on the resolved path: a link out of the root is outside it.
  EXPECT_EQ(pathx_resolve_in_home(paths, found.resolved, "up").error(),
            AgentError::forbidden("up is outside the home folder"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
