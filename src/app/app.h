#pragma once

// The application's state, as far as the device link uses it: the settings
// under their lock, the device agent's slot, the link's shared records and
// the computer-hold answer. The rest of the application adds its own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "infra/device-core/link_state.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::app {

inline constexpr char kAppVersion[] = "0.1.0";

struct AppSettings {
  std::optional<std::string> computer_id;  // "computer_id"
  std::optional<std::string> shop;         // "shop"
  bool share_internet = false;             // "share_internet"
  // Carried through for the settings file's writer; the device link does
  // not read them.
  std::vector<std::string> folders;                // "folders"
  bool terminal = false;                           // "terminal"
  std::optional<std::vector<std::string>> apps;    // "apps"
  bool paused = false;                             // "paused"
};

// The settings file's members: "computer_id", "shop", "share_internet",
// "folders", "terminal", "apps" and "paused". A file that is missing or not
// a JSON object reads as no settings; a member of the wrong type as absent.
AppSettings read_app_settings(const std::filesystem::path& file);

struct HoldAnswer {
  bool held = false;
  std::chrono::steady_clock::time_point arrived;
};

struct App {
  std::filesystem::path settings_path;
  std::mutex settings_mutex;
  AppSettings settings;

  // The running device agent (none before it starts), under its own lock.
  std::mutex agent_mutex;
  std::shared_ptr<infra::device_agent::shared::AgentState> device_agent;

  std::shared_ptr<infra::device_core::DeviceLinkState> link;

  std::mutex hold_mutex;
  std::optional<HoldAnswer> hold;

  // The async runtime the link's tasks run on.
  boost::asio::any_io_executor runtime;

  // The computer ids whose supervisor runs: a second one for an id would
  // push the first's hub connection off.
  std::mutex tunnels_mutex;
  std::set<std::string> tunnels;
};

// A new state: the link's records made with a cleared tunnel flag, no
// unpaired id, `version` and a new internet share.
std::shared_ptr<App> make_app(std::string version, boost::asio::any_io_executor runtime);

}  // namespace zor::app
