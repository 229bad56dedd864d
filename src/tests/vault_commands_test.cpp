// The vault's commands through the command table's task mode: the way
// names at their limits, the argument errors, the blocking pool, the export
// exchange's one-shot slot, and the export pick on the simulated desktop
// with scripted dialog answers.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "src/tests/commands_fixture.h"

namespace zor::app {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimDialogAnswer;

CommandAnswer run(boost::asio::awaitable<CommandAnswer> body) {
  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
  io.run_for(30s);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::ready);
  return answer.get();
}

// Yields until `done` holds (true) or 30 s have passed (false).
template <class Done>
bool wait_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The vault's rows called through the command table of a running shell
// (its arguments read by the table, the waiting rows on the app's runtime
// of two threads): start() gives the one answer to come, call() waits (a
// 30 s guard) for it.
struct Table {
  std::future<CommandAnswer> start(std::string name, Json payload, VaultCommandContext context = {}) {
    if (context.pick.dialog == nullptr) context.pick.dialog = commands.context.vault.pick.dialog;
    commands.context.vault = std::move(context);
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    shell::web::Reply reply([answered, replies](bool ok, Json value) {
      if (replies->fetch_add(1) == 0) {
        answered->set_value(ok ? CommandAnswer(std::move(value)) : CommandAnswer(std::unexpected(std::move(value))));
      } else {
        ADD_FAILURE() << "answered twice";
      }
    });
    auto answer = answered->get_future();
    shell::web::PageCall call{.label = "main", .command = name, .args = std::move(payload), .bytes = false, .raw = ""};
    call.own_origin = true;
    EXPECT_TRUE(commands::invoke_handler(commands.context, std::move(call), reply)) << name;
    return answer;
  }
  CommandAnswer call(std::string name, Json payload, VaultCommandContext context = {}) {
    auto answer = start(name, std::move(payload), std::move(context));
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << name;
    return answer.get();
  }
  commands::fixture::Commands commands;
};

const Json kUnable = Json::parse(R"({"problem":"unable","code":0})");
const Json kMissing = Json::parse(R"({"problem":"missing"})");

TEST(WayCommands, NamesAtTheirLimitsAndTheThreeAnswers) {
  const std::string longest = "vw_" + std::string(77, 'a');
  ASSERT_EQ(longest.size(), 80u);
  const std::string well_formed[] = {"vw_", longest, "vw_AZaz09-_", "vw__"};
  const std::string ill_formed[] = {longest + "a", "vw", "", "VW_x", "Vw_x", "vW_x", "vw-x", "vw_a.b", "vw_a b",
                                    "vw_a+b", "vw_a/b", "vw_\xc3\xa9", "xvw_", "vw_a\nb", std::string("vw_\0", 4)};
  Table table;
  for (const auto& way : well_formed) {
    SCOPED_TRACE(way);
    EXPECT_TRUE(vault::way_name_well_formed(way));
    EXPECT_EQ(table.call("vault_secret_new", {{"way", way}}), std::unexpected(kUnable));
    EXPECT_EQ(table.call("vault_secret", {{"way", way}, {"reason", ""}}), std::unexpected(kUnable));
    EXPECT_EQ(table.call("vault_secret_forget", {{"way", way}}), Json(nullptr));
  }
  for (const auto& way : ill_formed) {
    SCOPED_TRACE(way);
    EXPECT_FALSE(vault::way_name_well_formed(way));
    EXPECT_EQ(table.call("vault_secret_new", {{"way", way}}), std::unexpected(kMissing));
    EXPECT_EQ(table.call("vault_secret", {{"way", way}, {"reason", "to sign in"}}), std::unexpected(kMissing));
    EXPECT_EQ(table.call("vault_secret_forget", {{"way", way}}), Json(nullptr));
  }
  // Forgetting twice is no different from once.
  EXPECT_EQ(table.call("vault_secret_forget", {{"way", "vw_x"}}), Json(nullptr));
  EXPECT_EQ(table.call("vault_secret_forget", {{"way", "vw_x"}}), Json(nullptr));
}

