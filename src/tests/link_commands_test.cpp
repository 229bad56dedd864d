// The sign-in, link and window commands through the command table on a
// running shell over the simulated desktop: which providers and addresses
// start the system's handler (rundll32, the address one argument), the
// pending states they leave, and the windows show_settings moves.
#include "src/commands/link_commands.h"
#include "src/tests/commands_fixture.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/sim/faults.h"
#include "platform/text.h"
#include "src/service/client.h"

namespace zor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace pf = ::zor::platform;
using namespace std::chrono_literals;

struct Links : Commands {
  ManualClock clock;
  Links() { context.clock = &clock; }
  std::vector<std::vector<std::u16string>> runs() {
    std::vector<std::vector<std::u16string>> out;
    for (const auto& run : desktop->program_runs()) {
      EXPECT_EQ(run.path, u"C:\\Windows\\System32\\rundll32.exe");
      out.push_back(run.arguments);
    }
    return out;
  }
  std::optional<PendingSignIn> pending() {
    std::lock_guard lock(session->pending_mutex);
    return session->pending;
  }
  void fail(pf::sim::Call call, std::uint32_t code) {
    desktop->faults().add(pf::sim::FaultRule{call, std::nullopt, std::nullopt, pf::sim::FaultAction::fail(code)});
  }
};

const std::regex kState("[0-9a-f]{48}");

TEST(SignInBrowser, OnlyTheTwoProvidersExactlyOpenTheSignInPage) {
  for (const char* provider : {"Google", "apple ", "", "github"}) {
    SCOPED_TRACE(provider);
    Links l;
    EXPECT_EQ(l.call("sign_in_browser", Json{{"provider", provider}}), Commands::failed("Not a way to sign in"));
    EXPECT_TRUE(l.runs().empty());
    EXPECT_FALSE(l.pending());
  }
  Links l;
  EXPECT_EQ(l.call("sign_in_browser", Json{{"provider", "apple"}}), (Answer{true, nullptr}));
  const auto runs = l.runs();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(runs[0][0], u"url.dll,FileProtocolHandler");
  const auto pending = l.pending();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(std::regex_match(pending->state, kState)) << pending->state;
  EXPECT_EQ(pf::utf16_to_utf8(runs[0][1]),
            service::app_base_url() + "/api/auth/mobile-oauth?provider=apple&app=desktop&state=" + pending->state);
  EXPECT_EQ(pending->expiry, l.clock.now() + 900s);
}

TEST(SignInBrowser, FailuresAnswerTheirTexts) {
  Links none;  // both random sources fail: nothing is started
  none.fail(pf::sim::Call::system_preferred_rng, 0xC0000001u);
  none.fail(pf::sim::Call::rtl_gen_random, 31);
  const auto refused = none.call("sign_in_browser", Json{{"provider", "google"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("no randomness: ")) << refused->value;
  EXPECT_TRUE(none.runs().empty());

  Links unstarted;  // rundll32 does not start: the new state stays pending
  unstarted.fail(pf::sim::Call::create_process, 2);
  const auto failed = unstarted.call("sign_in_browser", Json{{"provider", "google"}});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_TRUE(failed->value.get<std::string>().starts_with("couldn't open the browser: [WinError 2] ")) << failed->value;
  EXPECT_TRUE(unstarted.pending());
}

TEST(SignUpState, EachCallReplacesThePendingState) {
  Links l;
  const auto first = l.call("sign_up_state");
  const auto second = l.call("sign_up_state");
  ASSERT_TRUE(first && second && first->ok && second->ok);
  EXPECT_TRUE(std::regex_match(first->value.get<std::string>(), kState));
  EXPECT_NE(first->value, second->value);
  ASSERT_TRUE(l.pending());
  EXPECT_EQ(l.pending()->state, second->value.get<std::string>());
  EXPECT_EQ(l.pending()->expiry, l.clock.now() + 3600s);
  EXPECT_TRUE(l.runs().empty());
}

TEST(OpenLink, OpensTheNormalisedAddressOfThreeSchemesOnly) {
  // Expected hrefs as Node's `new URL(x).href` writes them.
  const std::pair<std::string, std::string> opened[] = {
      {"HTTPS://Example.COM/a b", "https://example.com/a%20b"},
      {"mailto:ann@example.com", "mailto:ann@example.com"},
      {"http://ex.com/a/../b?q=a b#f g", "http://ex.com/b?q=a%20b#f%20g"},
      {"https://ex\tam\nple.com/p\r/q", "https://example.com/p/q"},
  };
  for (const auto& [input, href] : opened) {
    SCOPED_TRACE(input);
    Links l;
    EXPECT_EQ(l.call("open_link", Json{{"url", input}}), (Answer{true, nullptr}));
    const auto runs = l.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::u16string>{u"url.dll,FileProtocolHandler", pf::utf8_to_utf16(href)}));
  }
  const std::string refused[] = {"file:///C:/x.txt", "about:blank", "javascript:alert(1)", "data:text/html,x",
                                 "vorn-desktop://apps", "ftp://x", "not a link", "",
                                 "https://example.com/" + std::string(70 * 1024, 'a')};
  for (const std::string& input : refused) {
    SCOPED_TRACE(input.substr(0, 40));
    Links l;
    EXPECT_EQ(l.call("open_link", Json{{"url", input}}), Commands::failed("Not a link"));
    EXPECT_TRUE(l.runs().empty());
  }
  Links unstarted;
  unstarted.fail(pf::sim::Call::create_process, 5);
  EXPECT_EQ(unstarted.call("open_link", Json{{"url", "https://example.com/"}}),
            Commands::failed("couldn't open the browser: [WinError 5] Access is denied."));
}

