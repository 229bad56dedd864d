#include "src/vault/export_pick.h"

#include <array>
#include <cstddef>

#include "platform/platform.h"
#include "platform/text.h"
#include "src/exchange/one_shot.h"

namespace zor::app::vault {

namespace {

using platform::DialogAnswer;

CommandAnswer failure(const char* text) { return std::unexpected(Json(text)); }

// The file's bytes: its size checked first, then read whole (never more
// than the limit, should it have grown since).
CommandAnswer read_export(platform::Files& files, const std::u16string& path) {
  auto opened = files.open(path, platform::LinkHandling::follow);
  if (!opened) return failure(kCouldNotRead);
  platform::UniqueFileHandle handle(files, *opened);
  auto size = files.file_size(handle.get());
  if (!size) return failure(kCouldNotRead);
  if (*size > kMaxExportBytes) return failure(kTooBig);
  auto reading = files.reopen_for_reading(handle.get());
  if (!reading) return failure(kNotCsv);
  platform::UniqueFileHandle reader(files, *reading);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(*size));
  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    auto got = files.read(reader.get(), buffer);
    if (!got) return failure(kNotCsv);
    if (*got == 0) break;
    if (bytes.size() + *got > kMaxExportBytes) return failure(kTooBig);
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  if (!platform::is_utf8(bytes)) return failure(kNotCsv);
  return Json(std::move(bytes));
}

}  // namespace

void PickedExportPath::replace(std::u16string path) {
  std::optional<std::u16string> earlier;
  std::lock_guard lock(mutex_);
  earlier = std::exchange(path_, std::move(path));
}

std::optional<std::u16string> PickedExportPath::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(path_, std::nullopt);
}

std::optional<std::u16string> PickedExportPath::peek() const {
  std::lock_guard lock(mutex_);
  return path_;
}

PickedExportPath& picked_export_path() {
  static PickedExportPath slot;
  return slot;
}

std::string export_file_name(std::u16string_view path) {
  // Separators at the end name no further component.
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  const auto cut = path.find_last_of(u"\\/");
  std::u16string_view last = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
  // A drive's own name ("C:") is a prefix, not a component.
  if (cut == std::u16string_view::npos && last.size() >= 2 && last[1] == u':') last.remove_prefix(2);
  if (last.empty() || last == u"." || last == u"..") return {};
  return platform::utf16_to_utf8(last);
}

boost::asio::awaitable<CommandAnswer> vault_export_pick(ExportPickContext context) {
  platform::FileDialog& dialog = context.dialog != nullptr ? *context.dialog : platform::default_platform().file_dialog();
  platform::Files& files = context.files != nullptr ? *context.files : platform::default_platform().files();
  PickedExportPath& slot = context.slot != nullptr ? *context.slot : picked_export_path();

  auto [sender, receiver] = exchange::make_one_shot<DialogAnswer>();
  auto shared_sender = std::make_shared<exchange::OneShotSender<DialogAnswer>>(std::move(sender));
  platform::DialogReply reply([shared_sender](std::optional<DialogAnswer> answer) {
    if (answer) shared_sender->send(std::move(*answer));
    // Unanswered, the sender goes with the last copy of this function and
    // closes the channel.
  });
  dialog.open_file(platform::OpenFileDialog{kExportDialogTitle, {u"CSV", {u"csv"}}}, std::move(reply));
  shared_sender.reset();

  auto answer = co_await receiver.receive();
  if (!answer) co_return failure(kDialogClosed);
  std::u16string path;
  switch (answer->kind) {
    case DialogAnswer::Kind::none: co_return Json(nullptr);
    case DialogAnswer::Kind::path: path = std::move(answer->path); break;
    case DialogAnswer::Kind::paths:  // not asked for: one file is picked here
      if (answer->paths.size() != 1) co_return Json(nullptr);
      path = std::move(answer->paths.front());
      break;
    case DialogAnswer::Kind::url: {
      auto local = platform::path_from_file_url(answer->url);
      if (!local) co_return failure(kNotOnThisComputer);
      path = std::move(*local);
      break;
    }
  }
  auto text = read_export(files, path);
  if (!text) co_return text;
  Json picked = Json::object();
  picked["name"] = export_file_name(path);
  picked["text"] = std::move(*text);
  slot.replace(std::move(path));
  co_return picked;
}

CommandAnswer vault_export_remove(PickedExportPath& slot, platform::Files& files) {
  auto path = slot.take();
  if (!path) return Json(false);
  auto opened = files.open(*path, platform::LinkHandling::follow);
  if (!opened) return Json(true);
  (void)files.close(*opened);
  return failure(kCouldNotTrash);
}

CommandAnswer vault_export_remove() { return vault_export_remove(picked_export_path(), platform::default_platform().files()); }

}  // namespace zor::app::vault
