// The file and folder routes: over a fake computer for the Windows path
// forms, failures of the file system and a link swapped after the owner's
// check; over this host's own files for links, big folders, sparse files
// and the walk's bounds.
#include "infra/device-agent/shared/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/tests/bounded_wait.h"
#include "infra/device-agent/shared/pyfs.h"
#include "infra/device-agent/tests/fake_path_host.h"

namespace zor::infra::device_agent::shared {
namespace {

using testing_support::FakePathHost;
namespace fs = std::filesystem;

constexpr std::int64_t kTicks2023 = (1700000000LL + 11644473600LL) * 10'000'000;

// A fake computer with the home folder C:/Users/Ana.
class FakeFiles : public ::testing::Test {
 protected:
  FakeFiles() {
    host_.env["USERPROFILE"] = "C:/Users/Ana";
    folder("C:/");
    folder("C:/Users");
    folder("C:/Users/Ana");
  }
  void folder(const std::string& path) {
    host_.meta[path] = {.is_folder = true, .last_write = kTicks2023};
    host_.entries.insert(path);
  }
  void file(const std::string& path, std::string content, std::optional<std::uint64_t> size = std::nullopt) {
    host_.meta[path] = {.size = size.value_or(content.size()), .last_write = kTicks2023, .permissions = 0640};
    host_.files[path] = std::move(content);
    host_.entries.insert(path);
  }
  std::string content(const std::string& path) const { return std::get<std::string>(host_.files.at(path)); }
  FileAccess access() const {
    return {.paths = host_, .home = "C:/Users/Ana", .home_resolved = "C:/Users/Ana", .recheck = recheck_};
  }
  FileAnswer call(FileAnswer (*handler)(const FileAccess&, const Json&), const Json& body) const {
    return handler(access(), body);
  }
  std::string error_text(const FileAnswer& answer) const {
    return answer ? "answered " + answer->dump() : std::to_string(answer.error().status()) + " " + agent_error_text(answer.error());
  }

