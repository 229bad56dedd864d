// The accounts and sign-in links: the lenient reading of the stored text,
// adding and removing with the five-account rule, memory ahead of a failing
// store, switching, the broadcast, the pending state, the installation
// identifier and the links.
#include "src/session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/sha256.h"
#include "src/session/deep_link.h"

namespace zor::app {
namespace {

using namespace std::chrono_literals;

// A credential store in memory whose writes and deletes can fail.
class MemoryStore final : public platform::Credentials {
 public:
  platform::OsResult<platform::GenericCredential> read(std::u16string_view target) override {
    const auto found = entries.find(std::u16string(target));
    if (found == entries.end() || fail_reads) return std::unexpected(platform::OsError{platform::os_error::not_found});
    return found->second;
  }
  platform::OsResult<void> write(const platform::GenericCredential& credential) override {
    ++writes;
    if (fail_writes) return std::unexpected(platform::OsError{5});
    entries[credential.target_name] = credential;
    return {};
  }
  platform::OsResult<void> remove(std::u16string_view target) override {
    ++removes;
    if (fail_writes) return std::unexpected(platform::OsError{5});
    entries.erase(std::u16string(target));
    return {};
  }
  std::optional<std::string> text() const {
    const auto found = entries.find(session_credential_target("dev.zor.desktop"));
    if (found == entries.end()) return std::nullopt;
    return std::string(found->second.blob.begin(), found->second.blob.end());
  }
  void put(std::string_view text) {
    platform::GenericCredential entry;
    entry.target_name = session_credential_target("dev.zor.desktop");
    entry.blob.assign(text.begin(), text.end());
    entries[entry.target_name] = entry;
  }

