#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kListingFixture = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "D"}],
    "entries": [
      {"path": "C:\\Data", "kind": "directory"},
      {"path": "C:\\Data\\beta", "kind": "directory"},
      {"path": "C:\\Data\\Alpha.txt", "kind": "file"},
      {"path": "C:\\Data\\gamma", "kind": "directory_symlink", "target": "beta"},
      {"path": "C:\\Data\\junction", "kind": "junction", "target": "C:\\Data\\beta"},
      {"path": "C:\\Data\\beta\\inner.txt", "kind": "file"},
      {"path": "C:\\Locked", "kind": "directory", "error": 5},
      {"path": "C:\\ToData", "kind": "directory_symlink", "target": "C:\\Data"}
    ]
  },
  "faults": [{"call": "find_next_file", "path": "C:\\Data\\beta", "nth": 2, "fail": 1117}]
})";

struct Listed {
  std::vector<FindData> entries;
  std::uint32_t end_code = 0;  // the code the listing ended with
};

Listed list_all(Files& files, std::u16string_view folder) {
  Listed out;
  auto first = files.find_first(folder);
  if (!first) {
    out.end_code = first.error().code;
    return out;
  }
  UniqueFindHandle search(files, first->search);
  out.entries.push_back(first->first);
  for (;;) {
    auto next = files.find_next(search.get());
    if (!next) {
      out.end_code = next.error().code;
      return out;
    }
    out.entries.push_back(*next);
  }
}

std::vector<std::u16string> names(const Listed& listed) {
  std::vector<std::u16string> out;
  for (const auto& entry : listed.entries) out.push_back(entry.name);
  return out;
}

TEST(SimFileListing, ListsLinksAsThemselvesInVolumeOrder) {
  auto desktop = SimDesktop::from_text(kListingFixture);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  Files& files = (*desktop)->files();

  const Listed data = list_all(files, u"C:\\Data");
  EXPECT_EQ(data.end_code, os_error::no_more_files);
  EXPECT_EQ(names(data), (std::vector<std::u16string>{u".", u"..", u"Alpha.txt", u"beta", u"gamma", u"junction"}));
  ASSERT_EQ(data.entries.size(), 6u);
  EXPECT_EQ(data.entries[2], (FindData{file_attribute::archive, 0, u"Alpha.txt"}));
  EXPECT_EQ(data.entries[3], (FindData{file_attribute::directory, 0, u"beta"}));
  EXPECT_EQ(data.entries[4],
            (FindData{file_attribute::directory | file_attribute::reparse_point, reparse_tag::symlink, u"gamma"}));
  EXPECT_EQ(data.entries[5], (FindData{file_attribute::directory | file_attribute::reparse_point,
                                       reparse_tag::mount_point, u"junction"}));

  // A folder named through a link lists the folder it leads to; a drive
  // root has no "." and "..".
  EXPECT_EQ(names(list_all(files, u"c:\\todata")), names(data));
  EXPECT_EQ(names(list_all(files, u"\\\\?\\C:\\")), (std::vector<std::u16string>{u"Data", u"Locked", u"ToData"}));
}

TEST(SimFileListing, FailuresOfTheFirstAndLaterEntries) {
  auto desktop = SimDesktop::from_text(kListingFixture);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  Files& files = (*desktop)->files();
  Errors& errors = (*desktop)->errors();

  struct Case {
    std::u16string folder;
    std::uint32_t code;
  };
  const Case cases[] = {
      {u"C:\\Locked", os_error::access_denied},            // a folder that may not be listed
      {u"C:\\Data\\Alpha.txt", os_error::path_not_found},  // a file
      {u"C:\\Missing", os_error::file_not_found},
      {u"C:\\Missing\\x", os_error::path_not_found},
      {u"D:\\", os_error::file_not_found},  // an empty root: nothing matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder.begin(), c.folder.end()));
    auto first = files.find_first(c.folder);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, c.code);
    EXPECT_EQ(errors.last_error(), c.code);
  }

  // The fault plan fails the second entry after the first one of beta.
  const Listed beta = list_all(files, u"C:\\Data\\beta");
  EXPECT_EQ(names(beta), (std::vector<std::u16string>{u".", u".."}));
  EXPECT_EQ(beta.end_code, 1117u);
}

TEST(SimFileListing, HandlesAreOwnedAndClosedOnce) {
  auto desktop = SimDesktop::from_text(kListingFixture);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  Files& files = (*desktop)->files();
  auto first = files.find_first(u"C:\\Data");
  ASSERT_TRUE(first.has_value());
  // A listing is not a file handle, and a file handle is no listing.
  EXPECT_EQ(files.close(first->search).error().code, os_error::invalid_handle);
  auto opened = files.open(u"C:\\Data", LinkHandling::follow);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(files.find_next(*opened).error().code, os_error::invalid_handle);
  EXPECT_TRUE(files.close(*opened).has_value());
  // Entries added after the listing began are not in it.
  ASSERT_TRUE((*desktop)->add_entry(Json::parse(R"({"path": "C:\\Data\\zeta", "kind": "directory"})")).has_value());
  std::vector<std::u16string> seen{first->first.name};
  while (auto next = files.find_next(first->search)) seen.push_back(next->name);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(files.find_close(first->search).has_value());
  EXPECT_EQ(files.find_close(first->search).error().code, os_error::invalid_handle);
  EXPECT_EQ(files.find_next(first->search).error().code, os_error::invalid_handle);
}

}  // namespace
}  // namespace zor::platform::sim