TEST(SessionCommand, TheActiveAccountsKey) {
  Links l;
  EXPECT_EQ(l.call("session"), (Answer{true, nullptr}));
  {
    std::lock_guard lock(l.session->mutex);
    l.session->ring.tokens = {"first-token", "second-token"};
    l.session->ring.active = 1;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string token = "second-token";
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  EXPECT_EQ(l.call("session"), (Answer{true, hex}));
}

TEST(ShowSettings, HidesTheTrayAndBringsMainUp) {
  Links l;
  ASSERT_TRUE(l.shell->show("tray"));
  const std::size_t from = l.shell->request_log().size();
  EXPECT_EQ(l.call("show_settings", Json::object(), "tray"), (Answer{true, nullptr}));
  const auto log = l.shell->request_log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(from), log.end()),
            (std::vector<std::string>{"hide tray", "show main", "set_focus main"}));
  EXPECT_EQ(l.shell->is_visible("main").value_or(false), true);
}

// `file_facts` through the table, with coreutils' base64 as the picture's
// reference.
TEST(FileFactsCommand, TheRecordsOfAFolderAFilePicturesAndAMissingPath) {
  Links l;
  const fs::path dir = l.folder / "facts";
  fs::create_directories(dir / "sub");
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  write(dir / "notes.txt", "hello");
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
  write(dir / "dot.png", png);
  write(dir / "big.png", std::string(8'388'609, 'x'));
  EXPECT_EQ(l.call("file_facts", Json{{"paths", Json::array()}}), (Answer{true, Json::array()}));
  const auto got = l.call("file_facts", Json{{"paths", Json::array({(dir / "sub").string(), (dir / "notes.txt").string(),
                                                                     (dir / "gone.txt").string(),
                                                                     (dir / "dot.png").string(),
                                                                     (dir / "big.png").string()})}});
  ASSERT_TRUE(got && got->ok) << (got ? got->value.dump() : "none");
  ASSERT_EQ(got->value.size(), 3u) << got->value.dump();
  EXPECT_EQ(got->value[0]["mediaType"], "text/plain");
  EXPECT_TRUE(got->value[0]["thumb"].is_null());
  const std::string command = "base64 -w0 '" + (dir / "dot.png").string() + "'";
  std::string expected = "data:image/png;base64,";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) expected += buffer;
    ::pclose(pipe);
  }
  EXPECT_EQ(got->value[1]["thumb"], expected);
  EXPECT_EQ(got->value[2]["bytes"], 8'388'609);
  EXPECT_TRUE(got->value[2]["thumb"].is_null()) << "past 8 MiB";
}

}  // namespace
}  // namespace zor::app::commands
