#include "src/commands/shell_plugins.h"

#include <memory>
#include <utility>

#include "platform/text.h"

namespace zor::app::commands {

namespace {

namespace web = shell::web;

// Bounds on what a page may hand the dialog.
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 64;

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid args `options` for command `open`: " + std::string(why));
}

// A text member: absent or null is none; anything else but a UTF-8 text
// within bounds fails.
std::expected<std::optional<std::u16string>, std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::u16string>{};
  if (!found->is_string()) return invalid(std::string("`") + key + "` is not a text");
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() > kMaxText || !platform::is_utf8(text)) return invalid(std::string("`") + key + "` is too long");
  return std::optional<std::u16string>(platform::utf8_to_utf16(text));
}

std::expected<bool, std::string> flag_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return invalid(std::string("`") + key + "` is not a boolean");
  return found->get<bool>();
}

}  // namespace

std::expected<platform::OpenFileDialog, std::string> read_open_options(const Json& args) {
  platform::OpenFileDialog dialog;
  if (!args.is_object()) return invalid("not an object");
  const auto options_at = args.find("options");
  if (options_at == args.end() || options_at->is_null()) return dialog;
  const Json& options = *options_at;
  if (!options.is_object()) return invalid("not an object");
  auto folders = flag_member(options, "directory");
  if (!folders) return std::unexpected(folders.error());
  auto multiple = flag_member(options, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto title = text_member(options, "title");
  if (!title) return std::unexpected(title.error());
  if (auto start = text_member(options, "defaultPath"); !start) return std::unexpected(start.error());
  dialog.folders = *folders;
  dialog.multiple = *multiple;
  if (*title) dialog.title = std::move(**title);
  const auto filters = options.find("filters");
  if (filters == options.end() || filters->is_null()) return dialog;
  if (!filters->is_array()) return invalid("`filters` is not a list");
  if (filters->size() > kMaxFilters) return invalid("too many `filters`");
  for (std::size_t i = 0; i < filters->size(); ++i) {
    const Json& filter = (*filters)[i];
    if (!filter.is_object()) return invalid("a filter is not an object");
    auto name = text_member(filter, "name");
    if (!name) return std::unexpected(name.error());
    if (!*name) return invalid("a filter has no `name`");
    const auto extensions = filter.find("extensions");
    if (extensions == filter.end() || !extensions->is_array()) return invalid("a filter's `extensions` is not a list");
    if (extensions->size() > kMaxExtensions) return invalid("too many `extensions`");
    platform::FileTypeFilter read{std::move(**name), {}};
    for (const Json& extension : *extensions) {
      if (!extension.is_string() || extension.get_ref<const std::string&>().size() > kMaxText ||
          !platform::is_utf8(extension.get_ref<const std::string&>())) {
        return invalid("an extension is not a text");
      }
      read.extensions.push_back(platform::utf8_to_utf16(extension.get_ref<const std::string&>()));
    }
    // Every filter is read (and checked); the desktop's dialog shows the first.
    if (i == 0) dialog.filter = std::move(read);
  }
  return dialog;
}

Json open_answer(const std::vector<std::string>& picked, bool multiple) {
  if (picked.empty()) return nullptr;
  if (!multiple) return picked.front();
  Json list = Json::array();
  for (const std::string& path : picked) list.push_back(path);
  return list;
}

std::function<void(web::PageCall, web::Reply)> shell_plugins(shell::Shell& shell, shell::Dialogs& dialogs) {
  return [&shell, &dialogs](web::PageCall call, web::Reply reply) {
    if (call.command != "plugin:dialog|open") {
      reply.error(Json("Command " + call.command + " is not served by this shell"));
      return;
    }
    std::expected<platform::OpenFileDialog, std::string> dialog =
        call.bytes ? std::expected<platform::OpenFileDialog, std::string>(invalid("not an object"))
                   : read_open_options(call.args);
    if (!dialog) {
      reply.error(Json(dialog.error()));
      return;
    }
    const bool multiple = dialog->multiple;
    const bool posted = shell.run_on_main_thread([&dialogs, reply, multiple, dialog = std::move(*dialog)]() mutable {
      dialogs.pick(std::move(dialog), [reply, multiple](shell::Answer<std::vector<std::string>> picked) {
        if (!picked) {
          reply.error(Json(picked.error()));
          return;
        }
        reply.ok(open_answer(*picked, multiple));
      });
    });
    if (!posted) reply.error(Json(std::string(shell::kDialogClosedText)));
  };
}

}  // namespace zor::app::commands
