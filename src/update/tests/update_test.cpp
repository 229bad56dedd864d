#include "src/update/update.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"
#include "src/tests/hub_peer.h"
#include "src/update/minisign.h"
#include "src/update/updater.h"
#include "tests/support/build_paths.h"

namespace zor::app::update {
namespace {

namespace fs = std::filesystem;
using testing_support::HubPeer;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(zor::build_paths::update_test_data) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Certificates {
  infra::vault_crypto::testing::TestCertificates trusted = infra::vault_crypto::testing::make_test_certificates();
  fs::path cert;
  fs::path key;
  Certificates() {
    infra::vault_crypto::testing::trust_through_environment(trusted);
    cert = infra::vault_crypto::testing::write_temporary("update-cert", trusted.leaf_pem);
    key = infra::vault_crypto::testing::write_temporary("update-key", trusted.leaf_key_pem);
  }
  Json tls() const { return Json{{"cert", cert.string()}, {"key", key.string()}}; }
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

const std::string& installer() {
  static const std::string bytes = fixture("installer.bin");
  return bytes;
}
std::string signature() { return base64_encode(fixture("installer.bin.minisig")); }
std::string public_key() { return base64_encode(fixture("test.pub")); }

Json answer(int status, std::string body, Json headers = Json::array({Json::array({"content-type", "application/json"})})) {
  return Json{{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}
Json installer_answer() {
  return Json{{"status", 200},
              {"bodyBase64", base64_encode(installer())},
              {"headers", Json::array({Json::array({"content-type", "application/octet-stream"})})}};
}

// The stand-in service with scripted answers for "GET <path>".
HubPeer peer_with(std::initializer_list<std::pair<std::string, Json>> routes) {
  Json scripts = Json::object();
  for (const auto& [path, answers] : routes) {
    scripts["GET " + path] = {{"*", answers.is_array() ? answers : Json::array({answers})}};
  }
  return HubPeer(Json{{"computers", Json::object()}, {"tls", certificates().tls()}, {"scripts", scripts}});
}

std::string release(std::string_view version, const std::string& base, std::string_view platform = "windows-x86_64-nsis",
                    std::string sig = signature()) {
  Json entry{{"url", base + "/installer.exe"}, {"signature", std::move(sig)}};
  return Json{{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms", {{std::string(platform), entry}}}}
      .dump();
}

// The slot's world, recorded: log lines, restarts, tasks spawned (run by
// the test), installs (staged in a folder of its own, or refused).
struct World {
  ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::function<void()>> tasks;
  std::atomic<int> restarts{0};
  std::atomic<int> notices{0};
  std::optional<std::string> install_error;
  // Called after each store's notice (on the storing thread); set it with
  // `when_stored`.
  std::function<void()> on_store;
  void when_stored(std::function<void()> then) {
    std::lock_guard lock(mutex);
    on_store = std::move(then);
  }
  fs::path folder;
  std::shared_ptr<UpdateSlot> slot;

  explicit World(std::string feed, std::optional<std::string> environment = std::nullopt, bool from_environment = false) {
    static int counter = 0;
    folder = fs::temp_directory_path() / ("zor-update-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(folder);
    auto services = std::make_shared<UpdateServices>();
    services->configured_feed = std::move(feed);
    services->public_key = public_key();
    services->version = "0.1.72";
    if (from_environment) {
      services->feed_from_environment = [environment] { return environment; };
    } else {
      services->feed_from_environment = [] { return std::optional<std::string>(); };
    }
    services->clock = &clock;
    services->log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
    services->restart = [this] { ++restarts; };
    services->spawn = [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
    services->install = [this](const PendingUpdate& update) -> std::expected<void, std::string> {
      if (install_error) return std::unexpected(*install_error);
      return stage_installer(folder, update);
    };
    slot = std::make_shared<UpdateSlot>(
        [this] {
          ++notices;
          std::function<void()> then;
          {
            std::lock_guard lock(mutex);
            then = on_store;
          }
          if (then) then();
        },
        services);
  }
  ~World() { fs::remove_all(folder); }

  std::vector<std::string> staged() const {
    std::vector<std::string> names;
    if (!fs::exists(folder / "updates")) return names;
    for (const auto& entry : fs::directory_iterator(folder / "updates")) names.push_back(entry.path().filename().string());
    return names;
  }
  void run_tasks() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
  // Runs the spawned tasks on a thread of their own while the clock moves
  // on by `by` once they wait.
  void run_tasks_in(std::chrono::nanoseconds by) {
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      count = tasks.size();
    }
    std::thread runner([this] { run_tasks(); });
    for (std::size_t i = 0; i < count; ++i) {
      clock.await_waiters(1);
      clock.advance(by);
    }
    runner.join();
  }
};

TEST(UpdateFeedTest, HoldsOnlyAVerifiedNewerRelease) {
  const struct {
    const char* name;
    int status;
    std::function<std::string(const std::string& base)> body;
    Json download;
    std::optional<std::string> held;
    std::string error;  // a part of the error text; "" for none
  } rows[] = {
      {"the full platform key", 200, [](const std::string& b) { return release("0.1.73", b); }, installer_answer(), "0.1.73", ""},
      {"only the os and arch key", 200, [](const std::string& b) { return release("0.1.73", b, "windows-x86_64"); },
       installer_answer(), "0.1.73", ""},
      {"url and signature at the top level", 200,
       [](const std::string& b) { return Json{{"version", "0.1.73"}, {"url", b + "/installer.exe"}, {"signature", signature()}}.dump(); },
       installer_answer(), "0.1.73", ""},
      {"no update (204)", 204, [](const std::string&) { return std::string(); }, installer_answer(), std::nullopt, ""},
      {"the running version", 200, [](const std::string& b) { return release("0.1.72", b); }, installer_answer(), std::nullopt, ""},
      {"an older version", 200, [](const std::string& b) { return release("0.1.70", b); }, installer_answer(), std::nullopt, ""},
      {"a redirect (not followed)", 302, [](const std::string& b) { return b; }, installer_answer(), std::nullopt,
       "status 302"},
      {"status 500", 500, [](const std::string&) { return std::string("{}"); }, installer_answer(), std::nullopt, "status 500"},
      {"a body that is no JSON", 200, [](const std::string&) { return std::string("<html>"); }, installer_answer(), std::nullopt,
       "not JSON"},
      {"no platform entry", 200, [](const std::string& b) { return release("0.1.73", b, "linux-x86_64"); }, installer_answer(),
       std::nullopt, "windows-x86_64-nsis"},
      {"no url", 200,
       [](const std::string&) {
         return Json{{"version", "0.1.73"}, {"platforms", {{"windows-x86_64", {{"signature", signature()}}}}}}.dump();
       },
       installer_answer(), std::nullopt, "`url`"},
      {"no signature", 200,
       [](const std::string& b) { return Json{{"version", "0.1.73"}, {"url", b + "/installer.exe"}}.dump(); }, installer_answer(),
       std::nullopt, "`signature`"},
      {"a malformed version", 200, [](const std::string& b) { return release("v0.1.73", b); }, installer_answer(), std::nullopt,
       "v0.1.73"},
      {"the download answering 404", 200, [](const std::string& b) { return release("0.1.73", b); }, answer(404, "gone"),
       std::nullopt, "Download request failed with status: 404"},
      {"another key's signature", 200,
       [](const std::string& b) {
         return release("0.1.73", b, "windows-x86_64-nsis", base64_encode(fixture("installer.bin.other.minisig")));
       },
       installer_answer(), std::nullopt, kSignatureFailed},
      {"a 600 MiB body", 200, [](const std::string& b) { return release("0.1.73", b); },
       Json{{"status", 200}, {"body", "x"}, {"headers", Json::array({Json::array({"content-length", "629145600"})})}},
       std::nullopt, "larger than 512 MiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto downloads = peer_with({{"/installer.exe", row.download}});
    auto feed = peer_with({{"/latest.json", answer(row.status, row.body(downloads.secure_base()))}});
    World world(feed.secure_base() + "/latest.json");
    auto outcome = fetch_update(*world.slot);
    if (row.error.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(*outcome, row.held);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().find(row.error), std::string::npos) << outcome.error();
    }
    EXPECT_EQ(pending_update_version(*world.slot), row.held);
    EXPECT_EQ(world.notices.load(), row.held ? 1 : 0);
    auto request = feed.next_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ((*request)["method"], "GET");
    const Json& headers = (*request)["headers"];
    EXPECT_EQ(headers.value("accept", ""), "application/json");
    EXPECT_EQ(headers.value("user-agent", ""), "vorn-updater/0.1.72");
    if (row.held) {
      auto taken = world.slot->take();
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(std::string(taken->bytes.begin(), taken->bytes.end()), installer());
      auto download = downloads.next_request();
      ASSERT_TRUE(download.has_value());
      EXPECT_EQ((*download)["headers"].value("accept", ""), "application/octet-stream");
    }
  }
}

TEST(UpdateFeedTest, RefusesAnInstallerPastTheBoundAndTakesOneAtIt) {
  auto downloads = peer_with({{"/installer.exe", installer_answer()}});
  auto feed = peer_with({{"/latest.json", answer(200, release("0.1.73", downloads.secure_base()))}});
  for (const std::size_t bound : {std::size_t{4095}, std::size_t{4096}}) {
    auto built = Updater::build(UpdaterConfig{.endpoint = feed.secure_base() + "/latest.json",
                                              .public_key = public_key(),
                                              .version = "0.1.72",
                                              .max_installer_bytes = bound});
    ASSERT_TRUE(built.has_value());
    auto offered = built->check();
    ASSERT_TRUE(offered.has_value() && offered->has_value());
    auto bytes = built->download(**offered);
    EXPECT_EQ(bytes.has_value(), bound == 4096) << bound;
  }
}

// A server on loopback that answers each connection with `head` and `body`
// and closes (no declared length: the end of the connection ends the body).
class CloseDelimitedServer {
 public:
  CloseDelimitedServer(std::string head, std::string body) : head_(std::move(head)), body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(client, request, sizeof request);
          if (n <= 0) break;
          got.append(request, static_cast<std::size_t>(n));
        }
        const std::string all = head_ + body_;
        (void)::send(client, all.data(), all.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~CloseDelimitedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/installer.exe"; }

 private:
  std::string head_, body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Without a declared length the body is kept aside until it ends, then
// checked as a whole; the bound holds at the byte.
TEST(UpdateFeedTest, ADownloadOfNoDeclaredLengthIsKeptWhole) {
  CloseDelimitedServer server("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n",
                              installer());
  for (const std::size_t bound : {std::size_t{4095}, std::size_t{4096}}) {
    auto built = Updater::build(UpdaterConfig{.endpoint = "https://127.0.0.1/latest.json",
                                              .public_key = public_key(),
                                              .version = "0.1.72",
                                              .max_installer_bytes = bound});
    ASSERT_TRUE(built.has_value());
    auto bytes = built->download(Release{.version = "0.1.73", .url = server.address(), .signature = signature()});
    if (bound == 4096) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer());
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_NE(bytes.error().find("larger than"), std::string::npos) << bytes.error();
    }
  }
}

TEST(UpdateFeedTest, TakesTheAddressFromTheEnvironmentExactlyAsSet) {
  const struct {
    const char* name;
    std::optional<std::string> environment;
    std::string error;
  } rows[] = {
      {"http", "http://127.0.0.1:9/x.json", kInsecureEndpoint},
      {"empty", "", "bad update feed: relative URL without a base"},
      {"no scheme", "downloads.example/latest.json", "bad update feed: relative URL without a base"},
      {"a bad port", "https://127.0.0.1:99999/x.json", "bad update feed: invalid port number"},
  };
  for (const auto& row : rows) {
    World world("https://127.0.0.1:1/never.json", row.environment, true);
    auto outcome = fetch_update(*world.slot);
    ASSERT_FALSE(outcome.has_value()) << row.name;
    EXPECT_EQ(outcome.error(), row.error) << row.name;
  }
  // Unset: the configured feed (here one that answers 204).
  auto feed = peer_with({{"/latest.json", answer(204, "")}});
  World world(feed.secure_base() + "/latest.json", std::nullopt, true);
  auto outcome = fetch_update(*world.slot);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(feed_address(std::nullopt, "https://a.example/f.json"), "https://a.example/f.json");
  EXPECT_EQ(feed_address(std::string(), "https://a.example/f.json"), "");
}

TEST(UpdateFeedTest, FillsThePlaceholders) {
  EXPECT_EQ(fill_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "0.1.72"),
            "https://h/windows/x86_64/0.1.72/nsis");
  EXPECT_EQ(fill_placeholders("https://h/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d?v=%7B%7Bcurrent_version%7D%7D", "0.1.72"),
            "https://h/windows-x86_64?v=0.1.72");
  EXPECT_EQ(fill_placeholders("https://h/{{other}}/{target}", "0.1.72"), "https://h/{{other}}/{target}");
}

TEST(UpdateLoopTest, ChecksAt30SecondsThenEverySixHoursAndNotWhileOneIsHeld) {
  auto downloads = peer_with({{"/installer.exe", installer_answer()}});
  auto feed = peer_with({{"/latest.json", Json::array({answer(204, ""), answer(200, release("0.1.73", downloads.secure_base()))})}});
  World world(feed.secure_base() + "/latest.json");
  std::thread loop([&] { update_check_loop(world.slot); });
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::seconds(29));
  const bool early = feed.next_request(std::chrono::milliseconds(200)).has_value();
  world.clock.advance(std::chrono::seconds(1));
  const bool first = feed.next_request().has_value();
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::seconds(21599));
  const bool before_six_hours = feed.next_request(std::chrono::milliseconds(200)).has_value();
  world.clock.advance(std::chrono::seconds(1));
  const bool second = feed.next_request().has_value();
  world.clock.await_waiters(1);
  const auto held = pending_update_version(*world.slot);
  world.clock.advance(std::chrono::seconds(21600));
  world.clock.await_waiters(1);
  const bool while_held = feed.next_request(std::chrono::milliseconds(200)).has_value();
  world.slot->stop_checks();
  loop.join();
  EXPECT_FALSE(early);
  EXPECT_TRUE(first);
  EXPECT_FALSE(before_six_hours);
  EXPECT_TRUE(second);
  EXPECT_EQ(held, "0.1.73");
  EXPECT_FALSE(while_held);
  EXPECT_EQ(world.notices.load(), 1);
  EXPECT_TRUE(world.lines.empty());
}

TEST(UpdateLoopTest, LogsAFailedCheck) {
  World world("http://127.0.0.1:1/latest.json");
  std::thread loop([&] { update_check_loop(world.slot); });
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::seconds(30));
  world.clock.await_waiters(1);
  world.slot->stop_checks();
  loop.join();
  ASSERT_EQ(world.lines.size(), 1u);
  EXPECT_EQ(world.lines[0], std::string("vorn: couldn't check for an update: ") + kInsecureEndpoint);
}

// A slot holding the verified test installer.
void hold(World& world, std::string version = "0.1.73") {
  world.slot->store(PendingUpdate{.version = std::move(version),
                                  .address = "https://127.0.0.1/installer.exe",
                                  .signature = signature(),
                                  .bytes = {installer().begin(), installer().end()}});
}

TEST(UpdateInstallTest, InstallsOnceTwoSecondsLaterThenRestarts) {
  World world("https://127.0.0.1:1/latest.json");
  hold(world);
  EXPECT_EQ(begin_install(world.slot), "0.1.73");
  EXPECT_EQ(begin_install(world.slot), std::nullopt);
  EXPECT_EQ(pending_update_version(*world.slot), std::nullopt);
  EXPECT_TRUE(world.staged().empty());
  std::thread task([&] { world.run_tasks(); });
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::milliseconds(1999));
  const auto early = world.staged();
  world.clock.advance(std::chrono::milliseconds(1));
  task.join();
  EXPECT_TRUE(early.empty());
  const auto staged = world.staged();
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0], "vorn-0.1.73-setup.exe");
  const auto file = world.folder / "updates" / staged[0];
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), installer());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((world.folder / "updates").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(world.restarts.load(), 1);
  EXPECT_TRUE(world.lines.empty());
}