  std::map<std::u16string, platform::GenericCredential> entries;
  bool fail_writes = false;
  bool fail_reads = false;
  int writes = 0;
  int removes = 0;
};

class RecordingHost final : public AccountsHost {
 public:
  void emit(std::string_view event, const Json& payload) override { events.emplace_back(event, payload); }
  void show_and_focus_main() override { ++shown; }
  void start_pairing_check() override { ++pairing; }
  void start_push_registration(std::string token, Json body) override { pushes.emplace_back(std::move(token), body); }
  std::string app_version() override { return "0.1.72"; }
  std::string install_id() override { return "00112233445566778899aabbccddeeff"; }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::string, Json>> pushes;
  int shown = 0;
  int pairing = 0;
};

// Counts its draws; either generator may be made to fail.
class ScriptedRandom final : public platform::Random {
 public:
  platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    if (preferred_fails) return {platform::nt_status::unsuccessful};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(++counter);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override {
    if (fallback_fails) return false;
    ++fallback_draws;
    for (auto& b : bytes) b = 0xAB;
    return true;
  }
  std::optional<std::string> status_description(platform::NtStatus) const override {
    return "{Operation Failed} The requested operation was unsuccessful.";
  }
  bool preferred_fails = false;
  bool fallback_fails = false;
  int fallback_draws = 0;
  std::atomic<unsigned> counter{0};
};

TEST(SessionLoad, TheStoredTextReadLeniently) {
  struct Case {
    const char* stored;
    Ring expected;
  };
  const Case cases[] = {
      {R"({"tokens":["a","b"],"active":7})", {{"a", "b"}, 0}},
      {R"({"active":1,"tokens":["a","b"],"x":0})", {{"a", "b"}, 1}},
      {R"({"tokens":[],"active":7})", {{}, 7}},
      {R"([["a","b"],1])", {{"a", "b"}, 1}},
      {"tok123", {{"tok123"}, 0}},
      {"  tok123\n", {{"tok123"}, 0}},
      {R"({"active":0})", {{R"({"active":0})"}, 0}},
      {R"({"tokens":["a"],"active":0,"active":0})", {{R"({"tokens":["a"],"active":0,"active":0})"}, 0}},
      {R"({"tokens":["a"],"active":-1})", {{R"({"tokens":["a"],"active":-1})"}, 0}},
      {R"({"tokens":["a"],"active":1.5})", {{R"({"tokens":["a"],"active":1.5})"}, 0}},
      {R"( {"tokens":["a"],"active":0} x )", {{R"({"tokens":["a"],"active":0} x)"}, 0}},
      {R"({"tokens":[1],"active":0})", {{R"({"tokens":[1],"active":0})"}, 0}},
      {" \t\n\u3000", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_ring_from_text(c.stored), c.expected) << c.stored;
  }
  // A missing entry and a failed read: no account.
  MemoryStore store;
  Session missing;
  session_load(missing, store, "dev.zor.desktop");
  EXPECT_FALSE(session_active_token(missing).has_value());
  store.put("tok");
  store.fail_reads = true;
  Session unreadable;
  session_load(unreadable, store, "dev.zor.desktop");
  EXPECT_EQ(session_state_clone(unreadable), Ring{});
  // An empty list with an index past it: no account is active.
  store.fail_reads = false;
  store.put(R"({"tokens":[],"active":7})");
  Session empty;
  session_load(empty, store, "dev.zor.desktop");
  EXPECT_FALSE(session_active_token(empty).has_value());
}

TEST(SessionAccounts, AddingRemovingAndWhatIsSaved) {
  Ring ring{{"t0", "t1", "t2", "t3", "t4"}, 0};
  session_add_token(ring, "t5");
  EXPECT_EQ(ring, (Ring{{"t0", "t2", "t3", "t4", "t5"}, 4}));
  ring = Ring{{"t0", "t1", "t2", "t3", "t4"}, 3};
  session_add_token(ring, "t5");
  EXPECT_EQ(ring, (Ring{{"t1", "t2", "t3", "t4", "t5"}, 4}));
  session_add_token(ring, "t2");
  EXPECT_EQ(ring, (Ring{{"t1", "t2", "t3", "t4", "t5"}, 1}));

  MemoryStore store;
  Session session;
  session_load(session, store, "dev.zor.desktop");
  session_add_and_save(session, "alpha");
  EXPECT_EQ(store.text(), std::optional<std::string>(R"({"tokens":["alpha"],"active":0})"));
  session_remove_active(session);
  EXPECT_FALSE(store.text().has_value());
  EXPECT_EQ(store.removes, 1);
  EXPECT_FALSE(session_active_token(session).has_value());
  for (const char* token : {"a", "b", "c"}) session_add_and_save(session, token);
  session_remove_active(session);
  EXPECT_EQ(session_state_clone(session), (Ring{{"a", "b"}, 0}));
  EXPECT_EQ(store.text(), std::optional<std::string>(R"({"tokens":["a","b"],"active":0})"));
  EXPECT_EQ(session_account_key("a"), hex_lower(sha256(std::string_view("a"))).substr(0, 16));
  EXPECT_EQ(session_account_key("a"), "ca978112ca1bbdca");
}

TEST(SessionAccounts, MemoryStaysAheadOfAFailingStore) {
  MemoryStore store;
  store.put(R"({"tokens":["old"],"active":0})");
  Session session;
  session_load(session, store, "dev.zor.desktop");
  store.fail_writes = true;
  session_add_and_save(session, "new");
  EXPECT_EQ(session_active_token(session), std::optional<std::string>("new"));
  EXPECT_EQ(store.writes, 1);
  Session next_start;
  store.fail_writes = false;
  session_load(next_start, store, "dev.zor.desktop");
  EXPECT_EQ(session_active_token(next_start), std::optional<std::string>("old"));
}

TEST(SessionAccounts, SwitchingAndTheBroadcast) {
  MemoryStore store;
  Session session;
  session_load(session, store, "dev.zor.desktop");
  session_add_and_save(session, "a");
  session_add_and_save(session, "b");
  RecordingHost host;
  const int writes = store.writes;
  ASSERT_TRUE(switch_account(session, host, session_account_key("b")).has_value());
  EXPECT_EQ(store.writes, writes + 1) << "saved again though already active";
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, Json>{"session", Json(session_account_key("b"))}));
  EXPECT_EQ(host.pairing, 1);
  ASSERT_TRUE(switch_account(session, host, session_account_key("a")).has_value());
  EXPECT_EQ(session_active_token(session), std::optional<std::string>("a"));
  const auto unknown = switch_account(session, host, "0000000000000000");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "That account isn't on this Mac any more");
  EXPECT_EQ(host.events.size(), 2u);
  // No push token: no registration; with one, its body in order.
  EXPECT_TRUE(host.pushes.empty());
  {
    std::lock_guard lock(session.push_mutex);
    session.push_token = "push-1";
  }
  session_changed_broadcast(session, host);
  ASSERT_EQ(host.pushes.size(), 1u);
  EXPECT_EQ(host.pushes[0].first, "a");
  EXPECT_EQ(compact(host.pushes[0].second),
            R"({"token":"push-1","platform":"macos","installId":"00112233445566778899aabbccddeeff","appVersion":"0.1.72"})");
  // After the last sign-out: null, no pairing check.
  session_remove_active(session);
  session_remove_active(session);
  const int pairing = host.pairing;
  session_changed_broadcast(session, host);
  EXPECT_EQ(host.events.back(), (std::pair<std::string, Json>{"session", Json(nullptr)}));
  EXPECT_EQ(host.pairing, pairing);
}

