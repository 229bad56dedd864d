#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/app/assets.h"
#include "src/shell/web/page_host.h"
#include "tests/support/build_paths.h"

const zor::app::AssetTable& fixture_web_assets();

namespace {

using zor::app::shell::web::content_type_for;

TEST(EmbeddedAssets, EveryFileOfTheFolderIsARowOfItsSizeAndLookupIsExact) {
  const auto& table = fixture_web_assets();
  std::vector<std::string> files;
  const std::filesystem::path folder = zor::build_paths::fixture_web_dist;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string path = "/" + std::filesystem::relative(entry.path(), folder).generic_string();
    const auto* row = table.find(path);
    ASSERT_NE(row, nullptr) << path;
    EXPECT_EQ(row->path, path);
    EXPECT_EQ(row->size, entry.file_size()) << path;
    files.push_back(path);
  }
  EXPECT_EQ(table.rows.size(), files.size());
  // Exact paths only: no leading "/" or a different case finds nothing.
  for (const char* missing : {"index.html", "/Index.html", "/index.html/", "/index", "", "/", "/assets", "/assets/"})
    EXPECT_EQ(table.find(missing), nullptr) << missing;
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-DWdDq6hG.js", "text/javascript; charset=utf-8"},
      {"/assets/act-hjYMkWUs.css", "text/css; charset=utf-8"},
      {"/assets/dm-sans-latin-wght-normal-Xz1IZZA0.woff2", "font/woff2"},
      {"/assets/control.txt", "text/plain; charset=utf-8"},
      {"/assets/x.js.map", "application/octet-stream"},
      {"/assets/.js", "application/octet-stream"},
      {"/assets/noextension", "application/octet-stream"},
      {"/a.html/b", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