  FakePathHost host_;
  std::function<std::expected<void, AgentError>(std::string_view)> recheck_ =
      [](std::string_view real) -> std::expected<void, AgentError> {
    if (std::string_view(real).starts_with("C:/Users/Ana/")) return {};
    return std::unexpected(AgentError::forbidden("Vorn may only use this folder on this computer: ~. The owner "
                                                 "can change that in the Vorn app."));
  };
};

TEST_F(FakeFiles, ReadAnswersTextOrBase64ByTypeAndBytes) {
  const std::string png_bytes = "\x89PNG but plain ASCII";
  file("C:/Users/Ana/p.png", "plain ascii");
  file("C:/Users/Ana/bad.txt", "ab\xFF");
  file("C:/Users/Ana/long.txt", std::string(40000, 'x'));
  auto png = call(files_read, {{"path", "~/p.png"}});
  ASSERT_TRUE(png) << error_text(png);
  EXPECT_EQ(png->dump(), R"({"path":"C:/Users/Ana/p.png","mediaType":"image/png","bytes":11,"base64":"cGxhaW4gYXNjaWk="})");
  auto bad = call(files_read, {{"path", "bad.txt"}});
  ASSERT_TRUE(bad) << error_text(bad);
  EXPECT_EQ(bad->dump(), R"({"path":"C:/Users/Ana/bad.txt","mediaType":"text/plain","bytes":3,"base64":"YWL/"})");
  auto long_text = call(files_read, {{"path", "long.txt"}});
  ASSERT_TRUE(long_text) << error_text(long_text);
  EXPECT_EQ(long_text->at("content"), std::string(30000, 'x') + "\n\u2026 (10000 more characters)");
  EXPECT_EQ(error_text(call(files_read, {{"path", "C:/x"}})), "404 [Errno 2] No such file or directory: 'C:/x'");
  EXPECT_EQ(error_text(call(files_read, Json::object())), "400 path is required");
  EXPECT_EQ(error_text(call(files_read, Json::array())), "500 AttributeError: 'list' object has no attribute 'get'");
}

TEST_F(FakeFiles, ReadSizeLimitAtTheLimitAndPastItWithoutReading) {
  file("C:/Users/Ana/exact.bin", std::string(20'000'000, 'a'));
  auto exact = call(files_read, {{"path", "exact.bin"}});
  ASSERT_TRUE(exact) << error_text(exact);
  EXPECT_EQ(exact->at("mediaType"), "application/octet-stream");
  // Larger files are refused on their size alone: any read would fail here.
  host_.failing_calls["read_up_to"] = std::make_error_code(std::errc::io_error);
  file("C:/Users/Ana/x.bin", "", 20'000'001);
  file("C:/Users/Ana/y.bin", "", 45'600'000);
  EXPECT_EQ(error_text(call(files_read, {{"path", "x.bin"}})),
            "400 C:/Users/Ana/x.bin is 20 MB; files over 20 MB stay on the computer");
  EXPECT_EQ(error_text(call(files_read, {{"path", "y.bin"}})),
            "400 C:/Users/Ana/y.bin is 45 MB; files over 20 MB stay on the computer");
  EXPECT_TRUE(host_.open_files.empty());
}

TEST_F(FakeFiles, WriteArgumentsTable) {
  std::string wrapped;
  const std::string encoded = base64_encode(std::string_view(std::string(300, 'z')));
  for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  const struct {
    const char* name;
    Json body;
    std::string answer;  // the answer, or the status and error text
    std::optional<std::string> written;
  } rows[] = {
      {"wrapped base64", {{"path", "w.bin"}, {"base64", wrapped}}, R"({"path":"C:/Users/Ana/w.bin","bytes":300})",
       std::string(300, 'z')},
      {"no padding", {{"path", "w.bin"}, {"base64", "QQ"}}, "500 Error: Incorrect padding", std::nullopt},
      {"padding ends the input", {{"path", "w.bin"}, {"base64", "QQ==QUJD"}}, R"({"path":"C:/Users/Ana/w.bin","bytes":1})",
       "A"},
      {"null base64 and content", {{"path", "w.txt"}, {"base64", nullptr}, {"content", "hi"}},
       R"({"path":"C:/Users/Ana/w.txt","bytes":2})", "hi"},
      {"UTF-8 bytes counted", {{"path", "w.txt"}, {"content", "\xC3\xA9t\xC3\xA9"}},
       R"({"path":"C:/Users/Ana/w.txt","bytes":5})", "\xC3\xA9t\xC3\xA9"},
      {"neither", {{"path", "w.txt"}}, "400 content or base64 is required", std::nullopt},
      {"content of another type", {{"path", "w.txt"}, {"content", 5}},
       "500 TypeError: write() argument must be str, not int", std::nullopt},
      {"base64 of another type", {{"path", "w.txt"}, {"base64", 5}},
       "500 TypeError: expected str, bytes or os.PathLike object, not int", std::nullopt},
      {"folders made", {{"path", "new/deeper/w.txt"}, {"content", "x"}},
       R"({"path":"C:/Users/Ana/new/deeper/w.txt","bytes":1})", "x"},
      {"onto a folder", {{"path", "d"}, {"content", "x"}}, "500 IsADirectoryError: [Errno 21] Is a directory: 'C:/Users/Ana/d'",
       std::nullopt},
  };
  folder("C:/Users/Ana/d");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto answer = call(files_write, row.body);
    EXPECT_EQ(answer ? answer->dump() : error_text(answer), row.answer);
    if (row.written) {
      const std::string path = "C:/Users/Ana/" + row.body["path"].get<std::string>();
      EXPECT_EQ(content(path), *row.written);
    }
  }
  // No temporary file is left anywhere.
  for (const auto& [path, ignored] : host_.files) EXPECT_EQ(path.find(".made"), std::string::npos) << path;
}

TEST_F(FakeFiles, DecodedContentAtTheLimitAndPastIt) {
  // 19,999,998 bytes encode without padding; two or three more follow.
  const std::string encoded = base64_encode(std::string_view(std::string(19'999'998, '\0')));
  auto at = call(files_write, {{"path", "big.bin"}, {"base64", encoded + "AAA="}});
  ASSERT_TRUE(at) << error_text(at);
  EXPECT_EQ(at->at("bytes"), 20'000'000);
  auto past = call(files_write, {{"path", "big.bin"}, {"base64", encoded + "AAAA"}});
  EXPECT_EQ(error_text(past), "400 too large");
  EXPECT_EQ(py_b64decode("AAAA", 2).error(), AgentError::bad_request("too large"));
  EXPECT_EQ(py_b64decode("AAAA", 3).value(), std::string(3, '\0'));
}

TEST_F(FakeFiles, AFailedWriteLeavesTheOldFileWhole) {
  file("C:/Users/Ana/keep.txt", "the old content");
  for (const char* failing : {"write_all", "finish_file", "replace_file"}) {
    SCOPED_TRACE(failing);
    host_.failing_calls = {{failing, std::make_error_code(std::errc::no_space_on_device)}};
    EXPECT_EQ(error_text(call(files_write, {{"path", "keep.txt"}, {"content", "a new and longer content"}})),
              "500 OSError: [Errno 28] No space left on device: 'C:/Users/Ana/keep.txt'");
    EXPECT_EQ(content("C:/Users/Ana/keep.txt"), "the old content");
    for (const auto& [path, ignored] : host_.files) EXPECT_EQ(path.find(".made"), std::string::npos) << path;
  }
  host_.failing_calls.clear();
  ASSERT_TRUE(call(files_write, {{"path", "keep.txt"}, {"content", "new"}}));
  EXPECT_EQ(content("C:/Users/Ana/keep.txt"), "new");
  EXPECT_EQ(host_.meta.at("C:/Users/Ana/keep.txt").permissions, 0640u);
}

TEST_F(FakeFiles, ALinkSwappedAfterTheCheckIsRefused) {
  // The folder check passed C:/Users/Ana/in; what opens is elsewhere.
  folder("C:/Users/Ana/in");
  file("C:/Users/Ana/in/a.txt", "inside");
  host_.opened_elsewhere["C:/Users/Ana/in/a.txt"] = "C:/Secret/a.txt";
  host_.opened_elsewhere["C:/Users/Ana/in"] = "C:/Secret";
  const std::string refusal =
      "403 Vorn may only use this folder on this computer: ~. The owner can change that in the Vorn app.";
  EXPECT_EQ(error_text(call(files_read, {{"path", "in/a.txt"}})), refusal);
  EXPECT_EQ(error_text(call(files_list, {{"path", "in"}})), refusal);
  EXPECT_EQ(error_text(call(files_entries, {{"path", "in"}})), "403 in is outside the home folder");
  EXPECT_EQ(error_text(call(files_walk, {{"path", "in"}})), "403 in is outside the home folder");
  EXPECT_TRUE(host_.open_files.empty());
  // A write's new file opened in a swapped folder: refused, nothing left.
  host_.opened_elsewhere.clear();
  host_.opened_elsewhere["C:/Users/Ana/in/.made0.vorn-write"] = "C:/Secret/.made0.vorn-write";
  EXPECT_EQ(error_text(call(files_write, {{"path", "in/a.txt"}, {"content", "x"}})), refusal);
  EXPECT_EQ(content("C:/Users/Ana/in/a.txt"), "inside");
  EXPECT_FALSE(host_.files.contains("C:/Users/Ana/in/.made0.vorn-write"));
  EXPECT_FALSE(host_.files.contains("C:/Secret/.made0.vorn-write"));
  // Opened elsewhere but still allowed: the decision passes again.
  host_.opened_elsewhere = {{"C:/Users/Ana/in/a.txt", "C:/Users/Ana/other.txt"}};
  file("C:/Users/Ana/other.txt", "other");
  EXPECT_TRUE(call(files_read, {{"path", "in/a.txt"}}));
}

TEST_F(FakeFiles, InfoAndStatDescribeWhatWasOpened) {
  // The path leads to one file; the file system opened another one, still
  // allowed: what is told is the opened one's, never the path's.
  folder("C:/Users/Ana/in");
  file("C:/Users/Ana/in/a.txt", "the path's file");
  file("C:/Users/Ana/opened.txt", "opened");
  host_.opened_elsewhere["C:/Users/Ana/in/a.txt"] = "C:/Users/Ana/opened.txt";
  host_.meta["C:/Users/Ana/opened.txt"].last_write = kTicks2023 + 10'000'000;
  auto info = call(files_info, {{"path", "in/a.txt"}});
  ASSERT_TRUE(info) << error_text(info);
  EXPECT_EQ(info->at("bytes"), 6);
  EXPECT_EQ(info->at("name"), "a.txt");
  auto stat = call(files_stat, {{"path", "in/a.txt"}});
  ASSERT_TRUE(stat) << error_text(stat);
  EXPECT_EQ(stat->at("bytes"), 6);
  EXPECT_EQ(stat->at("modified"), "2023-11-14T22:13:21Z");
  auto read = call(files_read, {{"path", "in/a.txt"}});
  ASSERT_TRUE(read) << error_text(read);
  EXPECT_EQ(read->at("content"), "opened");
  // Opened outside: refused, the size never told.
  host_.opened_elsewhere["C:/Users/Ana/in/a.txt"] = "C:/Secret/a.txt";
  host_.meta["C:/Secret/a.txt"] = {.size = 4242};
  const std::string refusal =
      "403 Vorn may only use this folder on this computer: ~. The owner can change that in the Vorn app.";
  EXPECT_EQ(error_text(call(files_info, {{"path", "in/a.txt"}})), refusal);
  EXPECT_EQ(error_text(call(files_stat, {{"path", "in/a.txt"}})), "403 in/a.txt is outside the home folder");
  EXPECT_TRUE(host_.open_files.empty());
}

TEST_F(FakeFiles, StatAndInfoForms) {
  recheck_ = {};  // no folder limit: the answers' forms
  folder("C:/Users/Ana/d");
  file("C:/Users/Ana/d/a.pdf", "12345");
  auto home = call(files_stat, Json::object());
  ASSERT_TRUE(home) << error_text(home);
  EXPECT_EQ(home->dump(),
            R"({"path":"~","name":"Home","modified":"2023-11-14T22:13:20Z","dir":true,"files":1,"bytes":5,"more":false})");
  auto pdf = call(files_stat, {{"path", "d/a.pdf"}});
  ASSERT_TRUE(pdf) << error_text(pdf);
  EXPECT_EQ(pdf->dump(),
            R"({"path":"~/d/a.pdf","name":"a.pdf","modified":"2023-11-14T22:13:20Z","dir":false,"bytes":5,"mediaType":"application/pdf"})");
  EXPECT_EQ(error_text(call(files_stat, {{"path", "../x"}})), "403 ../x is outside the home folder");
  EXPECT_EQ(error_text(call(files_stat, {{"path", "~/missing"}})), "404 ~/missing is not on the computer");

  auto ana = call(files_info, {{"path", "C:/Users/Ana/"}});
  ASSERT_TRUE(ana) << error_text(ana);
  EXPECT_EQ(ana->dump(), R"({"path":"C:/Users/Ana","name":"Ana","dir":true,"bytes":0,"mediaType":"application/octet-stream"})");
  auto root = call(files_info, {{"path", "C:/"}});
  ASSERT_TRUE(root) << error_text(root);
  EXPECT_EQ(root->at("name"), "");
  auto info_pdf = call(files_info, {{"path", "d/a.pdf"}});
  ASSERT_TRUE(info_pdf) << error_text(info_pdf);
  EXPECT_EQ(info_pdf->dump(), R"({"path":"C:/Users/Ana/d/a.pdf","name":"a.pdf","dir":false,"bytes":5,"mediaType":"application/pdf"})");
  EXPECT_EQ(error_text(call(files_info, {{"path", "C:/nothing"}})),
            "404 [Errno 2] No such file or directory: 'C:/nothing'");
}

TEST(FileTimes, IsoUtcTimeAndFileTimes) {
  const std::pair<double, const char*> rows[] = {
      {0.0, "1970-01-01T00:00:00Z"},
      {1700000000.25, "2023-11-14T22:13:20.250000Z"},
      {1700000000.0 + 0.1234567, "2023-11-14T22:13:20.123457Z"},
      {0.0000005, "1970-01-01T00:00:00Z"},         // half a microsecond, to even: 0
      {0.0000015, "1970-01-01T00:00:00.000002Z"},  // 1.5 to even: 2
      {0.9999996, "1970-01-01T00:00:01Z"},         // carries into the seconds
      {-0.5, "1969-12-31T23:59:59.500000Z"},
      {951782400.0, "2000-02-29T00:00:00Z"},
      {253402300799.0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(iso_utc_time(seconds), text) << seconds;
  EXPECT_EQ(filetime_to_unix_secs(0), 0.0);
  EXPECT_EQ(filetime_to_unix_secs(116444736000000000 - 1), 0.0);
  EXPECT_EQ(filetime_to_unix_secs(116444736000000000), 0.0);
  EXPECT_EQ(filetime_to_unix_secs(116444736000000000 + 10'000'000LL * 5 + 2'500'000), 5.25);
}

TEST(Base64Decode, PythonsLenientRules) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"}, {"QQ", std::nullopt}, {"QQ=", std::nullopt},
      {"Q", std::nullopt}, {"QUJDR", std::nullopt}, {"", ""}, {"====", ""}, {"=QQ==", "A"},
      {"Q-U_J!D", "ABC"}, {"QR==", "A"}, {"QQ==QUJD", "A"}, {"QQ=x=", "A\x0C"}, {"QUJ=D", "AB"},
      {"Q\xC3\xA9Q==", "A"},
  };
  for (const auto& [in, out] : rows) {
    const auto decoded = py_b64decode(in);
    if (out) {
      EXPECT_EQ(decoded.value_or("<failed>"), *out) << in;
    } else {
      ASSERT_FALSE(decoded) << in;
      EXPECT_EQ(decoded.error(), AgentError::py("Error", "Incorrect padding")) << in;
    }
  }
}

TEST(EntryOrder, FoldersFirstThenLowerCaseThenBytes) {
  std::vector<EntryRecord> records;
  for (const auto& [name, folder] : std::vector<std::pair<std::string, bool>>{
           {"Banana", false}, {"apple", false}, {"zeta", true}, {"Apple", false}, {"\xC3\x89t\xC3\xA9", false},
           {"eu", false}, {"Alpha", true}}) {
    records.push_back({name, Json(name), folder});
  }
  sort_entry_records(records);
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.name);
  // "É" lower-cases to "é" (bytes C3 A9), after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "Apple", "apple", "Banana", "eu", "\xC3\x89t\xC3\xA9"}));
  EXPECT_EQ(entries_page(records, 5, 100).size(), 2u);
  EXPECT_EQ(entries_page(records, 7, 100).size(), 0u);
  const std::pair<Json, std::int64_t> limits[] = {{Json(), 100}, {Json(0), 100}, {Json(-3), 1}, {Json(1000), 500},
                                                  {Json("7"), 7}, {Json(500), 500}, {Json(501), 500}, {Json(1), 1}};
  for (const auto& [value, limit] : limits) EXPECT_EQ(entries_limit_arg(&value).value(), limit) << value.dump();
  EXPECT_EQ(entries_limit_arg(nullptr).value(), 100);
}