TEST(UpdateInstallTest, AFailedInstallIsLoggedAndTheNextCheckDownloadsAgain) {
  auto downloads = peer_with({{"/installer.exe", installer_answer()}});
  auto feed = peer_with({{"/latest.json", answer(200, release("0.1.73", downloads.secure_base()))}});
  World world(feed.secure_base() + "/latest.json");
  world.install_error = "the installer could not be started";
  ASSERT_EQ(fetch_update(*world.slot).value_or(std::nullopt), "0.1.73");
  EXPECT_EQ(begin_install(world.slot), "0.1.73");
  world.run_tasks_in(std::chrono::seconds(2));
  ASSERT_EQ(world.lines.size(), 1u);
  EXPECT_EQ(world.lines[0], "vorn: the update didn't install: the installer could not be started");
  EXPECT_EQ(world.restarts.load(), 0);
  EXPECT_EQ(pending_update_version(*world.slot), std::nullopt);
  ASSERT_TRUE(downloads.next_request().has_value());
  ASSERT_EQ(fetch_update(*world.slot).value_or(std::nullopt), "0.1.73");
  EXPECT_TRUE(downloads.next_request().has_value());
}

TEST(UpdateInstallTest, VerifiesTheBytesAgainBeforeInstalling) {
  World world("https://127.0.0.1:1/latest.json");
  hold(world);
  auto pending = world.slot->take();
  ASSERT_TRUE(pending.has_value());
  pending->bytes[7] ^= 0x01;
  world.slot->store(std::move(*pending));
  ASSERT_EQ(begin_install(world.slot), "0.1.73");
  world.run_tasks_in(std::chrono::seconds(2));
  ASSERT_EQ(world.lines.size(), 1u);
  EXPECT_TRUE(world.lines[0].starts_with(std::string("vorn: the update didn't install: ") + kSignatureFailed))
      << world.lines[0];
  EXPECT_TRUE(world.staged().empty());
  EXPECT_EQ(world.restarts.load(), 0);
}

