#include "src/shell/dialogs.h"

#include <memory>

#include "common/atomic_file.h"
#include "common/json.h"
#include "platform/text.h"

namespace zor::app::shell {

namespace {

class NothingPicked final : public platform::FileDialog {
 public:
  void open_file(platform::OpenFileDialog, platform::DialogReply reply) override { reply.send({}); }
};

class ScriptedPicks final : public platform::FileDialog {
 public:
  explicit ScriptedPicks(std::filesystem::path script) : script_(std::move(script)) {}

  void open_file(platform::OpenFileDialog dialog, platform::DialogReply reply) override {
    std::vector<std::u16string> paths = scripted();
    if (paths.empty()) {
      reply.send({});
    } else if (dialog.multiple) {
      reply.send({platform::DialogAnswer::Kind::paths, {}, {}, std::move(paths)});
    } else {
      reply.send({platform::DialogAnswer::Kind::path, std::move(paths.front()), {}, {}});
    }
  }

 private:
  static constexpr std::size_t kMaxScript = 1u << 20;

  std::vector<std::u16string> scripted() const {
    const auto text = read_file_bounded(script_, kMaxScript);
    if (!text) return {};
    const auto parsed = parse_json(*text, JsonLimits{.max_bytes = kMaxScript, .max_depth = 2});
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::u16string> paths;
    for (const Json& path : *parsed) {
      if (!path.is_string() || path.get_ref<const std::string&>().empty()) return {};
      paths.push_back(platform::utf8_to_utf16(path.get_ref<const std::string&>()));
    }
    return paths;
  }

  std::filesystem::path script_;
};

Answer<std::vector<std::string>> picked_paths(std::optional<platform::DialogAnswer> answer) {
  using Kind = platform::DialogAnswer::Kind;
  if (!answer) return std::unexpected(kDialogClosedText);
  std::vector<std::string> paths;
  switch (answer->kind) {
    case Kind::none: break;
    case Kind::path: paths.push_back(platform::utf16_to_utf8(answer->path)); break;
    case Kind::paths:
      for (const auto& p : answer->paths) paths.push_back(platform::utf16_to_utf8(p));
      break;
    case Kind::url: {
      const auto local = platform::path_from_file_url(answer->url);
      if (!local) return std::unexpected(kNotLocalText);
      paths.push_back(platform::utf16_to_utf8(*local));
      break;
    }
  }
  return paths;
}

}  // namespace

Dialogs::Dialogs(Shell& shell, platform::FileDialog& backend) : target_(std::make_shared<Target>()), backend_(backend) {
  target_->shell = &shell;
}

Dialogs::~Dialogs() {
  std::lock_guard lock(target_->mutex);
  target_->shell = nullptr;
}

void Dialogs::deliver(const std::shared_ptr<Target>& target, std::function<void()> task) {
  std::unique_lock lock(target->mutex);
  Shell* shell = target->shell;
  if (shell == nullptr) return;
  if (shell->on_main_thread()) {
    // An answer given at once on the main thread runs there, unlocked: it
    // may open the next dialog.
    lock.unlock();
    task();
    return;
  }
  (void)shell->run_on_main_thread(std::move(task));
}

void Dialogs::pick(platform::OpenFileDialog dialog, std::function<void(Answer<std::vector<std::string>>)> done) {
  auto shared_done = std::make_shared<std::function<void(Answer<std::vector<std::string>>)>>(std::move(done));
  backend_.open_file(std::move(dialog),
                     platform::DialogReply([target = target_, shared_done](std::optional<platform::DialogAnswer> answer) {
                       auto result = picked_paths(std::move(answer));
                       deliver(target, [shared_done, result = std::move(result)] { (*shared_done)(result); });
                     }));
}

void Dialogs::message(platform::MessageDialog dialog, std::function<void(platform::MessageAnswer)> done) {
  auto shared_done = std::make_shared<std::function<void(platform::MessageAnswer)>>(std::move(done));
  backend_.show_message(std::move(dialog), [target = target_, shared_done](platform::MessageAnswer answer) {
    deliver(target, [shared_done, answer] { (*shared_done)(answer); });
  });
}

platform::FileDialog& nothing_picked_dialog() {
  static NothingPicked dialog;
  return dialog;
}

std::unique_ptr<platform::FileDialog> scripted_picks_dialog(std::filesystem::path script) {
  return std::make_unique<ScriptedPicks>(std::move(script));
}

}  // namespace zor::app::shell