// A tree of one chain of nested folders, listed without a real file system:
// each level holds one file and the next folder.
class ChainHost final : public PathHost {
 public:
  explicit ChainHost(std::size_t depth) : depth_(depth) {}
  LinkLookup lookup_link(std::string_view) const override { return {}; }
  bool exists(std::string_view) const override { return true; }
  std::optional<std::string> current_folder() const override { return "/"; }
  std::optional<std::string> environment(std::string_view) const override { return std::nullopt; }
  std::expected<FolderListing, std::error_code> open_folder_listing(std::string_view path) const override {
    ++listings;
    const std::size_t level = std::count(path.begin(), path.end(), '/');
    FolderListing listing{.entries = {}, .real_path = std::string(path)};
    listing.entries.push_back(level < depth_ ? FolderEntry{.name = "d", .is_link = false, .is_folder = true,
                                                           .data = Metadata{.is_folder = true}}
                                             : FolderEntry{.name = "f", .is_link = false, .is_folder = false,
                                                           .data = Metadata{.size = 1}});
    return listing;
  }
  std::expected<Metadata, std::error_code> metadata(std::string_view, bool) const override {
    return Metadata{.size = 1};
  }
  mutable std::size_t listings = 0;

 private:
  std::size_t depth_;
};

TEST(Walk, TenThousandNestedFoldersWithoutRecursion) {
  const ChainHost host(10'000);
  const WalkResult walked = files_walk_collect(host, "/r", kWalkFileLimit);
  EXPECT_FALSE(walked.stopped);
  EXPECT_EQ(host.listings, 10'000u);
  ASSERT_EQ(walked.files.size(), 1u);
  std::string expected;
  for (int i = 1; i < 10'000; ++i) expected += "d/";
  EXPECT_EQ(walked.files[0].path == expected + "f", true);
}

// This host's own files below a fresh home folder.
class HostFiles : public ::testing::Test {
 protected:
  HostFiles() {
    std::string pattern = ::testing::TempDir() + "/agent_files_XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    home_ = made != nullptr ? pathx_normalize(pattern) : std::string();
    home_resolved_ = pathx_resolve(host_paths(), home_);
    paths_ = std::make_unique<HostPathsWithEnvironment>(std::map<std::string, std::string, std::less<>>{{"HOME", home_}});
  }
  ~HostFiles() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  void write(const std::string& relative, std::string_view content = "") const {
    const fs::path path = fs::path(home_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  FileAccess access() const { return {.paths = *paths_, .home = home_, .home_resolved = home_resolved_, .recheck = {}}; }
  FileAnswer call(FileAnswer (*handler)(const FileAccess&, const Json&), const Json& body) const {
    auto answer = handler(access(), body);
    if (!answer) ADD_FAILURE() << agent_error_text(answer.error());
    return answer;
  }
  static std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& entry : entries) out.push_back(entry.at("name"));
    return out;
  }

  std::string home_;
  std::string home_resolved_;
  std::unique_ptr<HostPathsWithEnvironment> paths_;
};

TEST_F(HostFiles, ListSortsByBytesKeepsHiddenFollowsLinksAndDropsBrokenOnes) {
  write("B");
  write("a", "12345");
  write(".hidden");
  fs::create_directory(home_ + "/dir");
  fs::create_directory_symlink(home_ + "/dir", home_ + "/to_dir");
  fs::create_symlink(home_ + "/nowhere", home_ + "/broken");
  for (const Json& body : {Json::object(), Json{{"path", 0}}, Json{{"path", home_}}}) {
    auto listed = call(files_list, body);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(listed->at("entries")), (std::vector<std::string>{".hidden", "B", "a", "dir", "to_dir"})) << body.dump();
  }
  auto listed = call(files_list, Json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at("path"), home_);
  EXPECT_EQ(listed->at("entries")[2].dump(), R"({"name":"a","dir":false,"size":5})");
  EXPECT_EQ(listed->at("entries")[4].at("dir"), true);
  EXPECT_EQ(files_list(access(), {{"path", "a"}}).error(),
            AgentError::py("NotADirectoryError", "[Errno 20] Not a directory: '" + home_ + "/a'"));
}

TEST_F(HostFiles, ListLooksAtTheFirstFiveHundredNames) {
  for (int i = 0; i < 300; ++i) {
    write("a" + std::to_string(1000 + i));
    write("B" + std::to_string(1000 + i));
  }
  auto listed = call(files_list, Json::object());
  ASSERT_TRUE(listed);
  const auto got = names(listed->at("entries"));
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), "B1000");
  EXPECT_EQ(got[299], "B1299");
  EXPECT_EQ(got[300], "a1000");
  EXPECT_EQ(got.back(), "a1199");
}

