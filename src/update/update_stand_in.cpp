#include "src/update/update_stand_in.h"

namespace zor::app::update {

std::expected<std::optional<std::string>, std::string> fetch_update(UpdateSlot&) {
  return std::unexpected(std::string(kFetchNotBuilt));
}

void update_check_loop(std::shared_ptr<UpdateSlot>) {}

void install_update_task(PendingUpdate update, const std::function<void(std::string_view)>& log) {
  if (log) log("vorn: the update " + update.version + " wasn't installed: " + kInstallNotBuilt);
}

void install_pending_on_exit(UpdateSlot& slot, const std::function<void(std::string_view)>& log) {
  if (auto held = slot.take()) install_update_task(std::move(*held), log);
}

}  // namespace zor::app::update
