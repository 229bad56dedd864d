// Downloads into Downloads and uploads to storage links, against the
// stand-in service (tests/peers/device_hub.mjs) over HTTP and HTTPS.

#include "src/files/transfers.h"

#include "src/files/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "src/files/tests/support.h"

#include "common/base64.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "src/tests/hub_peer.h"

namespace zor::app::files {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::read_file;
using testing::run;
using testing_support::HubPeer;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct Certificates {
  infra::vault_crypto::testing::TestCertificates trusted = infra::vault_crypto::testing::make_test_certificates();
  fs::path cert;
  fs::path key;
  Certificates() {
    infra::vault_crypto::testing::trust_through_environment(trusted);
    cert = infra::vault_crypto::testing::write_temporary("transfers-cert", trusted.leaf_pem);
    key = infra::vault_crypto::testing::write_temporary("transfers-key", trusted.leaf_key_pem);
  }
  Json tls() const { return Json{{"cert", cert.string()}, {"key", key.string()}}; }
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

Json answer(int status, std::string body, Json headers = Json::array({Json::array({"content-type", "text/plain"})})) {
  return Json{{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

// The stand-in's scripts: "<METHOD> <path>" → one answer for every caller.
Json scripts(std::initializer_list<std::pair<std::string, Json>> rows) {
  Json all = Json::object();
  for (const auto& [key, value] : rows) all[key] = {{"*", Json::array({value})}};
  return all;
}

// The next request the stand-in kept is the sentinel's: nothing came before.
void expect_nothing_before_sentinel(HubPeer& hub, const std::string& base) {
  ASSERT_FALSE(run(save_download_to(base + "/sentinel", "s", std::nullopt)));
  const auto next = hub.next_request();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["url"], "/sentinel");
}

// ---- names ----------------------------------------------------------------

TEST(DownloadNames, TheLastComponentOrDownload) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"..\\report.pdf", "report.pdf"},
      {"..\\..\\setup.exe", "setup.exe"},
      {"C:setup.exe", "setup.exe"},
      {"c:\\Users\\x\\setup.exe", "setup.exe"},
      {"/abs/x.txt/", "x.txt"},
      {"a/./b/.", "b"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {"C:", "download"},
      {"C:\\", "download"},
      {"/", "download"},
      {"\\\\", "download"},
      {"...", "..."},
      {"1:x", "1:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.name), c.file) << c.name;
}

TEST(DownloadNames, NumberedCandidates) {
  EXPECT_EQ(numbered_name("report.pdf", 2), "report 2.pdf");
  EXPECT_EQ(numbered_name("report.pdf", 3), "report 3.pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar 2.gz");
  EXPECT_EQ(numbered_name("notes", 2), "notes 2");
  EXPECT_EQ(numbered_name(".env", 2), ".env 2");
  EXPECT_EQ(numbered_name("name.", 2), "name 2.");
  EXPECT_EQ(numbered_name("..x", 10), ". 10.x");
  EXPECT_EQ(numbered_name("download", 18446744073709551615ull), "download 18446744073709551615");
}

TEST(DownloadNames, HomeIsHomeWhenItIsText) {
  const char* old = std::getenv("HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(home_from_environment(), "/home/ana");
  ::setenv("HOME", "/home/\xC3\x28", 1);
  EXPECT_EQ(home_from_environment(), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(home_from_environment(), std::nullopt);
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

// ---- save_download --------------------------------------------------------

struct Downloads {
  TempFolder home;
  fs::path folder = home.path / "Downloads";
  Downloads() { fs::create_directories(folder); }
};

TEST(SaveDownload, LinksItRefusesAndLinksThatFail) {
  HubPeer hub(Json{{"scripts", scripts({{"GET /missing.pdf", answer(404, "nope")},
                                        {"GET /cut.pdf", Json{{"status", 200}, {"body", std::string(4000, 'x')},
                                                              {"closeMidBody", true}}},
                                        {"GET /fine.pdf", answer(200, "fine")},
                                        {"GET /sentinel", answer(404, "")}})}});
  ASSERT_GT(hub.port, 0);
  Downloads d;
  const std::string home = d.home.path.string();
  for (const std::string url : {"HTTP://127.0.0.1/x", "ftp://127.0.0.1/x", " http://127.0.0.1/x", "", "http:/"}) {
    EXPECT_EQ(run(save_download_to(url, "x.pdf", home)).error(), "That isn't a link Vorn can save from.") << url;
  }
  // Nothing was fetched for them.
  expect_nothing_before_sentinel(hub, hub.base());

  EXPECT_EQ(run(save_download_to("http://", "r.pdf", home)).error(),
            "r.pdf didn't download. Check the internet connection.");
  EXPECT_EQ(run(save_download_to("https://", "", home)).error(), " didn't download. Check the internet connection.");
  EXPECT_EQ(run(save_download_to(hub.base() + "/missing.pdf", "a/b.pdf", home)).error(),
            "a/b.pdf didn't download (404). Try again.");
  EXPECT_EQ(run(save_download_to(hub.base() + "/cut.pdf", "c.pdf", home)).error(),
            "c.pdf didn't finish downloading. Try again.");
  // A link that would split its request line is not sent.
  EXPECT_EQ(run(save_download_to(hub.base() + "/fine.pdf\r\nX-Evil: 1", "e.pdf", home)).error(),
            "e.pdf didn't download. Check the internet connection.");
  EXPECT_EQ(run(save_download_to(hub.base() + "/fine pdf", "e.pdf", home)).error(),
            "e.pdf didn't download. Check the internet connection.");
  // A port nothing listens on.
  EXPECT_EQ(run(save_download_to("http://127.0.0.1:1/x", "..\\n.pdf", home)).error(),
            "..\\n.pdf didn't download. Check the internet connection.");
  EXPECT_TRUE(names_in(d.folder).empty());

  // Without a home folder the body is still read to its end first: a cut
  // body says so, a whole one says there is no home.
  EXPECT_EQ(run(save_download_to(hub.base() + "/cut.pdf", "c.pdf", std::nullopt)).error(),
            "c.pdf didn't finish downloading. Try again.");
  EXPECT_EQ(run(save_download_to(hub.base() + "/fine.pdf", "f.pdf", std::nullopt)).error(),
            "No home folder to save into.");

  // No Downloads folder: not made.
  TempFolder bare;
  EXPECT_EQ(run(save_download_to(hub.base() + "/fine.pdf", "x/report.pdf", bare.path.string())).error(),
            "Couldn't save report.pdf to Downloads.");
  EXPECT_FALSE(fs::exists(bare.path / "Downloads"));
}

TEST(SaveDownload, FollowsTenRedirectsAndNoMore) {
  // /r0 → /r1 → … → /r10 → /file; /s0 → … → /s11 → /file.
  Json all = scripts({{"GET /file", answer(200, "arrived")}});
  for (int i = 0; i < 11; ++i) {
    const std::string next = i == 9 ? "/file" : "/r" + std::to_string(i + 1);
    all["GET /r" + std::to_string(i)] = {{"*", Json::array({answer(302, "", Json::array({Json::array({"location", next})}))})}};
  }
  for (int i = 0; i < 11; ++i) {
    const std::string next = i == 10 ? "/file" : "/s" + std::to_string(i + 1);
    all["GET /s" + std::to_string(i)] = {{"*", Json::array({answer(302, "", Json::array({Json::array({"location", next})}))})}};
  }
  HubPeer hub(Json{{"scripts", all}});
  Downloads d;
  const auto saved = run(save_download_to(hub.base() + "/r0", "file.txt", d.home.path.string()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(d.folder / "file.txt"), "arrived");
  EXPECT_EQ(run(save_download_to(hub.base() + "/s0", "file.txt", d.home.path.string())).error(),
            "file.txt didn't download (302). Try again.");
}

TEST(SaveDownload, TheNameChosenInDownloads) {
  HubPeer hub(Json{{"scripts", scripts({{"GET /r", answer(200, "BODY")}})}});
  const std::string url = hub.base() + "/r";
  Downloads d;
  const std::string home = d.home.path.string();
  const auto save = [&](const std::string& name) { return run(save_download_to(url, name, home)); };

  std::ofstream(d.folder / "report.pdf") << "old";
  std::ofstream(d.folder / "report 2.pdf") << "old 2";
  const auto third = save("report.pdf");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, (d.folder / "report 3.pdf").string());
  EXPECT_EQ(read_file(d.folder / "report 3.pdf"), "BODY");
  EXPECT_EQ(read_file(d.folder / "report.pdf"), "old");

  fs::create_directory(d.folder / "folder.pdf");
  EXPECT_EQ(save("folder.pdf").value(), (d.folder / "folder 2.pdf").string());

  EXPECT_EQ(save("..\\..\\setup.exe").value(), (d.folder / "setup.exe").string());
  EXPECT_EQ(save("C:setup.exe").value(), (d.folder / "setup 2.exe").string());
  EXPECT_EQ(save("").value(), (d.folder / "download").string());
  EXPECT_EQ(save("..").value(), (d.folder / "download 2").string());
  EXPECT_EQ(save("a/..").value(), (d.folder / "download 3").string());
  for (const char* taken : {"archive.tar.gz", "notes", ".env"}) std::ofstream(d.folder / taken) << "x";
  EXPECT_EQ(save("archive.tar.gz").value(), (d.folder / "archive.tar 2.gz").string());
  EXPECT_EQ(save("notes").value(), (d.folder / "notes 2").string());
  EXPECT_EQ(save(".env").value(), (d.folder / ".env 2").string());

  // A link to an existing file takes the name too.
  std::ofstream(d.home.path / "elsewhere.txt") << "mine";
  fs::create_symlink(d.home.path / "elsewhere.txt", d.folder / "linked.txt");
  EXPECT_EQ(save("linked.txt").value(), (d.folder / "linked 2.txt").string());
  EXPECT_EQ(read_file(d.home.path / "elsewhere.txt"), "mine");

  // A dangling link is never followed out of Downloads: the next number is
  // written and the link's target is not made.
  fs::create_symlink(d.home.path / "planted.pdf", d.folder / "dangling.pdf");
  EXPECT_EQ(save("dangling.pdf").value(), (d.folder / "dangling 2.pdf").string());
  EXPECT_FALSE(fs::exists(d.home.path / "planted.pdf"));
  EXPECT_TRUE(fs::is_symlink(d.folder / "dangling.pdf"));

  // New files are 0644 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((d.folder / "download").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(SaveDownload, AFailedWriteNamesTheFileBeforeItsNumber) {
  HubPeer hub(Json{{"scripts", scripts({{"GET /r", answer(200, "BODY")}})}});
  Downloads d;
  // The longest name the file system takes is taken; its numbered form is
  // one the file system refuses.
  const std::string longest(255, 'n');
  std::ofstream(d.folder / longest) << "x";
  EXPECT_EQ(run(save_download_to(hub.base() + "/r", "dir/" + longest, d.home.path.string())).error(),
            "Couldn't save " + longest + " to Downloads.");
  // A name the file system cannot hold at all.
  EXPECT_EQ(run(save_download_to(hub.base() + "/r", std::string("a\0b.pdf", 7), d.home.path.string())).error(),
            std::string("Couldn't save a\0b.pdf to Downloads.", 35));
  EXPECT_EQ(names_in(d.folder), std::set<std::string>{longest});
}

TEST(SaveDownload, EightAtOnceMakeEightFiles) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
  HubPeer hub(Json{{"scripts", scripts({{"GET /big", Json{{"status", 200}, {"bodyBase64", base64_encode(bytes)}}}})}});
  Downloads d;
  asio::thread_pool pool(8);
  std::vector<std::future<std::expected<std::string, std::string>>> saves;
  for (int i = 0; i < 8; ++i) {
    saves.push_back(asio::co_spawn(pool, save_download_to(hub.base() + "/big", "report.pdf", d.home.path.string()),
                                   asio::use_future));
  }
  std::set<std::string> paths;
  for (auto& save : saves) {
    ASSERT_EQ(save.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto path = save.get();
    ASSERT_TRUE(path) << path.error();
    paths.insert(*path);
  }
  pool.join();
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(names_in(d.folder), (std::set<std::string>{"report.pdf", "report 2.pdf", "report 3.pdf", "report 4.pdf",
                                                        "report 5.pdf", "report 6.pdf", "report 7.pdf", "report 8.pdf"}));
  for (const std::string& path : paths) EXPECT_EQ(read_file(path), bytes) << path;
}

// ---- upload_file ----------------------------------------------------------

TEST(ReadSend, TheRecordAndTheArray) {
  const auto ok = [](const char* text) {
    auto send = read_send(Json::parse(text));
    EXPECT_TRUE(send) << text << ": " << (send ? "" : send.error());
    return send.value_or(Send{});
  };
  Send s = ok(R"({"path": "/p", "url": "https://u", "headers": {"x-a": "1", "x-b": "2"}, "other": 5})");
  EXPECT_EQ(s.path, "/p");
  EXPECT_EQ(s.url, "https://u");
  EXPECT_EQ(s.headers, (std::vector<std::pair<std::string, std::string>>{{"x-a", "1"}, {"x-b", "2"}}));
  EXPECT_TRUE(ok(R"({"url": "https://u", "path": "/p"})").headers.empty());
  EXPECT_EQ(ok(R"(["/p", "https://u"])").url, "https://u");
  EXPECT_EQ(ok(R"(["/p", "https://u", {"k": "v"}])").headers.size(), 1u);

  const struct {
    const char* text;
    const char* reason;
  } refused[] = {
      {R"({"url": "https://u"})", "missing field `path`"},
      {R"({"path": "/p"})", "missing field `url`"},
      {R"({"path": 5, "url": "https://u"})", "invalid type: integer `5`, expected a string"},
      {R"({"path": "/p", "url": null})", "invalid type: null, expected a string"},
      {R"({"path": "/p", "url": "u", "headers": ["a"]})",
       "invalid type: sequence, expected a map of header names to values"},
      {R"({"path": "/p", "url": "u", "headers": null})", "invalid type: null, expected a map of header names to values"},
      {R"({"path": "/p", "url": "u", "headers": {"a": 1}})", "invalid type: integer `1`, expected a string"},
      {R"(["/p"])", "invalid length 1, expected 2 or 3 elements"},
      {R"(["/p", "u", {}, 4])", "invalid length 4, expected 2 or 3 elements"},
      {R"([1, "u"])", "invalid type: integer `1`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected a record with path, url and headers"},
  };
  for (const auto& c : refused) {
    const auto send = read_send(Json::parse(c.text));
    ASSERT_FALSE(send) << c.text;
    EXPECT_EQ(send.error(), c.reason) << c.text;
  }
}

TEST(UploadFile, RefusalsAndFailures) {
  HubPeer hub(Json{{"tls", certificates().tls()},
                   {"scripts", scripts({{"PUT /denied", answer(403, "denied")},
                                        {"PUT /moved", answer(307, "", Json::array({Json::array({"location", "/x"})}))},
                                        {"GET /sentinel", answer(404, "")}})}});
  ASSERT_GT(hub.port, 0);
  TempFolder folder;
  const fs::path photo = folder.path / "photo.jpg";
  std::ofstream(photo) << "jpeg";
  const std::string storage = hub.secure_base();

  for (const std::string url : {"http://127.0.0.1/x", "https:/", "HTTPS://127.0.0.1/x", "https:/x"}) {
    // Refused before the file is read: a missing file says the same.
    EXPECT_EQ(run(upload_file({photo.string(), url, {}})).error(), "That isn't a storage link.") << url;
    EXPECT_EQ(run(upload_file({(folder.path / "none").string(), url, {}})).error(), "That isn't a storage link.");
  }
  // "https://" is eight characters: it passes, and names nothing.
  EXPECT_EQ(run(upload_file({photo.string(), "https://", {}})).error(),
            "photo.jpg didn't upload. Check the internet connection.");

  EXPECT_EQ(run(upload_file({"C:\\x\\photo.jpg", storage + "/u", {}})).error(), "Couldn't read photo.jpg.");
  EXPECT_EQ(run(upload_file({(folder.path / "gone" / "photo.jpg").string(), storage + "/u", {}})).error(),
            "Couldn't read photo.jpg.");
  fs::create_directory(folder.path / "album");
  EXPECT_EQ(run(upload_file({(folder.path / "album").string(), storage + "/u", {}})).error(), "Couldn't read album.");
  // A pipe is no file to send, and does not hold the call.
  ASSERT_EQ(::mkfifo((folder.path / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(run(upload_file({(folder.path / "pipe").string(), storage + "/u", {}})).error(), "Couldn't read pipe.");
  EXPECT_EQ(run(upload_file({"", storage + "/u", {}})).error(), "Couldn't read .");

  // A header the wire cannot carry: nothing is sent.
  EXPECT_EQ(run(upload_file({photo.string(), storage + "/u", {{"x bad", "1"}}})).error(),
            "photo.jpg didn't upload. Check the internet connection.");
  EXPECT_EQ(run(upload_file({photo.string(), storage + "/u", {{"x-ok", "line\nbreak"}}})).error(),
            "photo.jpg didn't upload. Check the internet connection.");
  EXPECT_EQ(run(upload_file({photo.string(), storage + "/u\r\nX-Evil: 1", {}})).error(),
            "photo.jpg didn't upload. Check the internet connection.");
  EXPECT_FALSE(run(save_download_to(storage + "/sentinel", "s", std::nullopt)));
  const auto sentinel = hub.next_request();
  ASSERT_TRUE(sentinel);
  EXPECT_EQ((*sentinel)["url"], "/sentinel");

  // Any status is an answer; a redirect is not followed.
  EXPECT_EQ(run(upload_file({photo.string(), storage + "/denied", {}})).value(), 403);
  EXPECT_EQ(run(upload_file({photo.string(), storage + "/moved", {}})).value(), 307);
  EXPECT_EQ((*hub.next_request())["url"], "/denied");
  EXPECT_EQ((*hub.next_request())["url"], "/moved");
  // A port nothing listens on.
  EXPECT_EQ(run(upload_file({photo.string(), "https://127.0.0.1:1/u", {}})).error(),
            "photo.jpg didn't upload. Check the internet connection.");
}

TEST(UploadFile, WhatTheStorageGets) {
  HubPeer hub(Json{{"tls", certificates().tls()}, {"scripts", scripts({{"PUT /store/a.bin", answer(200, "")}})}});
  TempFolder folder;
  std::string bytes("\0\x01\xFF\xFE plain text \r\n", 18);
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i % 253);
  std::ofstream(folder.path / "a.bin", std::ios::binary) << bytes;
  const auto status = run(upload_file({(folder.path / "a.bin").string(), hub.secure_base() + "/store/a.bin?sig=1",
                                       {{"x-amz-meta-name", "a.bin"}, {"content-type", "application/octet-stream"}}}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  const auto kept = hub.next_request();
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["method"], "PUT");
  EXPECT_EQ((*kept)["url"], "/store/a.bin?sig=1");
  EXPECT_EQ((*kept)["headers"]["x-amz-meta-name"], "a.bin");
  EXPECT_EQ((*kept)["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ((*kept)["headers"]["content-length"], std::to_string(bytes.size()));
  EXPECT_EQ((*kept)["bodyBase64"], base64_encode(bytes));
}

TEST(FilesRows, TheRowsAnswerOnceAndWordSendsFailureAsTheTableDoes) {
  asio::io_context io;
  std::vector<std::pair<bool, Json>> answers;
  const auto reply = [&] {
    return shell::web::Reply([&](bool ok, Json value) { answers.emplace_back(ok, std::move(value)); });
  };
  upload_file_row(io.get_executor(), Json{{"send", {{"url", "https://x"}}}}, reply());
  upload_file_row(io.get_executor(), Json{{"send", Json::array({"/p"})}}, reply());
  // Refused before any file is read or anything is sent.
  upload_file_row(io.get_executor(), Json{{"send", Json::array({"/none", "http://x"})}}, reply());
  save_download_row(io.get_executor(), Json{{"url", "ftp://x"}, {"name", "a.pdf"}}, reply());
  file_facts_row(Json{{"paths", Json::array()}}, reply());
  io.run();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], (std::pair<bool, Json>{false, "invalid args `send` for command `upload_file`: missing field `path`"}));
  EXPECT_EQ(answers[1], (std::pair<bool, Json>{false, "invalid args `send` for command `upload_file`: invalid length 1, "
                                                      "expected 2 or 3 elements"}));
  // The facts at once; the transfers from their tasks, in the order spawned.
  EXPECT_EQ(answers[2], (std::pair<bool, Json>{true, Json::array()}));
  EXPECT_EQ(answers[3], (std::pair<bool, Json>{false, "That isn't a storage link."}));
  EXPECT_EQ(answers[4], (std::pair<bool, Json>{false, "That isn't a link Vorn can save from."}));
}

}  // namespace
}  // namespace zor::app::files