TEST(WayCommands, ProblemsAsThePageReadsThem) {
  using Kind = vault::WayProblem::Kind;
  EXPECT_EQ(compact(vault::way_problem_to_json({Kind::cancelled, 5})), R"({"problem":"cancelled"})");
  EXPECT_EQ(compact(vault::way_problem_to_json({Kind::missing, 5})), R"({"problem":"missing"})");
  EXPECT_EQ(compact(vault::way_problem_to_json({Kind::unable, 0})), R"({"problem":"unable","code":0})");
  EXPECT_EQ(compact(vault::way_problem_to_json({Kind::unable, INT32_MIN})), R"({"problem":"unable","code":-2147483648})");
}

TEST(WayCommands, ArgumentsAreReadBeforeTheName) {
  Table table;
  const auto error = [](const char* key, const char* command, const std::string& reason) {
    return std::unexpected(Json(std::string("invalid args `") + key + "` for command `" + command + "`: " + reason));
  };
  EXPECT_EQ(table.call("vault_secret_new", {{"way", 5}}),
            error("way", "vault_secret_new", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(table.call("vault_secret_forget", {{"way", nullptr}}),
            error("way", "vault_secret_forget", "invalid type: null, expected a string"));
  EXPECT_EQ(table.call("vault_secret_new", Json::object()),
            error("way", "vault_secret_new", "command vault_secret_new missing required key way"));
  // A missing reason, whatever the name: well-formed, ill-formed, absent.
  EXPECT_EQ(table.call("vault_secret", {{"way", "vw_ok"}}),
            error("reason", "vault_secret", "command vault_secret missing required key reason"));
  EXPECT_EQ(table.call("vault_secret", {{"way", "not a way"}}),
            error("reason", "vault_secret", "command vault_secret missing required key reason"));
  EXPECT_EQ(table.call("vault_secret", {{"reason", "r"}}),
            error("way", "vault_secret", "command vault_secret missing required key way"));
  EXPECT_EQ(table.call("vault_secret", {{"way", "vw_ok"}, {"reason", true}}),
            error("reason", "vault_secret", "invalid type: boolean `true`, expected a string"));
  // Names are matched whole.
  EXPECT_EQ(table.commands.call("Vault_secret"), std::nullopt);
  EXPECT_EQ(table.commands.call("vault_secre"), std::nullopt);
}

TEST(WayCommands, TheStepRunsOnThePoolWithItsTextsAndItsFailureIsUnable) {
  Table table;
  infra::device_agent::server::BlockingPool pool(2);
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<bool> on_runtimes;  // whether each step ran on one of the runtime's threads
  std::vector<std::string> seen;
  VaultCommandContext context;
  context.pool = &pool;
  context.ways.reveal = [&](std::string way, std::string reason) -> std::expected<std::string, vault::WayProblem> {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    on_runtimes.push_back(table.commands.runtime.get_executor().running_in_this_thread());
    seen.push_back(way + "|" + reason);
    return "s3cret";
  };
  context.ways.make = [&](std::string) -> std::expected<void, vault::WayProblem> {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    on_runtimes.push_back(table.commands.runtime.get_executor().running_in_this_thread());
    throw std::runtime_error("gone");
  };
  context.ways.forget = [&](std::string) -> std::expected<void, vault::WayProblem> {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    on_runtimes.push_back(table.commands.runtime.get_executor().running_in_this_thread());
    return std::unexpected(vault::WayProblem{vault::WayProblem::Kind::unable, -7});
  };
  EXPECT_EQ(table.call("vault_secret", {{"way", "vw_a"}, {"reason", "why"}}, context), Json("s3cret"));
  EXPECT_EQ(table.call("vault_secret_new", {{"way", "vw_a"}}, context), std::unexpected(kUnable));
  EXPECT_EQ(table.call("vault_secret_forget", {{"way", "vw_a"}}, context),
            std::unexpected(Json::parse(R"({"problem":"unable","code":-7})")));
  EXPECT_EQ(seen, (std::vector<std::string>{"vw_a|why"}));
  ASSERT_EQ(threads.size(), 3u);
  for (const bool on_runtime : on_runtimes) EXPECT_FALSE(on_runtime);
  // An ill-formed name starts no job.
  EXPECT_EQ(table.call("vault_secret", {{"way", "vw."}, {"reason", "why"}}, context), std::unexpected(kMissing));
  EXPECT_EQ(threads.size(), 3u);
}

// ---- the export exchange -----------------------------------------------------

TEST(ExportExchange, EmptyTakenOnceAndEachWayOfTheProducer) {
  exchange::ExportExchange slot;
  VaultCommandContext context;
  context.exchange = &slot;
  Table table;
  EXPECT_EQ(table.call("vault_exchange_waiting", Json::object(), context), Json(false));
  EXPECT_EQ(table.call("vault_exchange_take", Json::object(), context), std::unexpected(Json("Nothing was exported to Vorn.")));

  // A text (the empty one too) is answered as a JSON string; a failure
  // message is passed on.
  const exchange::ExportValue values[] = {"name,url\nA,https://a.test\n", "", std::unexpected("It wasn't exported.")};
  for (const auto& value : values) {
    auto [sender, receiver] = exchange::make_one_shot<exchange::ExportValue>();
    slot.put(std::move(receiver));
    EXPECT_EQ(table.call("vault_exchange_waiting", Json::object(), context), Json(true));
    sender.send(value);
    const CommandAnswer want = value ? CommandAnswer(Json(*value)) : CommandAnswer(std::unexpected(Json(value.error())));
    EXPECT_EQ(table.call("vault_exchange_take", Json::object(), context), want);
    EXPECT_EQ(table.call("vault_exchange_waiting", Json::object(), context), Json(false));
  }
}

TEST(ExportExchange, ATakeEmptiesTheSlotAtOnceAndOfTwoTakesOneGetsIt) {
  exchange::ExportExchange slot;
  VaultCommandContext context;
  context.exchange = &slot;
  Table table;
  auto [sender, receiver] = exchange::make_one_shot<exchange::ExportValue>();
  slot.put(std::move(receiver));
  auto answer = table.start("vault_exchange_take", Json::object(), context);
  // The first take holds the channel and waits; the second finds nothing.
  // (The first has taken the slot once it started: the second is asked
  // after the first's task waits, which the empty slot shows.)
  ASSERT_TRUE(wait_until([&] { return !slot.waiting(); }));
  EXPECT_EQ(table.call("vault_exchange_take", Json::object(), context), std::unexpected(Json("Nothing was exported to Vorn.")));
  EXPECT_EQ(table.call("vault_exchange_waiting", Json::object(), context), Json(false));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  // The producer goes away without sending.
  { auto gone = std::move(sender); }
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::unexpected(Json("They didn't come across.")));
}

// ---- the export pick ---------------------------------------------------------

constexpr const char* kVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "shares": [{"server": "files", "share": "home"}],
    "entries": [
      {"path": "C:\\Exports", "kind": "directory"},
      {"path": "C:\\Exports\\passwords.csv", "kind": "file", "content": "name,url\r\nA,https://a.test\r\n"},
      {"path": "C:\\Exports\\empty.csv", "kind": "file"},
      {"path": "C:\\Exports\\link.csv", "kind": "file_symlink", "target": "passwords.csv"},
      {"path": "\\\\files\\home\\shared.csv", "kind": "file", "content": "x"}
    ]
  }})";