TEST_F(HostFiles, EntriesPagesFoldersFirstAndLeavesOutHiddenAndLinks) {
  for (int i = 0; i < 248; ++i) write("f" + std::to_string(1000 + i) + ".txt");
  write("apple");
  fs::create_directory(home_ + "/Banana");
  write(".git/config");
  write("desktop.ini");  // 250 visible entries with apple, Banana... and desktop.ini: 251
  fs::remove(home_ + "/f1247.txt");
  fs::create_symlink(home_ + "/apple", home_ + "/link");
  const struct {
    Json body;
    std::size_t count;
    Json next;
  } pages[] = {
      {Json::object(), 100, 100},        {{{"offset", 200}}, 50, nullptr}, {{{"limit", 0}}, 100, 100},
      {{{"limit", -3}}, 1, 1},           {{{"limit", 1000}}, 250, nullptr}, {{{"offset", -5}}, 100, 100},
      {{{"offset", 249}, {"limit", 1}}, 1, nullptr}, {{{"offset", 248}, {"limit", 1}}, 1, 249},
      {{{"offset", 250}}, 0, nullptr},
  };
  for (const auto& page : pages) {
    auto answer = call(files_entries, page.body);
    ASSERT_TRUE(answer) << page.body.dump();
    EXPECT_EQ(answer->at("entries").size(), page.count) << page.body.dump();
    EXPECT_EQ(answer->at("next"), page.next) << page.body.dump();
  }
  auto first = call(files_entries, Json::object());
  ASSERT_TRUE(first);
  const auto got = names(first->at("entries"));
  EXPECT_EQ(got[0], "Banana");
  EXPECT_EQ(got[1], "apple");
  EXPECT_EQ(got[2], "desktop.ini");
  EXPECT_EQ(first->at("path"), "~");
  const Json& folder = first->at("entries")[0];
  EXPECT_EQ(folder.size(), 4u);
  EXPECT_EQ(folder.at("path"), "~/Banana");
  EXPECT_EQ(first->at("entries")[3].at("mediaType"), "text/plain");
  const auto all = call(files_entries, {{"limit", 500}});
  ASSERT_TRUE(all);
  for (const Json& entry : all->at("entries")) {
    EXPECT_NE(entry.at("name"), ".git");
    EXPECT_NE(entry.at("name"), "link");
  }
  EXPECT_EQ(files_entries(access(), {{"path", "apple"}}).error(), AgentError::bad_request("apple is a file, not a folder"));
  EXPECT_EQ(files_entries(access(), {{"offset", "abc"}}).error(),
            AgentError::py("ValueError", "invalid literal for int() with base 10: 'abc'"));
}

