// Registration and the pairing check against the stand-in service: the
// request as sent, the answer table, the adoption of a new id (the settings
// file, the supervisor), and the settings file's text and the status
// snapshot's effects they rely on.
#include "src/device/registration.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "infra/device-core/tests/link_test_support.h"
#include "src/app/settings.h"
#include "src/app/status.h"
#include "src/tests/agent_fixture.h"
#include "src/tests/hub_peer.h"

namespace zor::app::device {
namespace {

using namespace std::chrono_literals;
namespace core = infra::device_core;
using testing_support::HubPeer;

constexpr char kKeyBase64[] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

DeviceKey test_key() {
  DeviceKey key;
  key.seed = infra::vault_crypto::SecretBytes(32, 7);
  key.public_key.fill(1);
  return key;
}

RegisterContext context_for(std::string base, std::optional<std::string> machine = std::nullopt) {
  RegisterContext context;
  context.key = [] { return test_key(); };
  context.inputs = [base, machine] { return TunnelInputs{base, "Desk", machine}; };
  return context;
}

std::expected<std::string, std::string> register_once(const std::string& token, RegisterContext context) {
  core::testing_support::IoThread io;
  auto done = io.spawn(device_register(token, std::move(context)));
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  return done.get();
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Registration, TheBodyItsOrderAndTheKeyIn44Characters) {
  std::array<std::uint8_t, 32> key{};
  key.fill(1);
  EXPECT_EQ(registration_body("Desk", key, std::nullopt),
            std::string(R"({"json":{"name":"Desk","platform":"windows","publicKey":")") + kKeyBase64 + R"("}})");
  const std::string machine(64, 'a');
  EXPECT_EQ(registration_body("Ana's \"PC\"", key, machine),
            std::string(R"({"json":{"name":"Ana's \"PC\"","platform":"windows","publicKey":")") + kKeyBase64 +
                R"(","machine":")" + machine + R"("}})");
  EXPECT_EQ(std::string_view(kKeyBase64).size(), 44u);
}

TEST(Registration, TheAnswerTable) {
  struct Case {
    unsigned status;
    std::string body;
    std::expected<std::string, std::string> want;
  };
  const auto vorn = [](const char* why) { return std::unexpected(std::string("Vorn's answer: ") + why); };
  const auto not_added = std::unexpected(std::string("Vorn couldn't add this computer. Try again."));
  const Case cases[] = {
      {200, R"({"result":{"data":{"json":{"computerId":"c-9","extra":1}}}})", "c-9"},
      {299, R"({"result":{"data":{"json":["c-9"]}}})", "c-9"},
      {201, R"({"result":{"data":{"json":{"computerId":""}}}})", ""},
      {200, R"({"result":{"data":{"json":{"computerId":"a","computerId":"b"}}}})", vorn("duplicate field `computerId`")},
      {200, R"({"result":{"data":{"json":{"computerId":5}}}})", vorn("invalid type: an integer, expected a string")},
      {200, R"({"result":{"data":{"json":{}}}})", vorn("missing field `computerId`")},
      {200, R"({"result":{"data":{"json":["a","b"]}}})", vorn("invalid length 2, expected a record with 1 element")},
      {200, R"({"result":{"data":{"json":[]}}})", vorn("invalid length 0, expected a record with 1 element")},
      {200, R"({"result":{"data":{"json":"c-9"}}})", vorn("invalid type: a string, expected a record with computerId")},
      {200, R"({"data":{"json":{"computerId":"c-9"}}})", vorn("invalid type: null, expected a record with computerId")},
      {200, R"({"result":{"data":[{"json":{"computerId":"c-9"}}]}})", vorn("invalid type: null, expected a record with computerId")},
      {200, "not json", vorn("invalid type: null, expected a record with computerId")},
      {200, R"({"result":{"data":{"json":{"computerId":"c-9"}}}} trailing)", vorn("invalid type: null, expected a record with computerId")},
      // A repeated member elsewhere is not the record's.
      {200, R"({"result":{"data":{"json":{"computerId":"c-9"},"other":{"computerId":1,"computerId":2}}}})", "c-9"},
      {400, R"({"error":{"json":{"message":"This computer belongs to another account.","data":{"code":"BAD_REQUEST"}}}})",
       std::unexpected(std::string("This computer belongs to another account."))},
      {400, R"({"error":{"json":{"message":"","data":{"code":"BAD_REQUEST"}}}})", std::unexpected(std::string())},
      {400, R"({"error":{"json":{"message":"no","data":{"code":"UNAUTHORIZED"}}}})", not_added},
      {400, R"({"error":{"json":{"message":7,"data":{"code":"BAD_REQUEST"}}}})", not_added},
      {500, "<html>", not_added},
      {302, R"({"result":{"data":{"json":{"computerId":"c-9"}}}})", not_added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_registration_answer(c.status, c.body), c.want);
  }
  // Nesting past the reader's bound is no JSON at all.
  EXPECT_EQ(read_registration_answer(200, std::string(65, '[') + std::string(65, ']')),
            vorn("invalid type: null, expected a record with computerId"));
}

TEST(Registration, TheRequestAsTheServiceSeesIt) {
  HubPeer hub(Json{{"register", Json::array({{{"status", 200}, {"body", R"({"result":{"data":{"json":{"computerId":"c-2"}}}})"}}})}});
  ASSERT_GT(hub.port, 0);
  // The base address is used as it comes: a trailing "/" doubles the slash.
  EXPECT_EQ(register_once("tok", context_for(hub.base() + "/", std::string(64, 'f'))), "c-2");
  auto seen = hub.next_request();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ((*seen)["method"], "POST");
  EXPECT_EQ((*seen)["url"], "//api/trpc/vorn.devices.register");
  EXPECT_EQ((*seen)["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ((*seen)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*seen)["body"], std::string(R"({"json":{"name":"Desk","platform":"windows","publicKey":")") + kKeyBase64 +
                                 R"(","machine":")" + std::string(64, 'f') + R"("}})");
  EXPECT_EQ(register_once("tok", context_for(hub.base())), "c-2");
  EXPECT_EQ(hub.next_request()->at("url"), "/api/trpc/vorn.devices.register");
}

TEST(Registration, NoServiceOrNoKey) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  EXPECT_EQ(register_once("tok", context_for("http://127.0.0.1:" + std::to_string(port))),
            std::unexpected(std::string("Couldn't reach Vorn. Check the internet connection and try again.")));
  auto context = context_for("http://127.0.0.1:1");
  context.key = []() -> std::expected<DeviceKey, std::string> { return std::unexpected("keychain: locked"); };
  EXPECT_EQ(register_once("tok", context), std::unexpected(std::string("keychain: locked")));
}

TEST(Registration, AServiceThatNeverAnswersIsGivenUpAfterTheClientsLimit) {
  HubPeer hub(Json{{"register", Json::array({{{"hang", true}}})}});
  ASSERT_GT(hub.port, 0);
  ManualClock clock;
  auto context = context_for(hub.base());
  context.clock = &clock;
  core::testing_support::IoThread io;
  auto done = io.spawn(device_register("tok", context));
  ASSERT_TRUE(hub.next_request().has_value());
  clock.advance(60s - 1ns);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock.advance(1ns);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(done.get(), std::unexpected(std::string(kUnreachableText)));
}

// ---- the pairing check -------------------------------------------------------

struct Pairing {
  explicit Pairing(const Json& hub_config) : hub(hub_config), app(make_app("test", io.io.get_executor())) {
    folder = std::filesystem::temp_directory_path() / ("zor-pairing-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    app->settings_path = folder / "settings.json";
    app->device_agent = testing_support::agent_state();
    context.registration = context_for(hub.base());
    context.log = log.sink();
    context.supervisor.link.random = &random;
    context.supervisor.link.log = log.sink();
    context.supervisor.key = [] { return test_key(); };
    context.supervisor.inputs = [base = hub.base()] { return TunnelInputs{base, "Desk", std::nullopt}; };
  }
  ~Pairing() { std::filesystem::remove_all(folder); }
  void check() {
    auto done = io.spawn(device_pairing_check(*app, session, context));
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    done.get();
  }
  bool supervisor_for(const std::string& id) {
    std::lock_guard lock(app->tunnels_mutex);
    return app->tunnels.contains(id);
  }
  HubPeer hub;
  // What the runtime's tasks use outlives the runtime.
  core::testing_support::KeptLog log;
  core::testing_support::PlainRandom random;
  core::testing_support::IoThread io;
  std::shared_ptr<App> app;
  Session session;
  PairingContext context;
  std::filesystem::path folder;
};

Json answer_id(const char* id) {
  return {{"status", 200}, {"body", std::string(R"({"result":{"data":{"json":{"computerId":")") + id + R"("}}}})"}};
}

TEST(PairingCheck, WithoutAnAccountOrAStoredIdNothingIsAsked) {
  Pairing p(Json{{"register", Json::array({answer_id("c-new")})}});
  p.app->settings.computer_id = "c-1";
  p.check();  // no account
  session_add_token(p.session.ring, "tok");
  p.app->settings.computer_id.reset();
  p.check();  // no stored id
  EXPECT_EQ(p.hub.next_request(0ms), std::nullopt);
  EXPECT_TRUE(p.log.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(p.app->settings_path));
}

TEST(PairingCheck, TheSameIdChangesNothing) {
  Pairing p(Json{{"register", Json::array({answer_id("c-1")})}});
  session_add_token(p.session.ring, "tok");
  p.app->settings.computer_id = "c-1";
  p.check();
  EXPECT_TRUE(p.hub.next_request().has_value());
  EXPECT_FALSE(std::filesystem::exists(p.app->settings_path));
  EXPECT_FALSE(p.supervisor_for("c-1"));
  EXPECT_TRUE(p.log.copy().empty());
}

TEST(PairingCheck, ANewIdIsSavedAndItsSupervisorRuns) {
  // The service refuses the new id's connect as not paired, so its
  // supervisor ends by itself once it has run.
  Pairing p(Json{{"register", Json::array({answer_id("c-new")})}, {"unpaired", Json::array({"c-new"})}});
  session_add_token(p.session.ring, "tok");
  p.app->settings.computer_id = "c-1";
  p.app->settings.shop = "s";
  p.app->settings.folders = {"C:/Users/Ana/Documents"};
  p.check();
  EXPECT_EQ(p.app->settings.computer_id, "c-new");
  const auto saved = parse_json(slurp(p.app->settings_path));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["computer_id"], "c-new");
  EXPECT_EQ((*saved)["shop"], "s");
  EXPECT_EQ((*saved)["folders"], Json::array({"C:/Users/Ana/Documents"}));
  // Its supervisor reached the service with the new id and ended there.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (p.supervisor_for("c-new") && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_FALSE(p.supervisor_for("c-new"));
  EXPECT_EQ(core::take_unpaired(*p.app->link), "c-new");
  for (const auto& line : p.log.copy()) EXPECT_FALSE(line.starts_with(kPairingLogPrefix)) << line;
}

TEST(PairingCheck, AFailureIsOneLineAndTheIdStays) {
  Pairing p(Json{{"register",
                  Json::array({{{"status", 400},
                                {"body", R"({"error":{"json":{"message":"Not yours.","data":{"code":"BAD_REQUEST"}}}})"}},
                               {{"status", 500}, {"body", "{}"}}})}});
  session_add_token(p.session.ring, "tok");
  p.app->settings.computer_id = "c-1";
  p.check();
  p.check();
  EXPECT_EQ(p.log.copy(), (std::vector<std::string>{"vorn: this Mac wasn't paired to the signed-in account: Not yours.",
                                                    "vorn: this Mac wasn't paired to the signed-in account: Vorn "
                                                    "couldn't add this computer. Try again."}));
  EXPECT_EQ(p.app->settings.computer_id, "c-1");
  EXPECT_FALSE(std::filesystem::exists(p.app->settings_path));
}

TEST(PairingCheck, AFailedSaveIsSilentAndStartsNoSupervisor) {
  Pairing p(Json{{"register", Json::array({answer_id("c-new")})}});
  session_add_token(p.session.ring, "tok");
  p.app->settings.computer_id = "c-1";
  // A file where the settings' folder should be: the save cannot make it.
  std::ofstream(p.folder / "a file") << "x";
  p.app->settings_path = p.folder / "a file" / "settings.json";
  p.check();
  EXPECT_EQ(p.app->settings.computer_id, "c-new");
  EXPECT_FALSE(p.supervisor_for("c-new"));
  EXPECT_TRUE(p.log.copy().empty());
}

// ---- what the check relies on ------------------------------------------------

TEST(SettingsFile, PrettyTextInItsKeyOrder) {
  AppSettings settings;
  EXPECT_EQ(settings_text(settings),
            "{\n  \"shop\": null,\n  \"computer_id\": null,\n  \"folders\": [],\n  \"terminal\": false,\n"
            "  \"apps\": null,\n  \"paused\": false,\n  \"share_internet\": true\n}");
  settings.shop = "s";
  settings.computer_id = "c-1";
  settings.folders = {"C:/a", "C:/b"};
  settings.terminal = true;
  settings.apps = std::vector<std::string>{};
  settings.paused = true;
  settings.share_internet = false;
  const std::string text =
      "{\n  \"shop\": \"s\",\n  \"computer_id\": \"c-1\",\n  \"folders\": [\n    \"C:/a\",\n    \"C:/b\"\n  ],\n"
      "  \"terminal\": true,\n  \"apps\": [],\n  \"paused\": true,\n  \"share_internet\": false\n}";
  EXPECT_EQ(settings_text(settings), text);
  // Read back whole.
  const auto file = std::filesystem::temp_directory_path() / ("zor-settings-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(settings_save(settings, file).has_value());
  EXPECT_EQ(slurp(file), text);
  const AppSettings read = load_settings(file, "C:/home");
  EXPECT_EQ(settings_text(read), text);
  std::filesystem::remove(file);
}

TEST(StatusSnapshot, TakesTheUnpairedMarkAndPrunesTheCarriedLog) {
  ManualClock clock(std::chrono::sys_seconds{std::chrono::seconds{1'000'000}});
  core::testing_support::IoThread io;
  auto app = make_app("test", io.io.get_executor());
  app->link->share = std::make_shared<core::InternetShare>(clock);
  const auto folder = std::filesystem::temp_directory_path() / ("zor-status-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  app->settings_path = folder / "settings.json";
  app->settings.computer_id = "c-1";
  app->settings.shop = "s";
  // Another id's mark: taken, nothing changes.
  core::set_unpaired(*app->link, "c-0");
  (void)app_status_snapshot(*app);
  EXPECT_EQ(app->settings.computer_id, "c-1");
  EXPECT_EQ(core::take_unpaired(*app->link), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(app->settings_path));
  // This id's: it and "shop" go, and the file says so.
  core::set_unpaired(*app->link, "c-1");
  {
    std::lock_guard lock(app->link->share->carried_mutex);
    // 1,000,000 - 93,600 = 906,400: kept at the limit, dropped one below.
    app->link->share->carried = {{906'300, 1}, {906'400, 2}, {999'900, 3}};
  }
  app->link->tunnel_up->store(true);
  const AppStatus status = app_status_snapshot(*app);
  EXPECT_EQ(app->settings.computer_id, std::nullopt);
  EXPECT_EQ(app->settings.shop, std::nullopt);
  EXPECT_EQ((*parse_json(slurp(app->settings_path)))["computer_id"], nullptr);
  EXPECT_TRUE(status.connected);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.carried, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{906'400, 2}, {999'900, 3}}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zor::app::device