struct Picker {
  Picker() {
    auto made = platform::sim::SimDesktop::from_text(kVolume);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    desktop = std::move(made).value();
    context.dialog = &desktop->file_dialog();
    context.files = &desktop->files();
    context.slot = &slot;
  }
  CommandAnswer pick(SimDialogAnswer answer) {
    desktop->file_dialog().script(std::move(answer));
    return run(vault::vault_export_pick(context));
  }
  Json picked(std::string name, std::string text) {
    Json out = Json::object();
    out["name"] = std::move(name);
    out["text"] = std::move(text);
    return out;
  }
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  vault::PickedExportPath slot;
  vault::ExportPickContext context;
};

TEST(ExportPick, TheDialogItsAnswersAndTheRememberedPath) {
  Picker p;
  const auto file = p.pick(SimDialogAnswer::with_path(u"C:\\Exports\\passwords.csv"));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(compact(*file), R"({"name":"passwords.csv","text":"name,url\r\nA,https://a.test\r\n"})");
  ASSERT_EQ(p.desktop->file_dialog().opened().size(), 1u);
  const auto dialog = p.desktop->file_dialog().opened().front();
  EXPECT_EQ(dialog.title, u"Your password export");
  EXPECT_EQ(dialog.filter.name, u"CSV");
  EXPECT_EQ(dialog.filter.extensions, (std::vector<std::u16string>{u"csv"}));
  EXPECT_EQ(p.slot.peek(), u"C:\\Exports\\passwords.csv");

  // Cancelled, or failing: null or the text, and the earlier path stays.
  EXPECT_EQ(p.pick(SimDialogAnswer::cancel()), Json(nullptr));
  struct Case {
    SimDialogAnswer answer;
    const char* text;
  };
  const Case failures[] = {
      {SimDialogAnswer::dropped(), "The file dialog closed."},
      {SimDialogAnswer::with_url("https://files.test/passwords.csv"), "That file isn't on this Mac."},
      {SimDialogAnswer::with_url("file:///Exports/passwords.csv"), "That file isn't on this Mac."},
      {SimDialogAnswer::with_url("file:///C:/Exports/%FF.csv"), "That file isn't on this Mac."},
      {SimDialogAnswer::with_path(u"C:\\Exports\\gone.csv"), "Couldn't read that file."},
      {SimDialogAnswer::with_path(u"C:\\Exports"), "That isn't a CSV file. Export your passwords as CSV and choose that file."},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.pick(c.answer), std::unexpected(Json(c.text)));
  }
  EXPECT_EQ(p.slot.peek(), u"C:\\Exports\\passwords.csv");

  // File URLs: a drive letter, a link followed, a network share.
  EXPECT_EQ(p.pick(SimDialogAnswer::with_url("file:///C:/Exports/link.csv")),
            p.picked("link.csv", "name,url\r\nA,https://a.test\r\n"));
  EXPECT_EQ(p.slot.peek(), u"C:\\Exports\\link.csv");
  EXPECT_EQ(p.pick(SimDialogAnswer::with_url("file://files/home/shared.csv")), p.picked("shared.csv", "x"));
  EXPECT_EQ(p.slot.peek(), u"\\\\files\\home\\shared.csv");
  EXPECT_EQ(p.pick(SimDialogAnswer::with_path(u"C:\\Exports\\empty.csv")), p.picked("empty.csv", ""));
}