TEST_F(HostFiles, WalkStopsOnlyForAFileBeyondTheMaximum) {
  write("a/one", "1");
  write("a/two", "22");
  write("b", "333");
  write(".hidden/x");
  fs::create_directory_symlink(home_ + "/a", home_ + "/a/loop");  // a loop of links is not followed
  const struct {
    Json max;
    std::vector<std::string> paths;
    bool more;
  } rows[] = {
      {2, {"a/one", "a/two"}, true}, {3, {"a/one", "a/two", "b"}, false}, {-1, {}, true}, {nullptr, {"a/one", "a/two", "b"}, false},
  };
  for (const auto& row : rows) {
    auto walked = call(files_walk, {{"max", row.max}});
    ASSERT_TRUE(walked);
    std::vector<std::string> paths;
    for (const Json& entry : walked->at("files")) paths.push_back(entry.at("path"));
    EXPECT_EQ(paths, row.paths) << row.max.dump();
    EXPECT_EQ(walked->at("more"), row.more) << row.max.dump();
    EXPECT_EQ(walked->at("path"), "~");
    EXPECT_EQ(walked->at("name"), "Home");
  }
  auto two = call(files_walk, {{"path", "a"}, {"max", 2}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at("more"), false);
  EXPECT_EQ(two->at("bytes"), 3);
  EXPECT_EQ(two->at("name"), "a");
  EXPECT_EQ(files_walk(access(), {{"path", "b"}}).error(), AgentError::bad_request("b is a file, not a folder"));
  EXPECT_EQ(files_walk(access(), {{"max", "x"}}).error(),
            AgentError::py("ValueError", "invalid literal for int() with base 10: 'x'"));
}

TEST_F(HostFiles, StatOfABigFolderCountsTwentyThousandFiles) {
  fs::create_directory(home_ + "/many");
  for (int i = 0; i < 25'000; ++i) {
    const std::string path = home_ + "/many/" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // NOLINT
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto stat = call(files_stat, {{"path", "many"}});
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->at("files"), 20000);
  EXPECT_EQ(stat->at("more"), true);
  EXPECT_EQ(stat->at("path"), "~/many");
}

TEST_F(HostFiles, ReadAndWriteRealFiles) {
  // A sparse file of exactly the limit reads; one byte more is refused.
  for (const auto& [size, ok] : {std::pair<off_t, bool>{20'000'000, true}, {20'000'001, false}}) {
    const std::string path = home_ + "/sparse.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);  // NOLINT
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    const auto read = files_read(access(), {{"path", "sparse.bin"}});
    EXPECT_EQ(read.has_value(), ok);
    // Zero bytes are valid UTF-8: the text, cut to its first characters.
    if (read) {
      EXPECT_EQ(read->at("content"), std::string(30000, '\0') + "\n\u2026 (19970000 more characters)");
    }
  }
  // Through a link: the link stays, its target changes, its bits are kept.
  write("real.txt", "old");
  ::chmod((home_ + "/real.txt").c_str(), 0604);
  fs::create_symlink(home_ + "/real.txt", home_ + "/link.txt");
  ASSERT_TRUE(call(files_write, {{"path", "link.txt"}, {"content", "new"}}));
  EXPECT_TRUE(fs::is_symlink(home_ + "/link.txt"));
  std::ifstream in(home_ + "/real.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(fs::status(home_ + "/real.txt").permissions(), fs::perms(0604));
  EXPECT_EQ(files_write(access(), {{"path", "."}, {"content", "x"}}).error().exception(), "IsADirectoryError");
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(home_)) leftovers += entry.path().string().ends_with(".vorn-write");
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(HostFiles, HandlesActOnWhatTheyOpened) {
  const PathHost& host = host_paths();
  write("dir/f.txt", "abc");
  fs::create_directory_symlink(home_ + "/dir", home_ + "/link");
  // Opened through a link: the real path and the metadata are the opened
  // file's, also after it moved.
  const auto entry = host.open_entry(home_ + "/link/f.txt");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(host.real_path_of(*entry).value_or("<none>"), home_resolved_ + "/dir/f.txt");
  fs::rename(home_ + "/dir", home_ + "/moved");
  EXPECT_EQ(host.real_path_of(*entry).value_or("<none>"), home_resolved_ + "/moved/f.txt");
  EXPECT_EQ(host.metadata_of(*entry)->size, 3u);
  host.close_file(*entry);
  // Opening a pipe nobody writes to waits for nothing.
  ASSERT_EQ(::mkfifo((home_ + "/pipe").c_str(), 0600), 0);
  auto pipe = std::async(std::launch::async, [&] { return host.open_entry(home_ + "/pipe"); });
  const auto piped = ::zor::testing_support::take_signal(std::move(pipe));
  ASSERT_TRUE(piped) << piped.error().message();
  EXPECT_FALSE(host.metadata_of(*piped)->is_folder);
  host.close_file(*piped);

  // Inside an open folder: by name only, never through another folder.
  const auto folder = host.open_entry(home_ + "/moved");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(host.metadata_in(*folder, "f.txt", false)->size, 3u);
  EXPECT_TRUE(host.make_folder_in(*folder, "sub"));
  EXPECT_EQ(host.make_folder_in(*folder, "sub").error(), std::errc::file_exists);
  fs::create_symlink(home_ + "/moved/f.txt", home_ + "/moved/to_f");
  EXPECT_TRUE(host.metadata_in(*folder, "to_f", false)->is_link);
  EXPECT_EQ(host.metadata_in(*folder, "to_f", true)->size, 3u);
  const auto created = host.create_unique_file_in(*folder, ".part");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->path.starts_with(".") && created->path.ends_with(".part")) << created->path;
  ASSERT_TRUE(host.write_all(created->handle, "new"));
  ASSERT_TRUE(host.finish_file(created->handle, std::nullopt));
  // The link's name is replaced as itself; its target keeps its content.
  EXPECT_TRUE(host.replace_file_in(*folder, created->path, "to_f"));
  EXPECT_FALSE(fs::is_symlink(home_ + "/moved/to_f"));
  EXPECT_EQ(host.read_file(home_ + "/moved/f.txt", 10).value(), "abc");
  EXPECT_EQ(host.read_file(home_ + "/moved/to_f", 10).value(), "new");
  EXPECT_EQ(host.remove_file_in(*folder, "sub").error(), std::errc::is_a_directory);
  EXPECT_TRUE(host.remove_file_in(*folder, "to_f"));
  const auto inner = host.open_entry_in(*folder, "sub");
  ASSERT_TRUE(inner);
  EXPECT_EQ(host.real_path_of(*inner).value_or("<none>"), home_resolved_ + "/moved/sub");
  host.close_file(*inner);
  // A name that is no name of the folder is refused before any call.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "sub/x", "../moved", std::string("f\0x", 3), std::string(256, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host.metadata_in(*folder, name, false).error(), std::errc::invalid_argument);
    EXPECT_EQ(host.open_entry_in(*folder, name).error(), std::errc::invalid_argument);
    EXPECT_EQ(host.make_folder_in(*folder, name).error(), std::errc::invalid_argument);
    EXPECT_EQ(host.replace_file_in(*folder, "f.txt", name).error(), std::errc::invalid_argument);
    EXPECT_EQ(host.remove_file_in(*folder, name).error(), std::errc::invalid_argument);
  }
  EXPECT_TRUE(host.metadata_in(*folder, std::string(255, 'n'), false).error() == std::errc::no_such_file_or_directory);
  host.close_file(*folder);
}