TEST(UpdateInstallTest, QuittingStagesAHeldUpdateWithoutARestart) {
  World world("https://127.0.0.1:1/latest.json");
  hold(world);
  install_pending_on_exit(*world.slot);
  EXPECT_EQ(world.staged().size(), 1u);
  EXPECT_EQ(world.restarts.load(), 0);
  EXPECT_EQ(pending_update_version(*world.slot), std::nullopt);

  // Quitting within the two seconds: the update was taken already.
  World soon("https://127.0.0.1:1/latest.json");
  hold(soon);
  ASSERT_EQ(begin_install(soon.slot), "0.1.73");
  install_pending_on_exit(*soon.slot);
  EXPECT_TRUE(soon.staged().empty());
  EXPECT_EQ(soon.restarts.load(), 0);

  World failing("https://127.0.0.1:1/latest.json");
  failing.install_error = "disk full";
  hold(failing);
  install_pending_on_exit(*failing.slot);
  ASSERT_EQ(failing.lines.size(), 1u);
  EXPECT_EQ(failing.lines[0], "vorn: the update didn't install as the app quit: disk full");
  EXPECT_EQ(failing.restarts.load(), 0);
}

// A download host on loopback that sends each connection the installer's
// head and then holds the body until the test releases it: it counts the
// connections and sees each one its client closes while it holds.
class HeldDownload {
 public:
  HeldDownload() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe(wake_) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldDownload() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    (void)!::write(wake_[1], "x", 1);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (std::thread& held : held_) held.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/installer.exe"; }
  // Sends every held body now and each later one at once.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    (void)!::write(wake_[1], "x", 1);
  }
  // Waits (bounded) until `connections` came and `closed` of them were closed by their client.
  void await(std::size_t connections, std::size_t closed) {
    std::unique_lock lock(mutex_);
    ::zor::testing_support::await_condition(changed_, lock, [&] { return connections_ >= connections && closed_ >= closed; });
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::size_t closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      ++connections_;
      changed_.notify_all();
      held_.emplace_back([this, client] { hold(client); });
    }
  }
  void hold(int client) {
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(installer().size()) + "\r\nConnection: close\r\n\r\n";
    (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (ending_) break;
        if (released_) {
          (void)::send(client, installer().data(), installer().size(), MSG_NOSIGNAL);
          break;
        }
      }
      pollfd watched[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) break;
      if (watched[0].revents != 0) {
        // The client sends nothing more: readable means it closed.
        if (::recv(client, buffer, sizeof buffer, 0) <= 0) {
          std::lock_guard lock(mutex_);
          ++closed_;
          changed_.notify_all();
          break;
        }
      }
      // A wake for release or the end; the pipe stays readable for the other holders.
    }
    ::close(client);
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t connections_ = 0;
  std::size_t closed_ = 0;
  bool released_ = false;
  bool ending_ = false;
  std::thread thread_;
  std::vector<std::thread> held_;
};