TEST(ExportPick, SizeAtTheLimitAndTheBytesAsTheyAre) {
  Picker p;
  const std::u16string path = u"C:\\Exports\\passwords.csv";
  std::string at_limit(10'485'760, 'a');
  ASSERT_TRUE(p.desktop->set_file_content(path, at_limit));
  const auto big = p.pick(SimDialogAnswer::with_path(path));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ((*big)["text"].get_ref<const std::string&>().size(), 10'485'760u);

  // One byte more: refused before the file is read, so a read that would
  // fail is never reached.
  at_limit.push_back('a');
  ASSERT_TRUE(p.desktop->set_file_content(path, at_limit));
  using platform::sim::FaultAction;
  p.desktop->faults().add({platform::sim::Call::read_file, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(p.pick(SimDialogAnswer::with_path(path)), std::unexpected(Json("That file is too big to be a password export.")));
  // At the limit, the same failing read is reached.
  ASSERT_TRUE(p.desktop->set_file_content(path, std::string(10'485'760, 'a')));
  EXPECT_EQ(p.pick(SimDialogAnswer::with_path(path)),
            std::unexpected(Json("That isn't a CSV file. Export your passwords as CSV and choose that file.")));
  p.desktop->faults().clear();

  struct Case {
    std::string bytes;
    std::optional<std::string> text;  // none: not UTF-8
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFname,url\n", "\xEF\xBB\xBFname,url\n"},          // the mark stays
      {std::string("\xFF\xFEn\0a\0", 6), std::nullopt},               // UTF-16
      {"caf\xC3\xA9 not csv at all", "caf\xC3\xA9 not csv at all"},  // content not examined
      {"a\xC3", std::nullopt},                                       // cut short
      {"\xC0\xAF", std::nullopt},                                    // overlong
      {"\xED\xA0\x80", std::nullopt},                                // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_TRUE(p.desktop->set_file_content(path, c.bytes));
    const auto answer = p.pick(SimDialogAnswer::with_path(path));
    if (c.text) {
      EXPECT_EQ(answer, p.picked("passwords.csv", *c.text));
    } else {
      EXPECT_EQ(answer,
                std::unexpected(Json("That isn't a CSV file. Export your passwords as CSV and choose that file.")));
    }
  }
}

TEST(ExportPick, TheTaskIsNotBlockedWhileTheDialogIsOpen) {
  Picker p;
  Table table;
  VaultCommandContext context;
  context.pick = p.context;
  exchange::ExportExchange slot;
  context.exchange = &slot;
  auto answer = table.start("vault_export_pick", Json::object(), context);
  ASSERT_TRUE(p.desktop->file_dialog().await_opened(1));
  // The runtime still serves other commands.
  EXPECT_EQ(table.call("vault_exchange_take", Json::object(), context), std::unexpected(Json("Nothing was exported to Vorn.")));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  p.desktop->file_dialog().close_next(SimDialogAnswer::with_path(u"C:\\Exports\\empty.csv"));
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), p.picked("empty.csv", ""));
}

