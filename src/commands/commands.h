#pragma once

// The pages' 42 commands: one table row per command with its name, its
// payload arguments (key and kind), where it runs ("here": the shell's main
// thread; "task": the whole call moves to the runtime and the arguments are
// read inside the task), its body and the labels of the windows that may
// call it. Each page calls only what its own code uses (a page that could
// call every command would put all of them within reach of any script it
// runs): the labels are read from the pages' callers table below, never
// written by hand. Names are matched exactly and whole; no match declines the
// call, and the shell answers "Command NAME not found".
//
// Argument texts: a missing key is "command NAME missing required key
// KEY"; a value of the wrong type is "invalid type: FOUND, expected
// WANTED" (FOUND as `string "x"`, `integer `1``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`; WANTED "a string", "a
// boolean", "a sequence", "a map"); a bytes payload is "command NAME
// expected a value for key KEY but the IPC call used a bytes payload"; each
// wrapped as "invalid args `KEY` for command `NAME`: REASON". The first
// failing argument ends the call before the body.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "platform/random.h"
#include "src/commands/vault_commands.h"
#include "src/push/push.h"
#include "src/service/road.h"
#include "src/session/session.h"
#include "src/shell/shell.h"
#include "src/shell/web/page_host.h"

namespace zor::app {
struct App;
}  // namespace zor::app

namespace zor::app::commands {

enum class Runs { here, task };
enum class ArgKind { text, boolean, texts, optional_text, optional_texts, record, box };

struct Arg {
  const char* key;
  ArgKind kind;
};

// The windows, as bits of a row's `labels`.
namespace label {
inline constexpr unsigned main = 1, card = 2, ring = 4, aura = 8, tray = 16;
}

struct CommandContext;
// The microphone's installation step, given the application's state.
using MicStep = std::function<std::expected<void, std::string>(std::shared_ptr<App> app)>;
// The body: the call's arguments as read (an object of the row's keys;
// none for an absent optional), answered once through `reply`.
using Body = std::function<void(CommandContext& context, const shell::web::PageCall& call, const Json& args,
                                shell::web::Reply reply)>;

struct Row {
  std::string_view name;
  std::vector<Arg> args;
  Runs runs = Runs::here;
  Body body;
  // Only from a page of the page host's own origin (the commands that
  // read or send the person's files).
  bool own_origin_only = false;
  // The windows that may call it: `callers_of(name)`, filled in when the
  // table is built.
  unsigned labels = 0;
};

// The pages' callers: every command with the windows whose pages call it
// (the command wrappers' "called from"), in the wrappers' order.
struct PageCaller {
  std::string_view command;
  unsigned pages;
};
const std::vector<PageCaller>& page_callers();

// The windows that may call `command`: its callers. A command the list
// does not name is open to no window.
unsigned callers_of(std::string_view command);

struct CommandContext {
  shell::Shell* shell = nullptr;
  VaultCommandContext vault;
  // The driver's data folder and the agent's home, which `set_folders`
  // keeps out of every allowed folder; empty skips that check (tests that
  // make no agent).
  std::string data_folder;
  std::string agent_home;
  // What the sign-in states are made with: the clock of their expiry and
  // the random source (the platform's when none).
  const Clock* clock = &system_clock();
  platform::Random* random = nullptr;
  // The registration request (`device::device_register` when empty).
  std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(std::string token)> register_device;
  // What account changes reach (the pages' "session", the pairing check);
  // none: the shell's own, without an installation identifier.
  AccountsHost* accounts = nullptr;
  // The account commands' road to the service (the shared client).
  service::ServiceRoad service;
  // The push commands' records; none: the process's.
  push::PushRecords* push = nullptr;
  // The microphone's installation step; none: this platform's.
  MicStep mic_step;
};

// The 42 rows.
const std::vector<Row>& command_table();
const Row* find_command(std::string_view name);

// The row's arguments read from the call, or the invalid-arguments text.
std::expected<Json, std::string> read_arguments(const Row& row, const shell::web::PageCall& call);

inline constexpr char kMissingStateFormat[] =
    "state not managed for field `app` on command `{}`. You must call `.manage()` before using this command";

// The handler: false declines (no such command; the reply is untouched).
// A window whose label the row does not name is answered "Command NAME not
// allowed by ACL".
bool invoke_handler(CommandContext& context, shell::web::PageCall call, shell::web::Reply reply);

}  // namespace zor::app::commands
