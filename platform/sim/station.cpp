#include "platform/sim/station.h"

#include <mutex>
#include <shared_mutex>

#include "platform/sim/fixture_reading.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

// The process's one window station and its threads' one desktop.
constexpr UserObjectHandle kSimWindowStation{0x7a0};
constexpr UserObjectHandle kSimThreadDesktop{0x7a4};

// The call's buffer holds 256 units; a longer fixture name is cut there,
// and the name ends at its first NUL.
std::u16string cut_name(const std::u16string& stored) {
  std::u16string name = stored.substr(0, 256);
  if (const auto nul = name.find(u'\0'); nul != std::u16string::npos) {
    name.resize(nul);
  }
  return name;
}

}  // namespace

OsResult<std::uint32_t> SimStation::process_session_id(ProcessId pid) {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  const auto& facts = world_.self_session;
  const bool known = pid == world_.self_pid || world_.processes.contains(pid);
  if (!known) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  if (facts.session_error != 0) {
    const std::uint32_t code = facts.session_error;
    lock.unlock();
    return fail_os(code);
  }
  // Every process of the simulated desktop runs in the driver's session.
  return facts.session_id;
}

OsResult<UserObjectHandle> SimStation::process_window_station() {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  const auto& facts = world_.self_session;
  if (facts.station_error != 0) {
    const std::uint32_t code = facts.station_error;
    lock.unlock();
    return fail_os(code);
  }
  return facts.station_null ? UserObjectHandle{} : kSimWindowStation;
}

OsResult<UserObjectHandle> SimStation::thread_desktop(ThreadId) {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  const auto& facts = world_.self_session;
  if (facts.thread_desktop_error != 0) {
    const std::uint32_t code = facts.thread_desktop_error;
    lock.unlock();
    return fail_os(code);
  }
  return kSimThreadDesktop;
}

OsResult<std::u16string> SimStation::user_object_name(UserObjectHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::user_object_name, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return std::u16string();
  std::shared_lock lock(world_.mutex);
  if (world_.input_desktops.contains(handle.value)) return cut_name(world_.self_session.input_desktop);
  if (const auto created = world_.created_desktop_handles.find(handle.value);
      created != world_.created_desktop_handles.end()) {
    return cut_name(created->second);
  }
  if (handle == kSimWindowStation && world_.self_session.station_error == 0 && !world_.self_session.station_null) {
    return std::u16string(u"WinSta0");
  }
  if (handle == kSimThreadDesktop && world_.self_session.thread_desktop_error == 0) {
    return cut_name(world_.self_session.thread_desktop);
  }
  lock.unlock();
  return fail_os(os_error::invalid_handle);
}

OsResult<UserObjectHandle> SimStation::open_input_desktop(std::uint32_t, bool, std::uint32_t) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::open_input_desktop, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return UserObjectHandle{};
  std::unique_lock lock(world_.mutex);
  if (const std::uint32_t code = world_.self_session.input_desktop_error; code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  const std::uint64_t handle = world_.next_input_desktop;
  world_.next_input_desktop += 4;
  world_.input_desktops.insert(handle);
  return UserObjectHandle{handle};
}

OsResult<void> SimStation::close_desktop(UserObjectHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::close_desktop, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.input_desktops.erase(handle.value) != 0) {
    return {};
  }
  if (const auto created = world_.created_desktop_handles.find(handle.value);
      created != world_.created_desktop_handles.end()) {
    world_.created_desktops[created->second].open_handles.erase(handle.value);
    world_.created_desktop_handles.erase(created);
    return {};
  }
  lock.unlock();
  return fail_os(os_error::invalid_handle);
}

OsResult<UserObjectHandle> SimStation::create_desktop(std::u16string_view name, std::uint32_t flags,
                                                      std::uint32_t access, const SecurityAttributes& attributes) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_desktop, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return UserObjectHandle{};
  std::unique_lock lock(world_.mutex);
  const std::uint64_t handle = world_.next_input_desktop;
  world_.next_input_desktop += 4;
  auto& desktop = world_.created_desktops[std::u16string(name)];
  desktop.creations.push_back(World::CreatedDesktop::Creation{flags, access, attributes.security_descriptor,
                                                              attributes.inherit_handle, handle});
  desktop.open_handles.insert(handle);
  world_.created_desktop_handles.emplace(handle, std::u16string(name));
  return UserObjectHandle{handle};
}