std::string release_at(std::string_view version, const std::string& url) {
  return Json{{"version", version}, {"url", url}, {"signature", signature()}}.dump();
}

// Waits (bounded) until the fetch in flight has `count` callers waiting.
void await_waiting(UpdateSlot& slot, std::size_t count) {
  std::shared_ptr<FetchFlight> flight;
  {
    // The first caller starts it: wait for it to exist.
    const auto until = std::chrono::steady_clock::now() + ::zor::testing_support::kWaitGuard;
    while (!(flight = slot.fetch_in_flight())) {
      if (std::chrono::steady_clock::now() > until) ::zor::testing_support::wait_guard_ran_out("for a fetch to start");
      std::this_thread::yield();
    }
  }
  std::unique_lock lock(flight->mutex);
  ::zor::testing_support::await_condition(flight->changed, lock, [&] { return flight->waiting == count; });
}

// Calls that come while a check runs share it: one feed request, one
// download, one outcome for all; a caller that leaves is answered at once
// and the download goes on while another waits.
TEST(UpdateFlightTest, ConcurrentChecksShareOneDownloadAndACallerThatLeavesIsFreeAtOnce) {
  HeldDownload download;
  auto feed = peer_with({{"/latest.json", Json::array({answer(200, release_at("0.1.73", download.address()))})}});
  World world(feed.secure_base() + "/latest.json");
  constexpr std::size_t kCallers = 64;
  std::vector<std::stop_source> stops(kCallers);
  std::vector<FetchOutcome> outcomes(kCallers);
  std::vector<std::chrono::steady_clock::time_point> answered(kCallers);
  std::vector<std::jthread> callers;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      outcomes[i] = fetch_update(*world.slot, stops[i].get_token());
      answered[i] = std::chrono::steady_clock::now();
    });
  }
  download.await(1, 0);
  await_waiting(*world.slot, kCallers);
  // All but the last leave: each is answered at once, the download goes on.
  const auto left = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i + 1 < kCallers; ++i) stops[i].request_stop();
  for (std::size_t i = 0; i + 1 < kCallers; ++i) callers[i].join();
  const auto freed = std::chrono::steady_clock::now() - left;
  EXPECT_EQ(download.closed(), 0u);
  download.release();
  callers.back().join();
  EXPECT_LT(freed, std::chrono::seconds(1));
  for (std::size_t i = 0; i + 1 < kCallers; ++i) {
    ASSERT_FALSE(outcomes[i].has_value()) << i;
    EXPECT_EQ(outcomes[i].error(), kStoppedWaiting) << i;
  }
  ASSERT_TRUE(outcomes.back().has_value()) << outcomes.back().error();
  EXPECT_EQ(*outcomes.back(), "0.1.73");
  EXPECT_EQ(pending_update_version(*world.slot), "0.1.73");
  EXPECT_EQ(download.connections(), 1u);
  EXPECT_EQ(world.notices.load(), 1);
  ASSERT_TRUE(feed.next_request().has_value());
  EXPECT_FALSE(feed.next_request(std::chrono::milliseconds(200)).has_value()) << "a second feed request";
}