TEST_F(HostFiles, AWriteMakesItsFoldersOnlyInsideDecidedFolders) {
  write("file", "x");
  fs::create_directory(home_ + "/shared");
  const auto inside = [this](std::string_view path) -> std::expected<void, AgentError> {
    if (path_inside_folder(path, home_resolved_ + "/shared")) return {};
    return std::unexpected(AgentError::forbidden("only the shared folder"));
  };
  const FileAccess limited{.paths = *paths_, .home = home_, .home_resolved = home_resolved_, .recheck = inside};
  const struct {
    const char* path;
    std::string answer;  // the answer's bytes, or the error's status and text
    std::vector<const char*> made;  // folders that exist afterwards
    std::vector<const char*> not_made;
  } rows[] = {
      {"shared/new/deeper/x.txt", "1", {"shared/new/deeper"}, {}},
      {"shared/x.txt", "1", {}, {}},
      // Refused before anything is made in a folder it is not allowed.
      {"other/new/x.txt", "403 only the shared folder", {}, {"other"}},
      {"shared/../other/x.txt", "403 only the shared folder", {}, {"other"}},
      {"file/sub/x.txt", "500 NotADirectoryError: [Errno 20] Not a directory: '{home}/file/sub'", {}, {}},
      {"file/x.txt", "500 FileExistsError: [Errno 17] File exists: '{home}/file'", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto answer = files_write(limited, {{"path", row.path}, {"content", "x"}});
    std::string expected = row.answer;
    if (const auto at = expected.find("{home}"); at != std::string::npos) expected.replace(at, 6, home_);
    EXPECT_EQ(answer ? std::to_string(answer->at("bytes").get<int>())
                     : std::to_string(answer.error().status()) + " " + agent_error_text(answer.error()),
              expected);
    for (const char* made : row.made) EXPECT_TRUE(fs::is_directory(home_ + "/" + made)) << made;
    for (const char* not_made : row.not_made) EXPECT_FALSE(fs::exists(home_ + "/" + not_made)) << not_made;
  }
  // Writers making the same folders at once all succeed.
  std::vector<std::jthread> threads;
  std::atomic<int> written{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      written += files_write(limited, {{"path", "shared/t/u/v/w" + std::to_string(i)}, {"content", "x"}}).has_value();
    });
  }
  threads.clear();
  EXPECT_EQ(written, 8);
}

