// File view, push, pull and remove: the storage link rules, the path
// functions, the view's forms over this host's own files (sparse where
// large), confinement to the home folder and removal. Transfers themselves
// run against real servers in tests/peers/check_agent_moves.py.
#include "infra/device-agent/shared/moves.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace zor::infra::device_agent::shared {
namespace {

namespace fs = std::filesystem;

TEST(StorageLinks, EachStateOfTheStorageHost) {
  const StorageHost unset{};
  const StorageHost empty{.kind = StorageHost::Kind::one, .host = ""};
  const StorageHost any{.kind = StorageHost::Kind::any, .host = ""};
  const StorageHost one{.kind = StorageHost::Kind::one, .host = "Store.Example:8443"};
  const struct {
    const StorageHost* storage;
    const char* url;
    bool accepted;
  } rows[] = {
      {&unset, "https://store.example:8443/a", false},
      {&empty, "https://store.example:8443/a", false},
      {&empty, "https:///a", false},
      {&any, "https://anything.example/a", true},
      {&any, "http://127.0.0.1:8000/a", true},
      {&any, "http://127.0.0.1/a", true},
      {&any, "http://127.0.0.10/a", false},
      {&any, "http://127.0.0.1.example/a", false},
      {&any, "http://localhost:8000/a", false},
      {&any, "ftp://127.0.0.1/a", false},
      {&one, "https://store.example:8443/a?b", true},
      {&one, "https://STORE.example:8443#x", true},
      {&one, "https://store.example:8443", true},
      {&one, "https://user@store.example:8443/a", false},
      {&one, "https://store.example/a", false},
      {&one, "https://store.example:8443.evil/a", false},
      {&one, "http://store.example:8443/a", false},
      {&one, "HTTPS://store.example:8443/a", false},
  };
  for (const auto& row : rows) {
    const auto link = storage_link_arg(*row.storage, Json{{"url", row.url}});
    if (row.accepted) {
      EXPECT_EQ(link.value_or("<refused>"), row.url);
    } else {
      ASSERT_FALSE(link) << row.url;
      EXPECT_EQ(link.error(), AgentError::bad_request("url: a link to the shop's storage")) << row.url;
    }
  }
  EXPECT_EQ(storage_link_arg(any, Json::object()).error(), AgentError::bad_request("url is required"));
  EXPECT_EQ(storage_link_arg(any, Json{{"url", nullptr}}).error(), AgentError::bad_request("url is required"));
  EXPECT_EQ(storage_link_arg(any, Json{{"url", 5}}).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
}

TEST(PathFunctions, DirnameAsPythonSplits) {
  const std::pair<const char*, const char*> rows[] = {
      {"a/b.txt", "a"}, {"b.txt", ""}, {"/x", "/"}, {"C:/x", "C:/"}, {"a/b/", "a/b"}, {"a//b", "a"},
      {"C:\\Users\\me\\f", "C:/Users/me"}, {"//", "//"},
  };
  for (const auto& [path, folder] : rows) EXPECT_EQ(path_dirname(path), folder) << path;
}

// The home folder's containment: the folder itself or a path below it
// after a separator; a sibling whose name begins with the folder's is not.
TEST(PathFunctions, InsideAFolderIsTheFolderOrBelowASeparator) {
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } rows[] = {
      {"C:/Users/ana", "C:/Users/ana", true},
      {"C:/Users/ana/f.txt", "C:/Users/ana", true},
      {"C:/Users/ana/", "C:/Users/ana", true},
      {"C:/Users/ana2", "C:/Users/ana", false},
      {"C:/Users/ana2/f.txt", "C:/Users/ana", false},
      {"C:/Users/ana.old/f.txt", "C:/Users/ana", false},
      {"C:/Users/an", "C:/Users/ana", false},
      {"C:/Users", "C:/Users/ana", false},
      {"", "C:/Users/ana", false},
  };
  for (const auto& row : rows) EXPECT_EQ(path_inside_folder(row.path, row.folder), row.inside) << row.path;
}

class HostMoves : public ::testing::Test {
 protected:
  HostMoves() {
    std::string pattern = ::testing::TempDir() + "/agent_moves_XXXXXX";
    home_ = ::mkdtemp(pattern.data()) != nullptr ? pathx_normalize(pattern) : std::string();
    home_ = pathx_resolve(host_paths(), home_);
    paths_ = std::make_unique<HostPathsWithEnvironment>(std::map<std::string, std::string, std::less<>>{{"HOME", home_}});
  }
  ~HostMoves() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  void write(const std::string& relative, std::string_view content) const {
    fs::create_directories((fs::path(home_) / relative).parent_path());
    std::ofstream(fs::path(home_) / relative, std::ios::binary) << content;
  }
  void sparse(const std::string& relative, off_t size) const {
    const std::string path = home_ + "/" + relative;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);  // NOLINT
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  MoveAccess access() const {
    return {.files = {.paths = *paths_, .home = home_, .home_resolved = home_, .recheck = {}},
            .storage = {},
            .transfers = {},
            .stop = {}};
  }
  FileAnswer view(const Json& body) const { return files_view(access(), body); }
  std::string text(const FileAnswer& answer) const {
    return answer ? answer->dump() : std::to_string(answer.error().status()) + " " + agent_error_text(answer.error());
  }