// When every caller has left, the download ends (its connection closed);
// the next call starts a fetch of its own.
TEST(UpdateFlightTest, TheDownloadEndsWhenNobodyWaitsAndTheNextCallStartsAnew) {
  HeldDownload download;
  auto feed = peer_with({{"/latest.json", answer(200, release_at("0.1.73", download.address()))}});
  World world(feed.secure_base() + "/latest.json");
  std::stop_source first_stop, second_stop;
  FetchOutcome first, second;
  std::jthread one([&] { first = fetch_update(*world.slot, first_stop.get_token()); });
  std::jthread two([&] { second = fetch_update(*world.slot, second_stop.get_token()); });
  download.await(1, 0);
  await_waiting(*world.slot, 2);
  first_stop.request_stop();
  one.join();
  // One still waits: the download goes on.
  await_waiting(*world.slot, 1);
  EXPECT_EQ(download.closed(), 0u);
  second_stop.request_stop();
  two.join();
  download.await(1, 1);
  EXPECT_EQ(first.error(), kStoppedWaiting);
  EXPECT_EQ(second.error(), kStoppedWaiting);
  EXPECT_EQ(pending_update_version(*world.slot), std::nullopt);
  // A new call: a new check and a new download, whose outcome it gets.
  download.release();
  EXPECT_EQ(fetch_update(*world.slot).value_or(std::nullopt), "0.1.73");
  EXPECT_EQ(download.connections(), 2u);
}

