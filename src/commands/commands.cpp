#include "src/commands/commands.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "src/activity/stop_commands.h"
#include "src/app/app.h"
#include "src/app/status.h"
#include "src/commands/account_commands.h"
#include "src/commands/link_commands.h"
#include "src/commands/settings_commands.h"
#include "src/commands/vault_commands.h"
#include "src/files/commands.h"
#include "src/update/update_slot.h"
#include "src/update/update.h"

namespace zor::app::commands {

namespace web = shell::web;

namespace {

std::string found_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + compact(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + compact(value) + "`";
    case Json::value_t::number_float: return "floating point `" + compact(value) + "`";
    case Json::value_t::string: return "string " + compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string type_error(const Json& found, std::string_view expected) {
  return "invalid type: " + found_words(found) + ", expected " + std::string(expected);
}

std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// One argument's reason, or none when it reads.
std::optional<std::string> check(const Json* value, ArgKind kind, std::string_view command, std::string_view key) {
  const bool optional = kind == ArgKind::optional_text || kind == ArgKind::optional_texts;
  if (value == nullptr || (optional && value->is_null())) {
    if (optional) return std::nullopt;
    return "command " + std::string(command) + " missing required key " + std::string(key);
  }
  switch (kind) {
    case ArgKind::text:
    case ArgKind::optional_text:
      if (!value->is_string()) return type_error(*value, "a string");
      return std::nullopt;
    case ArgKind::boolean:
      if (!value->is_boolean()) return type_error(*value, "a boolean");
      return std::nullopt;
    case ArgKind::texts:
    case ArgKind::optional_texts:
      if (!value->is_array()) return type_error(*value, "a sequence");
      for (const Json& item : *value) {
        if (!item.is_string()) return type_error(item, "a string");
      }
      return std::nullopt;
    case ArgKind::record:
      if (!value->is_object()) return type_error(*value, "a map");
      return std::nullopt;
    case ArgKind::box:
      if (!value->is_object() && !value->is_array()) return type_error(*value, "a map");
      return std::nullopt;
  }
  return std::nullopt;
}

Body null_answer() {
  return [](CommandContext&, const web::PageCall&, const Json&, web::Reply reply) { reply.ok(Json(nullptr)); };
}

// The labels, in the callers table's terms.
constexpr unsigned kMain = label::main, kCard = label::card, kRing = label::ring, kAura = label::aura,
                   kTray = label::tray;

std::vector<PageCaller> make_callers() {
  return {
      {"file_facts", kMain},
      {"upload_file", kMain},
      {"save_download", kMain},
      {"session", kMain},
      {"api", kMain},
      {"sign_out", kMain},
      {"accounts", kMain},
      {"switch_account", kMain},
      {"push_opened", kMain},
      {"on_screen", kMain},
      {"ask_settled", kMain},
      {"pushed_ask_vorns", kMain},
      {"alerts_live", kMain},
      {"sign_in_browser", kMain},
      {"sign_up_state", kMain},
      {"open_link", kMain},
      {"status", kMain | kTray},
      {"register", kMain},
      {"open_settings", kMain},
      {"ask_screen", kMain},
      {"ask_input", kMain},
      {"set_folders", kMain},
      {"set_terminal", kMain},
      {"set_share_internet", kMain},
      {"set_apps", kMain},
      {"pause", kTray | kCard},
      {"card_stop", kCard},
      {"resume", kTray | kMain},
      {"show_settings", kTray},
      {"install_update", kTray | kMain},
      {"check_update", kTray},
      {"install_mic", kMain},
      {"quit", kTray},
      {"relaunch", kMain},
      {"vault_secret_new", kMain},
      {"vault_secret", kMain},
      {"vault_secret_forget", kMain},
      {"vault_export_pick", kMain},
      {"vault_export_remove", kMain},
      {"vault_exchange_waiting", kMain},
      {"vault_exchange_take", kMain},
      {"overlay_drawn", kCard | kRing | kAura},
  };
}

std::vector<Row> make_table() {
  using K = ArgKind;
  std::vector<Row> rows{
      {"api", {{"call", K::box}}, Runs::task, api_body()},
      {"quit", {}, Runs::here,
       [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
         reply.ok(Json(nullptr));
         context.shell->exit(0);
       }},
      {"pause", {}, Runs::here, pause_body()},
      {"status", {}, Runs::here,
       [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
         auto app = context.shell->try_state<App>();
         reply.ok(app_status_json(app_status_snapshot(*app)));
       }},
      {"resume", {}, Runs::here, resume_body()},
      {"session", {}, Runs::here, session_body()},
      {"register", {}, Runs::task, register_body()},
      {"set_apps", {{"apps", K::optional_texts}}, Runs::here, set_apps_body()},
      {"relaunch", {}, Runs::here,
       [](CommandContext& context, const web::PageCall&, const Json&, web::Reply) { context.shell->restart(); }},
      {"sign_out", {}, Runs::task, sign_out_body()},
      {"accounts", {}, Runs::task, accounts_body()},
      {"ask_input", {}, Runs::here, null_answer()},
      {"open_link", {{"url", K::text}}, Runs::here, open_link_body()},
      {"on_screen", {{"vorn", K::optional_text}, {"task", K::optional_text}, {"looking", K::boolean}}, Runs::here, on_screen_body()},
      {"card_stop", {{"at", K::box}}, Runs::here, activity::card_stop_body()},
      {"ask_screen", {}, Runs::here, null_answer()},
      {"file_facts", {{"paths", K::texts}}, Runs::here,
       [](CommandContext&, const web::PageCall&, const Json& args, web::Reply reply) {
         files::file_facts_row(args, std::move(reply));
       },
       true},
      {"set_folders", {{"folders", K::texts}}, Runs::here, set_folders_body()},
      {"install_mic", {}, Runs::task, install_mic_body()},
      {"push_opened", {}, Runs::here, push_opened_body()},
      {"ask_settled", {{"id", K::text}}, Runs::here, ask_settled_body()},
      {"alerts_live", {{"live", K::texts}}, Runs::here, alerts_live_body()},
      // `send` is a record or its two- or three-element array: the row reads it.
      {"upload_file", {{"send", K::box}}, Runs::task,
       [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
         files::upload_file_row(context.shell->state<App>().runtime, args, std::move(reply));
       },
       true},
      {"set_terminal", {{"on", K::boolean}}, Runs::here, set_terminal_body()},
      {"check_update", {}, Runs::task,
       [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
         auto app = context.shell->try_state<App>();
         auto slot = app ? app_update_slot(*app) : nullptr;
         if (!slot) {
           reply.ok(Json(nullptr));
           return;
         }
         // Answered when the check in flight (this one's or another's) ends;
         // no thread waits for it meanwhile.
         update::fetch_update_then(*slot, [reply](const update::FetchOutcome& got) {
           if (!got) return reply.error(Json(got.error()));
           reply.ok(*got ? Json(**got) : Json(nullptr));
         });
       }},
      {"vault_secret", {{"way", K::text}, {"reason", K::text}}, Runs::task, vault_body("vault_secret")},
      {"open_settings", {{"pane", K::text}}, Runs::here, null_answer()},
      {"show_settings", {}, Runs::here, show_settings_body()},
      {"sign_up_state", {}, Runs::here, sign_up_state_body()},
      {"save_download", {{"url", K::text}, {"name", K::text}}, Runs::task,
       [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
         files::save_download_row(context.shell->state<App>().runtime, args, std::move(reply));
       }},
      {"overlay_drawn", {}, Runs::here, activity::overlay_drawn_body()},
      {"install_update", {}, Runs::here,
       [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
         auto app = context.shell->try_state<App>();
         auto slot = app ? app_update_slot(*app) : nullptr;
         if (!slot) {
           reply.ok(Json(nullptr));
           return;
         }
         const auto version = update::begin_install(slot);
         reply.ok(version ? Json(*version) : Json(nullptr));
       }},
      {"switch_account", {{"key", K::text}}, Runs::here, switch_account_body()},
      {"sign_in_browser", {{"provider", K::text}}, Runs::here, sign_in_browser_body()},
      {"pushed_ask_vorns", {}, Runs::task, pushed_ask_vorns_body()},
      {"vault_secret_new", {{"way", K::text}}, Runs::task, vault_body("vault_secret_new")},
      {"vault_export_pick", {}, Runs::task, vault_body("vault_export_pick")},
      {"set_share_internet", {{"on", K::boolean}}, Runs::here, set_share_internet_body()},
      {"vault_secret_forget", {{"way", K::text}}, Runs::task, vault_body("vault_secret_forget")},
      {"vault_export_remove", {}, Runs::here, vault_body("vault_export_remove")},
      {"vault_exchange_take", {}, Runs::task, vault_body("vault_exchange_take")},
      {"vault_exchange_waiting", {}, Runs::here, vault_body("vault_exchange_waiting")},
  };
  for (Row& row : rows) row.labels = callers_of(row.name);
  return rows;
}

unsigned label_bit(std::string_view label) {
  if (label == "main") return label::main;
  if (label == "card") return label::card;
  if (label == "ring") return label::ring;
  if (label == "aura") return label::aura;
  if (label == "tray") return label::tray;
  return 0;
}

// Reads the arguments and runs the body, where the row says.
void run_call(CommandContext& context, const Row& row, web::PageCall call, web::Reply reply) {
  if (!context.shell->try_state<App>()) {
    std::string text = kMissingStateFormat;
    text.replace(text.find("{}"), 2, call.command);
    reply.error(Json(text));
    return;
  }
  auto args = read_arguments(row, call);
  if (!args) {
    reply.error(Json(args.error()));
    return;
  }
  row.body(context, call, *args, std::move(reply));
}

}  // namespace

const std::vector<PageCaller>& page_callers() {
  static const std::vector<PageCaller> callers = make_callers();
  return callers;
}

unsigned callers_of(std::string_view command) {
  unsigned pages = 0;
  for (const PageCaller& caller : page_callers())
    if (caller.command == command) pages |= caller.pages;
  return pages;
}

const std::vector<Row>& command_table() {
  static const std::vector<Row> table = make_table();
  return table;
}

const Row* find_command(std::string_view name) {
  for (const Row& row : command_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::expected<Json, std::string> read_arguments(const Row& row, const web::PageCall& call) {
  Json out = Json::object();
  // Arguments that name a key twice cannot be read (which key is not
  // known here: the first argument is named).
  if (!row.args.empty() && !call.bytes && std::ranges::find(call.repeated, "") != call.repeated.end()) {
    return std::unexpected(invalid_args(row.name, row.args.front().key, "an argument is given twice"));
  }
  for (const Arg& arg : row.args) {
    if (call.bytes) {
      return std::unexpected(invalid_args(row.name, arg.key,
                                          "command " + std::string(row.name) + " expected a value for key " +
                                              arg.key + " but the IPC call used a bytes payload"));
    }
    // A payload that is not an object reads as one without keys.
    const Json* value = call.args.is_object() ? find_member(call.args, arg.key) : nullptr;
    if (auto reason = check(value, arg.kind, row.name, arg.key)) {
      return std::unexpected(invalid_args(row.name, arg.key, *reason));
    }
    out[arg.key] = value != nullptr ? *value : Json(nullptr);
  }
  return out;
}

bool invoke_handler(CommandContext& context, web::PageCall call, web::Reply reply) {
  const Row* row = find_command(call.command);
  if (row == nullptr) return false;
  if ((row->labels & label_bit(call.label)) == 0 || (row->own_origin_only && !call.own_origin)) {
    reply.error(Json("Command " + call.command + " not allowed by ACL"));
    return true;
  }
  if (row->runs == Runs::task) {
    context.shell->spawn([&context, row, call = std::move(call), reply = std::move(reply)]() mutable {
      run_call(context, *row, std::move(call), std::move(reply));
    });
    return true;
  }
  const bool posted = context.shell->run_on_main_thread([&context, row, call, reply]() mutable {
    run_call(context, *row, std::move(call), std::move(reply));
  });
  if (!posted) reply.error(Json("Vorn is quitting"));
  return true;
}

}  // namespace zor::app::commands
