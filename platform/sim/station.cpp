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
  std::shared_lock lock(world_.mutex);
  if (handle == kSimWindowStation && world_.self_session.station_error == 0 && !world_.self_session.station_null) {
    return std::u16string(u"WinSta0");
  }
  if (handle == kSimThreadDesktop && world_.self_session.thread_desktop_error == 0) {
    // The call's buffer holds 256 units; a longer fixture name is cut there.
    std::u16string name = world_.self_session.thread_desktop.substr(0, 256);
    if (const auto nul = name.find(u'\0'); nul != std::u16string::npos) {
      name.resize(nul);
    }
    return name;
  }
  lock.unlock();
  return fail_os(os_error::invalid_handle);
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