// The check loop waits for its fetch to the end: a caller that joins and
// leaves ends nothing; a caller that waits without blocking (the
// check_update command) hears the same outcome.
TEST(UpdateFlightTest, TheLoopsFetchGoesOnWhenOthersLeaveAndAnAnswerLaterHearsItsOutcome) {
  HeldDownload download;
  auto feed = peer_with({{"/latest.json", answer(200, release_at("0.1.73", download.address()))}});
  World world(feed.secure_base() + "/latest.json");
  std::jthread loop([&] { update_check_loop(world.slot); });
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::seconds(30));
  download.await(1, 0);
  std::stop_source stop;
  FetchOutcome left;
  std::jthread caller([&] { left = fetch_update(*world.slot, stop.get_token()); });
  await_waiting(*world.slot, 2);
  std::promise<FetchOutcome> later;
  fetch_update_then(*world.slot, [&later](const FetchOutcome& outcome) { later.set_value(outcome); });
  await_waiting(*world.slot, 3);
  stop.request_stop();
  caller.join();
  await_waiting(*world.slot, 2);
  download.release();
  const FetchOutcome heard = ::zor::testing_support::take_signal(later.get_future());
  ASSERT_TRUE(heard.has_value()) << heard.error();
  EXPECT_EQ(*heard, "0.1.73");
  world.clock.await_waiters(1);
  world.slot->stop_checks();
  loop.join();
  EXPECT_EQ(left.error(), kStoppedWaiting);
  EXPECT_EQ(pending_update_version(*world.slot), "0.1.73");
  EXPECT_EQ(download.connections(), 1u);
  EXPECT_EQ(download.closed(), 0u);
  EXPECT_TRUE(world.lines.empty());
  // With the update held, an answer later comes at once, on this thread.
  std::optional<FetchOutcome> now;
  fetch_update_then(*world.slot, [&now](const FetchOutcome& outcome) { now = outcome; });
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->value_or(std::nullopt), "0.1.73");
}

// The application ending stops a fetch in flight, the loop's own included.
TEST(UpdateFlightTest, StoppingTheChecksEndsTheFetchInFlight) {
  HeldDownload download;
  auto feed = peer_with({{"/latest.json", answer(200, release_at("0.1.73", download.address()))}});
  World world(feed.secure_base() + "/latest.json");
  std::jthread loop([&] { update_check_loop(world.slot); });
  world.clock.await_waiters(1);
  world.clock.advance(std::chrono::seconds(30));
  download.await(1, 0);
  world.slot->stop_checks();
  loop.join();
  download.await(1, 1);
  EXPECT_EQ(pending_update_version(*world.slot), std::nullopt);
  EXPECT_TRUE(world.lines.empty()) << world.lines.front();
}