TEST(SignInState, FortyEightDigitsAndItsSources) {
  ManualClock clock;
  ScriptedRandom random;
  Session session;
  const auto state = new_sign_in_state(session, random, clock, 900s);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->size(), 48u);
  EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos);
  random.preferred_fails = true;
  const auto fallback = new_sign_in_state(session, random, clock, 900s);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(*fallback, "abababababababababababababababababababababababab");
  EXPECT_EQ(random.fallback_draws, 1);
  random.fallback_fails = true;
  const auto none = new_sign_in_state(session, random, clock, 900s);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("no randomness: ")) << none.error();
  std::lock_guard lock(session.pending_mutex);
  ASSERT_TRUE(session.pending.has_value());
  EXPECT_EQ(session.pending->state, *fallback) << "unchanged by the failure";
}

TEST(InstallIdTest, TheFileAndItsLock) {
  const auto folder = std::filesystem::temp_directory_path() / ("zor-install-id-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ScriptedRandom random;
  std::ofstream(folder / "install-id") << "abc\n";
  InstallId kept(folder, random);
  EXPECT_EQ(kept.get(), "abc");
  std::ifstream reread(folder / "install-id");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reread), {}), "abc\n") << "not rewritten";

  std::ofstream(folder / "install-id", std::ios::trunc).close();
  InstallId made(folder, random);
  const std::string id = made.get();
  EXPECT_EQ(id.size(), 32u);
  std::ifstream written(folder / "install-id");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), id) << "no line break";

  // A folder that cannot be written: an id for the run, another next time.
  std::filesystem::remove(folder / "install-id");
  std::ofstream(folder / "blocker") << "x";
  InstallId unwritable(folder / "blocker" / "deeper", random);
  const std::string first = unwritable.get();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(unwritable.get(), first);
  EXPECT_NE(InstallId(folder / "blocker" / "deeper", random).get(), first);

  std::filesystem::remove(folder / "install-id");
  InstallId shared(folder, random);
  std::vector<std::string> ids(8);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < ids.size(); ++i) callers.emplace_back([&, i] { ids[i] = shared.get(); });
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  std::filesystem::remove_all(folder);
}

class DeepLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { session_load(session, store, "dev.zor.desktop"); }
  std::string start_sign_in() {
    auto state = new_sign_in_state(session, random, clock, 900s);
    EXPECT_TRUE(state.has_value());
    return state.value_or("");
  }
  void handle(const Json& links) {
    handle_deep_link(session, host, clock, compact(links), [this](std::string_view line) { log.emplace_back(line); });
  }
  bool pending() {
    std::lock_guard lock(session.pending_mutex);
    return session.pending.has_value();
  }

  MemoryStore store;
  Session session;
  RecordingHost host;
  ManualClock clock;
  ScriptedRandom random;
  std::vector<std::string> log;
};