  std::string home_;
  std::unique_ptr<HostPathsWithEnvironment> paths_;
};

TEST_F(HostMoves, ViewOfTextAndOfWhatCannotBeRead) {
  // 511,999 ASCII bytes, then "é": the head cuts it after its first byte.
  write("long.txt", std::string(511'999, 'a') + "\xC3\xA9" + std::string(88'000, 'b'));
  auto cut = view({{"path", "long.txt"}, {"textChars", 600'000}});
  ASSERT_TRUE(cut) << text(cut);
  EXPECT_EQ(cut->at("text"), std::string(511'999, 'a'));
  EXPECT_EQ(cut->at("cut"), true);
  auto limited = view({{"path", "long.txt"}});
  ASSERT_TRUE(limited) << text(limited);
  EXPECT_EQ(limited->at("text"), std::string(30'000, 'a'));
  write("short.txt", "h\xC3\xA9llo");
  EXPECT_EQ(text(view({{"path", "short.txt"}, {"textChars", 2}})),
            "{\"path\":\"" + home_ + "/short.txt\",\"name\":\"short.txt\",\"mediaType\":\"text/plain\",\"bytes\":6,"
            "\"as\":\"text\",\"text\":\"h\xC3\xA9\",\"cut\":true}");
  EXPECT_EQ(view({{"path", "short.txt"}, {"textChars", 5}})->at("cut"), false);
  EXPECT_EQ(view({{"path", "short.txt"}, {"textChars", -4}})->at("text"), "");
  EXPECT_EQ(view({{"path", "short.txt"}, {"textChars", nullptr}})->at("text"), "h\xC3\xA9llo");
  const std::string unreadable = "It can't be read here; open it on the computer to work with it.";
  write("bad.txt", std::string(100, '\xFF'));
  write("nul.txt", std::string("ab\0cd", 5));
  for (const char* name : {"bad.txt", "nul.txt"}) {
    auto line = view({{"path", name}});
    ASSERT_TRUE(line) << text(line);
    EXPECT_EQ(line->at("as"), "line");
    EXPECT_EQ(line->at("why"), unreadable);
  }
}

TEST_F(HostMoves, ViewOfDocumentsFoldersAndArguments) {
  sparse("big.pdf", 12'000'000);
  write("small.pdf", "%PDF-1.4 tiny");
  auto big = view({{"path", "big.pdf"}});
  ASSERT_TRUE(big) << text(big);
  EXPECT_EQ(big->at("why"), "It's too big to read here; open it on the computer to read it.");
  auto small = view({{"path", "small.pdf"}});
  ASSERT_TRUE(small) << text(small);
  EXPECT_EQ(text(small), "{\"path\":\"" + home_ + "/small.pdf\",\"name\":\"small.pdf\",\"mediaType\":\"application/pdf\","
                         "\"bytes\":13,\"as\":\"document\",\"data\":\"JVBERi0xLjQgdGlueQ==\"}");
  // pdfMax at the size and one below; below 1 counts as 0.
  EXPECT_EQ(view({{"path", "small.pdf"}, {"pdfMax", 13}})->at("as"), "document");
  EXPECT_EQ(view({{"path", "small.pdf"}, {"pdfMax", 12}})->at("as"), "line");
  EXPECT_EQ(view({{"path", "small.pdf"}, {"pdfMax", -1}})->at("as"), "line");
  EXPECT_EQ(view({{"path", "small.pdf"}, {"pdfMax", nullptr}})->at("as"), "document");
  fs::create_directory(home_ + "/dir");
  fs::create_directory_symlink(home_ + "/dir", home_ + "/to_dir");
  EXPECT_EQ(text(view({{"path", "dir"}})), "400 " + home_ + "/dir is a folder");
  EXPECT_EQ(text(view({{"path", "to_dir"}})), "400 " + home_ + "/dir is a folder");
  write("broken.png", "not a picture");
  EXPECT_EQ(view({{"path", "broken.png"}})->at("why"),
            "This kind of picture can't be shown here; open it on the computer to look at it.");
  EXPECT_EQ(text(view({{"path", "small.pdf"}, {"side", "x"}})),
            "500 ValueError: invalid literal for int() with base 10: 'x'");
  EXPECT_EQ(text(view({{"path", "../elsewhere"}})), "400 " + pathx_split_name(home_).first + "/elsewhere is outside the home folder");
  // A sibling whose name begins with the home folder's is outside too; the
  // home folder reached by a way out and back in is inside.
  const std::string home_name = pathx_split_name(home_).second;
  EXPECT_EQ(text(view({{"path", "../" + home_name + "2/f.png"}})), "400 " + home_ + "2/f.png is outside the home folder");
  EXPECT_EQ(text(view({{"path", "../" + home_name + "/dir"}})), "400 " + home_ + "/dir is a folder");
  EXPECT_EQ(text(view(Json::object())), "400 path is required");
}

TEST_F(HostMoves, TransfersRefuseBeforeConnecting) {
  sparse("huge.bin", 150'000'000);
  MoveAccess any = access();
  any.storage = {.kind = StorageHost::Kind::any, .host = ""};
  // Port 9 on loopback: nothing listens, so a connection would fail otherwise.
  EXPECT_EQ(text(files_push(any, {{"path", "huge.bin"}, {"url", "http://127.0.0.1:9/x"}})),
            "400 " + home_ + "/huge.bin is 150 MB; files over 100 MB stay on the computer");
  EXPECT_EQ(text(files_push(access(), {{"path", "huge.bin"}, {"url", "http://127.0.0.1:9/x"}})),
            "400 url: a link to the shop's storage");
  EXPECT_EQ(text(files_pull(any, {{"path", "x.bin"}})), "400 url is required");
  const auto refused = files_pull(any, {{"path", "got/x.bin"}, {"url", "http://127.0.0.1:9/x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().exception(), "PullError");
  EXPECT_TRUE(refused.error().message().starts_with("the shop's storage: ")) << refused.error().message();
  EXPECT_FALSE(fs::exists(home_ + "/got"));
  // A stop already requested ends the transfer at once.
  std::stop_source stop;
  stop.request_stop();
  any.stop = stop.get_token();
  write("small.bin", "abc");
  const auto stopped = files_push(any, {{"path", "small.bin"}, {"url", "http://127.0.0.1:9/x"}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().exception(), "PushError");
}

TEST_F(HostMoves, RemoveAFileNotAFolder) {
  write("gone.txt", "x");
  fs::create_directory(home_ + "/dir");
  EXPECT_EQ(text(files_remove(access(), {{"path", "gone.txt"}})), "{\"path\":\"" + home_ + "/gone.txt\",\"removed\":true}");
  EXPECT_FALSE(fs::exists(home_ + "/gone.txt"));
  EXPECT_EQ(text(files_remove(access(), {{"path", "dir"}})), "400 " + home_ + "/dir is a folder, which mv leaves where it is");
  EXPECT_EQ(text(files_remove(access(), {{"path", "gone.txt"}})),
            "404 [Errno 2] No such file or directory: '" + home_ + "/gone.txt'");
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