// At most kMaxAgentUpdateWaits of the agent's requests wait for a check;
// one more is refused at once, and once they left there is room again.
TEST(AgentUpdateHookTest, AtMostEightAgentRequestsWaitForACheck) {
  HeldDownload download;
  auto feed = peer_with({{"/latest.json", answer(200, release_at("0.1.73", download.address()))}});
  World world(feed.secure_base() + "/latest.json");
  AgentUpdateHook hook(world.slot, "0.1.72");
  ASSERT_EQ(kMaxAgentUpdateWaits, 8u);
  std::stop_source stop;
  std::vector<std::expected<std::string, std::string>> answers(kMaxAgentUpdateWaits);
  std::vector<std::jthread> waiting;
  for (std::size_t i = 0; i < kMaxAgentUpdateWaits; ++i) {
    waiting.emplace_back([&, i] { answers[i] = hook.update(std::nullopt, stop.get_token()); });
  }
  download.await(1, 0);
  await_waiting(*world.slot, kMaxAgentUpdateWaits);
  const auto ninth = hook.update(std::nullopt, {});
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error(), kTooManyWaiting);
  stop.request_stop();
  for (auto& thread : waiting) thread.join();
  for (const auto& got : answers) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kStoppedWaiting);
  }
  download.await(1, 1);
  // Room again: the next request waits, and starts the install.
  download.release();
  EXPECT_EQ(hook.update(std::nullopt, {}).value_or(""),
            "Updating to 0.1.73: the Vorn app on this computer restarts and is back in about a minute.");
  EXPECT_EQ(download.connections(), 2u);
}

TEST(AgentUpdateHookTest, AnswersTheVersionsAndStartsOneInstall) {
  auto downloads = peer_with({{"/installer.exe", installer_answer()}});
  auto feed = peer_with({{"/latest.json", Json::array({answer(204, ""), answer(200, release("0.1.73", downloads.secure_base())), answer(204, "")})}});
  World world(feed.secure_base() + "/latest.json");
  AgentUpdateHook hook(world.slot, "0.1.72");
  EXPECT_EQ(hook.version(), "0.1.72");
  EXPECT_EQ(hook.offered_version(), std::nullopt);
  EXPECT_EQ(hook.update(std::nullopt, {}).value_or(""), "Vorn on this computer is already the newest version (0.1.72).");
  ASSERT_EQ(fetch_update(*world.slot).value_or(std::nullopt), "0.1.73");
  EXPECT_EQ(hook.offered_version(), "0.1.73");

  // Two at once: one install starts; the other finds it gone (or, having
  // looked after it went, nothing newer).
  std::expected<std::string, std::string> answers[2];
  std::thread first([&] { answers[0] = hook.update("https://ignored.example/feed.json", {}); });
  std::thread second([&] { answers[1] = hook.update(std::nullopt, {}); });
  first.join();
  second.join();
  const std::string updating = "Updating to 0.1.73: the Vorn app on this computer restarts and is back in about a minute.";
  int started = 0;
  for (const auto& got : answers) {
    if (got && *got == updating) {
      ++started;
    } else if (got) {
      EXPECT_EQ(*got, "Vorn on this computer is already the newest version (0.1.72).");
    } else {
      EXPECT_EQ(got.error(), kUpdateWentAway);
    }
  }
  EXPECT_EQ(started, 1);
  world.run_tasks_in(std::chrono::seconds(2));
  EXPECT_EQ(world.staged().size(), 1u);
  EXPECT_EQ(world.restarts.load(), 1);
}

TEST(AgentUpdateHookTest, PassesAFetchErrorOnUnchanged) {
  World world("http://127.0.0.1:1/latest.json");
  AgentUpdateHook hook(world.slot, "0.1.72");
  auto got = hook.update(std::nullopt, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), kInsecureEndpoint);
}

// The hook as the agent reaches it, recording which of its operations ran
// in which order and on which thread.
class SpyUpdater final : public infra::device_agent::shared::AgentUpdater {
 public:
  explicit SpyUpdater(std::shared_ptr<AgentUpdateHook> hook) : hook_(std::move(hook)) {}
  std::string version() const override {
    note("version");
    return hook_->version();
  }
  std::optional<std::string> offered_version() const override {
    note("offered_version");
    return hook_->offered_version();
  }
  std::expected<std::string, std::string> update(const std::optional<std::string>& feed, std::stop_token stop) override {
    note("update");
    {
      std::lock_guard lock(mutex_);
      update_threads_.push_back(std::this_thread::get_id());
    }
    return hook_->update(feed, stop);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<std::thread::id> update_threads() const {
    std::lock_guard lock(mutex_);
    return update_threads_;
  }

 private:
  void note(const char* what) const {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what);
  }
  std::shared_ptr<AgentUpdateHook> hook_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::vector<std::thread::id> update_threads_;
};

bool have_curl() { return std::system("command -v curl > /dev/null 2>&1") == 0; }

// "STATUS BODY" of one request to the loopback agent, by curl.
std::string curl(const infra::device_agent::server::LoopbackAgent& served, const std::string& method,
                 const std::string& path, const std::string& body = "") {
  std::string command = "curl -s --max-time 30 -w ' %{http_code}' -X " + method + " -H 'Authorization: Bearer " +
                        served.token + "' -H 'Content-Type: application/json'";
  if (!body.empty()) command += " --data-binary '" + body + "'";
  command += " http://127.0.0.1:" + std::to_string(served.listener->port()) + path;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  const auto space = out.rfind(' ');
  if (space == std::string::npos) return out;
  return out.substr(space + 1) + " " + out.substr(0, space);
}