TEST_F(DeepLinkTest, SignInLinks) {
  const std::string state = start_sign_in();
  const std::string good = "vorn-desktop://auth?state=" + state + "&token=T1";
  // One link that is no URL spoils the whole payload.
  handle(Json::array({good, "not a url"}));
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(host.shown, 0);

  handle(Json::array({good}));
  EXPECT_EQ(session_active_token(session), std::optional<std::string>("T1"));
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "session");
  EXPECT_EQ(host.shown, 1);
  EXPECT_FALSE(pending());
  // The same link again is refused.
  handle(Json::array({good}));
  EXPECT_EQ(log, std::vector<std::string>{kDroppedSignInLink});
  EXPECT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.shown, 1);
}

TEST_F(DeepLinkTest, TheStatesExpiry) {
  const std::string late = start_sign_in();
  clock.advance(900s);
  handle(Json::array({"vorn-desktop://auth?state=" + late + "&token=T"}));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(pending()) << "an expired state stays";
  handle(Json::array({"vorn-desktop://auth?state=" + late + "&token=T"}));
  EXPECT_EQ(log.size(), 2u);
  const std::string in_time = start_sign_in();
  clock.advance(899999ms);
  handle(Json::array({"vorn-desktop://auth?state=" + in_time + "&token=T"}));
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(session_active_token(session), std::optional<std::string>("T"));
}

TEST_F(DeepLinkTest, ErrorsTokensAndApps) {
  for (const char* error : {"access%20denied", "access+denied"}) {
    const std::string state = start_sign_in();
    host.events.clear();
    handle(Json::array({"vorn-desktop://auth?state=" + state + "&error=" + error}));
    ASSERT_EQ(host.events.size(), 1u) << error;
    EXPECT_EQ(host.events[0], (std::pair<std::string, Json>{"session-error", Json("access denied")}));
    EXPECT_FALSE(pending());
  }
  const std::string both = start_sign_in();
  host.events.clear();
  handle(Json::array({"vorn-desktop://auth?state=" + both + "&token=T2&error=x"}));
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "session");
  const std::string neither = start_sign_in();
  host.events.clear();
  const int shown = host.shown;
  handle(Json::array({"vorn-desktop://auth?state=" + neither}));
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(host.shown, shown + 1);
  EXPECT_FALSE(pending());

  host.events.clear();
  handle(Json::array({"vorn-desktop://apps?app=mail&ok=1#x", "vorn-desktop://apps"}));
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, Json>{"apps-back", Json("app=mail&ok=1")}));
  EXPECT_EQ(host.events[1], (std::pair<std::string, Json>{"apps-back", Json("")}));
  host.events.clear();
  handle(Json::array({"vorn-desktop://Auth?state=x", "vorn-desktop://APPS?a=1", "vorn-desktop:apps", "other://apps"}));
  ASSERT_EQ(host.events.size(), 1u) << "only the last, whose scheme is not looked at";
  EXPECT_TRUE(log.empty());
  // Not an array, or trailing text: ignored whole.
  handle_deep_link(session, host, clock, R"("vorn-desktop://apps")", [](std::string_view) {});
  handle_deep_link(session, host, clock, R"(["vorn-desktop://apps"] x)", [](std::string_view) {});
  EXPECT_EQ(host.events.size(), 1u);
}

TEST(DeepLinkQuery, FirstPairWinsAndFormDecoding) {
  struct Case {
    const char* link;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"x://auth?state=a&state=b", "state", "a"},
      {"x://auth?state", "state", ""},
      {"x://auth?token=a%2Bb+c", "token", "a+b c"},
      {"x://auth?Token=a", "token", std::nullopt},
      {"x://auth", "token", std::nullopt},
      {"x://auth?a=%zz", "a", std::nullopt},  // a malformed escape makes no URL
      {"not a url", "a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(deep_link_query_value(c.link, c.name), c.value) << c.link;
}

}  // namespace
}  // namespace zor::app