std::vector<World::CreatedDesktop::Creation> SimStation::desktop_creations(std::u16string_view name) const {
  std::shared_lock lock(world_.mutex);
  const auto found = world_.created_desktops.find(std::u16string(name));
  if (found == world_.created_desktops.end()) return {};
  return found->second.creations;
}

OsResult<std::vector<std::uint8_t>> SimStation::session_connect_state() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::session_connect_state, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return std::vector<std::uint8_t>{};
  std::shared_lock lock(world_.mutex);
  if (const std::uint32_t code = world_.self_session.connect_state_error; code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  const std::uint32_t state =
      world_.self_session.disconnected ? wts_connect_state::disconnected : wts_connect_state::active;
  return std::vector<std::uint8_t>{static_cast<std::uint8_t>(state), 0, 0, 0};
}

bool World::SessionFacts::desktop_drawn() const {
  if (disconnected || input_desktop_error != 0) return false;
  const std::u16string_view name(input_desktop);
  constexpr std::u16string_view kDefault = u"default";
  if (name.size() != kDefault.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? static_cast<char16_t>(name[i] - u'A' + u'a') : name[i];
    if (c != kDefault[i]) return false;
  }
  return true;
}

}  // namespace zor::platform::sim

namespace zor::platform::sim {
namespace {

// {"error": code}: a non-zero code the call fails with.
reading::Result<std::uint32_t> read_station_failure(const Json& value, const std::string& path) {
  if (auto ok = reading::check_fields(value, path, {"error"}); !ok) return std::unexpected(ok.error());
  const Json* code = reading::find(value, "error");
  if (code == nullptr) return reading::error(path, "expected `error`");
  auto n = reading::read_code(*code, reading::member(path, "error"));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return reading::error(reading::member(path, "error"), "a failure has a non-zero code");
  return *n;
}

}  // namespace

std::expected<void, std::string> read_self_session_fields(World& world, const Json& section) {
  auto& facts = world.self_session;
  if (const Json* session = reading::find(section, "session_id")) {
    if (session->is_object()) {
      auto code = read_station_failure(*session, "self.session_id");
      if (!code) return std::unexpected(code.error());
      facts.session_error = *code;
    } else {
      auto n = reading::read_u32(*session, "self.session_id");
      if (!n) return std::unexpected(n.error());
      facts.session_id = *n;
    }
  }
  if (const Json* station = reading::find(section, "window_station")) {
    if (station->is_object()) {
      auto code = read_station_failure(*station, "self.window_station");
      if (!code) return std::unexpected(code.error());
      facts.station_error = *code;
    } else if (station->is_string() && station->get_ref<const std::string&>() == "usable") {
      facts.station_null = false;
    } else if (station->is_string() && station->get_ref<const std::string&>() == "null") {
      facts.station_null = true;
    } else {
      return reading::error("self.window_station", "expected \"usable\", \"null\" or {\"error\": code}");
    }
  }
  if (const Json* input = reading::find(section, "input_desktop")) {
    if (input->is_object()) {
      auto code = read_station_failure(*input, "self.input_desktop");
      if (!code) return std::unexpected(code.error());
      facts.input_desktop_error = *code;
    } else if (input->is_string()) {
      facts.input_desktop = utf8_to_utf16(input->get_ref<const std::string&>());
    } else {
      return reading::error("self.input_desktop",
                            "expected a string or {\"error\": code}, found " + reading::type_name(*input));
    }
  }
  if (const Json* state = reading::find(section, "connect_state")) {
    if (state->is_object()) {
      auto code = read_station_failure(*state, "self.connect_state");
      if (!code) return std::unexpected(code.error());
      facts.connect_state_error = *code;
    } else if (state->is_string() && state->get_ref<const std::string&>() == "active") {
      facts.disconnected = false;
    } else if (state->is_string() && state->get_ref<const std::string&>() == "disconnected") {
      facts.disconnected = true;
    } else {
      return reading::error("self.connect_state", "expected \"active\", \"disconnected\" or {\"error\": code}");
    }
  }
  if (const Json* desktop = reading::find(section, "thread_desktop")) {
    if (desktop->is_object()) {
      auto code = read_station_failure(*desktop, "self.thread_desktop");
      if (!code) return std::unexpected(code.error());
      facts.thread_desktop_error = *code;
    } else if (desktop->is_string()) {
      facts.thread_desktop = utf8_to_utf16(desktop->get_ref<const std::string&>());
    } else {
      return reading::error("self.thread_desktop",
                            "expected a string or {\"error\": code}, found " + reading::type_name(*desktop));
    }
  }
  return {};
}

}  // namespace zor::platform::sim
