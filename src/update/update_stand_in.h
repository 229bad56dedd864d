#pragma once

// Stand-ins for the update operations, until the updater module replaces
// them: nothing is fetched, downloaded or installed, and each says so
// instead of answering success.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/update/update_slot.h"

namespace zor::app::update {

inline constexpr char kFetchNotBuilt[] = "checking for updates is not built yet";
inline constexpr char kInstallNotBuilt[] = "updating is not built yet";

// Refuses: no feed is asked.
std::expected<std::optional<std::string>, std::string> fetch_update(UpdateSlot& slot);

// Makes no request and ends at once: no check is scheduled.
void update_check_loop(std::shared_ptr<UpdateSlot> slot);

// Installs nothing; `log` hears "vorn: the update wasn't installed: "
// and why.
void install_update_task(PendingUpdate update, const std::function<void(std::string_view)>& log);

// At exit: takes a held update out of the slot and, instead of installing
// it, logs that it was not installed. Nothing held: nothing happens.
void install_pending_on_exit(UpdateSlot& slot, const std::function<void(std::string_view)>& log);

}  // namespace zor::app::update