TEST_F(HostFiles, MakeDirsLikeOsMakedirs) {
  const PathHost& host = host_paths();
  EXPECT_TRUE(files_makedirs(host, home_));
  EXPECT_TRUE(files_makedirs(host, home_ + "/a/b/c/"));
  EXPECT_TRUE(fs::is_directory(home_ + "/a/b/c"));
  EXPECT_TRUE(files_makedirs(host, home_ + "/x/."));
  EXPECT_TRUE(fs::is_directory(home_ + "/x"));
  write("file");
  EXPECT_EQ(files_makedirs(host, home_ + "/file").error(),
            AgentError::py("FileExistsError", "[Errno 17] File exists: '" + home_ + "/file'"));
  EXPECT_EQ(files_makedirs(host, home_ + "/file/sub").error(),
            AgentError::py("NotADirectoryError", "[Errno 20] Not a directory: '" + home_ + "/file/sub'"));
  fs::create_directory_symlink(home_ + "/a", home_ + "/link");
  EXPECT_EQ(files_makedirs(host, home_ + "/link").error().exception(), "FileExistsError");
  std::vector<std::jthread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { made += files_makedirs(host, home_ + "/t/u/v/w").has_value(); });
  }
  threads.clear();
  EXPECT_EQ(made, 8);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