// The application host through the loopback device agent, with curl: each
// update state, each request, the answer; every answer reads the slot at
// the moment of the call.
TEST(AgentUpdateHookCurl, EachUpdateStateAnswersThroughTheAgent) {
  if (!have_curl()) GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
  auto downloads = peer_with({{"/installer.exe", installer_answer()}});
  auto feed = peer_with({{"/latest.json", Json::array({answer(204, ""), answer(200, release("1.7.0", downloads.secure_base()))})}});
  World world(feed.secure_base() + "/latest.json");
  auto desktop = platform::sim::SimDesktop::from_json(Json::parse(platform::sim::demo_fixture_text()));
  ASSERT_TRUE(desktop) << desktop.error();
  auto served = infra::device_agent::server::start_loopback_agent(**desktop, 0);
  ASSERT_TRUE(served) << served.error();
  auto spy = std::make_shared<SpyUpdater>(std::make_shared<AgentUpdateHook>(world.slot, "1.5.2"));
  {
    std::unique_lock lock(served->agent->updater_mutex);
    served->agent->updater = spy;
  }
  const std::string updating = R"({"done": "Updating to 1.6.0: the Vorn app on this computer restarts and is back in about a minute."})";

  EXPECT_EQ(curl(*served, "GET", "/app/version"), R"(200 {"version": "1.5.2", "available": null})");
  EXPECT_EQ(spy->calls(), (std::vector<std::string>{"version", "offered_version"}));

  // 1.6.0 held.
  world.slot->store(PendingUpdate{.version = "1.6.0", .address = "https://x.invalid/i.exe", .signature = signature(),
                                  .notes = std::nullopt, .date = std::nullopt,
                                  .bytes = {installer().begin(), installer().end()}});
  EXPECT_EQ(curl(*served, "GET", "/app/version"), R"(200 {"version": "1.5.2", "available": "1.6.0"})");
  EXPECT_EQ(curl(*served, "POST", "/app/update", "{}"), "200 " + updating);
  EXPECT_EQ(curl(*served, "GET", "/app/version"), R"(200 {"version": "1.5.2", "available": null})");
  world.slot->store(PendingUpdate{.version = "1.6.0", .address = "https://x.invalid/i.exe", .signature = signature(),
                                  .notes = std::nullopt, .date = std::nullopt,
                                  .bytes = {installer().begin(), installer().end()}});
  EXPECT_EQ(curl(*served, "POST", "/app/update", R"({"feed": "x"})"), "200 " + updating);
  EXPECT_EQ(curl(*served, "GET", "/app/version"), R"(200 {"version": "1.5.2", "available": null})");

  // Nothing held; the check (the feed's 204) finds nothing newer.
  EXPECT_EQ(curl(*served, "POST", "/app/update"),
            R"(200 {"done": "Vorn on this computer is already the newest version (1.5.2)."})");
  // The check finds 1.7.0, but it is taken away before the install takes it.
  world.when_stored([&] { (void)world.slot->take(); });
  EXPECT_EQ(curl(*served, "POST", "/app/update"),
            R"(400 {"error": "The update went away before it could be installed; try again."})");
  world.when_stored({});
  // A feed argument that is not a text: the host is not called.
  spy->clear();
  EXPECT_EQ(curl(*served, "POST", "/app/update", R"({"feed": 5})").substr(0, 4), "500 ");
  EXPECT_EQ(spy->calls(), std::vector<std::string>{});
  // Each update ran on a thread of the agent's, never the caller's.
  for (const auto id : spy->update_threads()) EXPECT_NE(id, std::this_thread::get_id());
  served->stop();
}

TEST(AgentUpdateHookCurl, AFailedCheckIsTheAgentsErrorWithItsText) {
  if (!have_curl()) GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
  World world("http://127.0.0.1:1/latest.json");
  auto desktop = platform::sim::SimDesktop::from_json(Json::parse(platform::sim::demo_fixture_text()));
  ASSERT_TRUE(desktop) << desktop.error();
  auto served = infra::device_agent::server::start_loopback_agent(**desktop, 0);
  ASSERT_TRUE(served) << served.error();
  {
    std::unique_lock lock(served->agent->updater_mutex);
    served->agent->updater = std::make_shared<AgentUpdateHook>(world.slot, "1.5.2");
  }
  EXPECT_EQ(curl(*served, "POST", "/app/update"), std::string("400 {\"error\": \"") + kInsecureEndpoint + "\"}");
  served->stop();
}

}  // namespace
}  // namespace zor::app::update
