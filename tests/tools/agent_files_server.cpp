// A test harness for the device agent's file routes: serves the real agent
// on 127.0.0.1 over the simulated desktop of the fixture file, with HOME set
// to the folder given (this host's own files below it), prints
// "<port> <token>" on a line of its own, and serves until its standard input
// closes:
//   agent_files_server FIXTURE.json HOME [--storage=any|--storage=HOST]
//                      [--authority=FILE] [FOLDER...]
// FOLDERs are the owner's shared folders (none given: no folder limit);
// --storage sets the storage host (absent: unset; "--storage=" an empty
// host), --authority a file of authorities the transfers also trust.
// A line "swap PATH TARGET" on standard input arms a one-shot hook that runs
// right before the agent next opens a file, a folder listing, what a path
// leads to (to look at it or to work in it) or a new file:
// whatever is at PATH moves to PATH + ".moved" and a link to TARGET takes
// its place, as a link swapped between the owner's check and the open would;
// the harness answers "armed". "hold NAME SECRET" gives the vault the secret
// NAME (value SECRET, hidden for 300 s) (answer "held"); "pause" and "resume"
// set the person's pause (answers "paused", "resumed"). Used by
// tests/peers/check_agent_files.py, check_agent_moves.py and
// check_agent_raw.py.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "platform/sim/desktop.h"

namespace {

namespace shared = zor::infra::device_agent::shared;

// The process's own files with HOME replaced, and the swap hook in front of
// every open.
class SwappingPaths final : public shared::PathHost {
 public:
  explicit SwappingPaths(std::string home) : inner_({{"HOME", std::move(home)}}) {}

  void arm(std::string path, std::string target) {
    std::lock_guard lock(mutex_);
    armed_ = std::pair(std::move(path), std::move(target));
  }

  LinkLookup lookup_link(std::string_view path) const override { return inner_.lookup_link(path); }
  bool exists(std::string_view path) const override { return inner_.exists(path); }
  std::optional<std::string> current_folder() const override { return inner_.current_folder(); }
  std::optional<std::string> environment(std::string_view name) const override { return inner_.environment(name); }
  std::expected<FolderListing, std::error_code> open_folder_listing(std::string_view path) const override {
    fire();
    return inner_.open_folder_listing(path);
  }
  std::expected<int, std::error_code> open_for_reading(std::string_view path) const override {
    fire();
    return inner_.open_for_reading(path);
  }
  std::expected<CreatedFile, std::error_code> create_unique_file(std::string_view folder,
                                                                std::string_view suffix) const override {
    fire();
    return inner_.create_unique_file(folder, suffix);
  }
  std::expected<int, std::error_code> open_entry(std::string_view path) const override {
    fire();
    return inner_.open_entry(path);
  }
  std::expected<int, std::error_code> open_entry_in(int folder, std::string_view name) const override {
    fire();
    return inner_.open_entry_in(folder, name);
  }
  std::expected<CreatedFile, std::error_code> create_unique_file_in(int folder, std::string_view suffix) const override {
    fire();
    return inner_.create_unique_file_in(folder, suffix);
  }

 private:
  void fire() const {
    std::optional<std::pair<std::string, std::string>> swap;
    {
      std::lock_guard lock(mutex_);
      swap.swap(armed_);
    }
    if (!swap) return;
    std::error_code ignored;
    std::filesystem::rename(swap->first, swap->first + ".moved", ignored);
    std::filesystem::create_symlink(swap->second, swap->first, ignored);
  }

  shared::HostPathsWithEnvironment inner_;
  mutable std::mutex mutex_;
  mutable std::optional<std::pair<std::string, std::string>> armed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: agent_files_server FIXTURE.json HOME [FOLDER...]\n", stderr);
    return 2;
  }
  auto desktop = zor::platform::sim::SimDesktop::from_file(argv[1]);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  SwappingPaths paths(argv[2]);
  zor::infra::device_agent::server::LoopbackAgentOptions options;
  options.paths = &paths;
  std::optional<shared::StorageHost> storage;
  std::string authority;
  std::vector<shared::OwnerFolder> folders;
  for (int i = 3; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--storage=")) {
      const std::string_view host = argument.substr(10);
      storage = host == "any" ? shared::StorageHost{.kind = shared::StorageHost::Kind::any, .host = {}}
                              : shared::StorageHost{.kind = shared::StorageHost::Kind::one, .host = std::string(host)};
    } else if (argument.starts_with("--authority=")) {
      authority = argument.substr(12);
    } else {
      folders.push_back({.path = std::string(argument), .flag = 0});
    }
  }
  if (!folders.empty()) options.limits = shared::OwnerLimits{.folders = std::move(folders), .apps = {}, .terminal = false};
  auto served = zor::infra::device_agent::server::start_loopback_agent(**desktop, 0, std::move(options));
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  if (storage) shared::agent_set_storage_host(*served->agent, *storage);
  served->agent->storage_test_authority = authority;
  std::printf("%u %s\n", static_cast<unsigned>(served->listener->port()), served->token.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    std::string path;
    std::string target;
    words >> command;
    if (command == "swap" && words >> path >> target) {
      paths.arm(path, target);
      std::puts("armed");
    } else if (command == "hold" && words >> path >> target) {
      // Held as a secret given to this computer, the way /vault/secret
      // holds one.
      shared::AgentState& agent = *served->agent;
      const auto now = shared::vault_instant(agent.clock->now());
      std::lock_guard lock(agent.vault.lock);
      const auto held = shared::vault_put_secret(agent.vault.state, *agent.random, path, target, "text", now);
      std::puts(held ? "held" : "not held");
    } else if (command == "pause" || command == "resume") {
      served->agent->paused = command == "pause";
      std::puts(command == "pause" ? "paused" : "resumed");
    }
    std::fflush(stdout);
  }
  served->stop();
  return 0;
}
