#pragma once

// The station facility of the simulated desktop: the session facts of the
// driver's own process, as the fixture's `self` section gives them.

#include <expected>
#include <string>

#include "common/json.h"
#include "platform/sim/world.h"
#include "platform/station.h"

namespace zor::platform::sim {

class SimStation final : public Station {
 public:
  explicit SimStation(World& world) : world_(world) {}

  OsResult<std::uint32_t> process_session_id(ProcessId pid) override;
  OsResult<UserObjectHandle> process_window_station() override;
  OsResult<UserObjectHandle> thread_desktop(ThreadId thread) override;
  OsResult<std::u16string> user_object_name(UserObjectHandle handle) override;
  OsResult<UserObjectHandle> open_input_desktop(std::uint32_t flags, bool inherit, std::uint32_t access) override;
  OsResult<void> close_desktop(UserObjectHandle handle) override;
  OsResult<std::vector<std::uint8_t>> session_connect_state() override;

  OsResult<UserObjectHandle> create_desktop(std::u16string_view name, std::uint32_t flags, std::uint32_t access,
                                            const SecurityAttributes& attributes) override;

  // What CreateDesktopW was asked for `name`, in call order (tests read it).
  std::vector<World::CreatedDesktop::Creation> desktop_creations(std::u16string_view name) const;

 private:
  World& world_;
};

// The fixture's `self` fields `session_id` (a number, or {"error": code}),
// `window_station` ("usable", "null" or {"error": code}) and
// `thread_desktop` (the desktop's name, or {"error": code}) and
// `input_desktop` (the name of the desktop receiving input, "Default"
// unless given, or {"error": code} that opening it fails with) and
// `connect_state` ("active" unless given, "disconnected", or
// {"error": code} that the session query fails with).
std::expected<void, std::string> read_self_session_fields(World& world, const Json& section);

}  // namespace zor::platform::sim