TEST(ExportRemove, NoPathGoneAndStillThere) {
  Picker p;
  Table table;
  VaultCommandContext context;
  context.pick = p.context;
  EXPECT_EQ(table.call("vault_export_remove", Json::object(), context), Json(false));
  p.slot.replace(u"C:\\Exports\\passwords.csv");
  EXPECT_EQ(table.call("vault_export_remove", Json::object(), context),
            std::unexpected(Json("Couldn't move it to the Trash. Delete it in Finder.")));
  EXPECT_EQ(p.slot.peek(), std::nullopt);  // taken, whatever came of it
  EXPECT_TRUE(p.desktop->file_content(u"C:\\Exports\\passwords.csv").has_value());
  p.slot.replace(u"C:\\Exports\\passwords.csv");
  ASSERT_TRUE(p.desktop->remove_entry(u"C:\\Exports\\passwords.csv"));
  EXPECT_EQ(table.call("vault_export_remove", Json::object(), context), Json(true));
  EXPECT_EQ(table.call("vault_export_remove", Json::object(), context), Json(false));
}

TEST(ExportPick, NamesAndFileUrls) {
  EXPECT_EQ(vault::export_file_name(u"C:\\a\\pw.csv"), "pw.csv");
  EXPECT_EQ(vault::export_file_name(u"C:\\a\\dir\\"), "dir");
  EXPECT_EQ(vault::export_file_name(u"C:\\"), "");
  EXPECT_EQ(vault::export_file_name(u"C:\\a\\.."), "");
  EXPECT_EQ(vault::export_file_name(std::u16string(u"C:\\x") + char16_t(0xD800) + u".csv"), "x\xEF\xBF\xBD.csv");

  struct Case {
    const char* url;
    std::optional<std::u16string> path;
  };
  const Case cases[] = {
      {"file:///C:/Users/Ana/pw.csv", u"C:\\Users\\Ana\\pw.csv"},
      {"FILE:///c|/pw.csv", u"c:\\pw.csv"},
      {"file://localhost/C:/pw.csv", u"C:\\pw.csv"},
      {"file:///C:", u"C:\\"},
      {"file:///C:/My%20Files/p%C3%A9.csv?x#y", u"C:\\My Files\\p\u00e9.csv"},
      {"file://Server/share/pw.csv", u"\\\\server\\share\\pw.csv"},
      {"file:///home/pw.csv", std::nullopt},
      {"file:///C:/a%2Fb.csv", std::nullopt},
      {"file:///C:/a%5Cb.csv", std::nullopt},
      {"file:///C:/a%00b.csv", std::nullopt},
      {"file:///C:/a%E9.csv", std::nullopt},
      {"file:C:/pw.csv", std::nullopt},
      {"https://a.test/pw.csv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(platform::path_from_file_url(c.url), c.path);
  }
  EXPECT_EQ(platform::path_from_file_url("file:///C:/" + std::string(32767 - 11, 'a')).has_value(), true);
  EXPECT_EQ(platform::path_from_file_url("file:///C:/" + std::string(32767 - 10, 'a')), std::nullopt);
}

}  // namespace
}  // namespace zor::app
