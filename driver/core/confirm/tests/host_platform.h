#pragma once

// A platform whose file facility is this host's own file system; every
// other facility is a simulated desktop's. For the checks and benchmarks of
// the link walk on real folders and links.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host/files.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::confirm::testing {

// coreutils' `realpath` of `path` (with `missing_allowed`, `realpath -m`: a
// missing tail allowed), without the line break; empty when it cannot run.
inline std::string coreutils_realpath(const std::filesystem::path& path, bool missing_allowed = false) {
  const std::string command = std::string(missing_allowed ? "realpath -m -- '" : "realpath -- '") + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class HostFilesPlatform final : public platform::Platform {
 public:
  HostFilesPlatform() : desktop_(std::make_unique<platform::sim::SimDesktop>()) {}

  platform::Windows& windows() override { return desktop_->windows(); }
  platform::Processes& processes() override { return desktop_->processes(); }
  platform::Files& files() override { return files_; }
  platform::Accessibility& accessibility() override { return desktop_->accessibility(); }
  platform::Clipboard& clipboard() override { return desktop_->clipboard(); }
  platform::Threads& threads() override { return desktop_->threads(); }
  platform::Messages& messages() override { return desktop_->messages(); }
  platform::Input& input() override { return desktop_->input(); }
  platform::Station& station() override { return desktop_->station(); }
  platform::Packages& packages() override { return desktop_->packages(); }
  platform::System& system() override { return desktop_->system(); }
  platform::Dpi& dpi() override { return desktop_->dpi(); }
  platform::Graphics& graphics() override { return desktop_->graphics(); }
  platform::GraphicsCapture& graphics_capture() override { return desktop_->graphics_capture(); }
  platform::Compositor& compositor() override { return desktop_->compositor(); }
  platform::Dxgi& dxgi() override { return desktop_->dxgi(); }
  platform::Displays& displays() override { return desktop_->displays(); }
  platform::Gdi& gdi() override { return desktop_->gdi(); }
  platform::VirtualDesktops& virtual_desktops() override { return desktop_->virtual_desktops(); }
  platform::Shell& shell() override { return desktop_->shell(); }
  platform::SyntheticPointer& synthetic_pointer() override { return desktop_->synthetic_pointer(); }
  platform::Errors& errors() override { return desktop_->errors(); }
  platform::Random& random() override { return desktop_->random(); }
  platform::Audio& audio() override { return desktop_->audio(); }
  Clock& clock() override { return desktop_->clock(); }

  platform::host::HostFiles& host_files() { return files_; }

 private:
  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  platform::host::HostFiles files_;
};

}  // namespace zor::driver::core::confirm::testing
