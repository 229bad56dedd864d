#pragma once

// A simulated desktop whose process snapshot repeats entries: a pid that
// ended and was given to a new process while the snapshot was walked shows
// up twice. The simulated desktop keeps one process per pid, so the
// repeated entries are added here; everything else is the desktop's.

#include <span>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::win32::testing {

class RepeatingProcesses final : public platform::Processes {
 public:
  RepeatingProcesses(platform::Processes& inner, std::vector<platform::ProcessEntry> extra)
      : inner_(inner), extra_(std::move(extra)) {}

  platform::OsResult<platform::ProcessHandle> open_process(platform::ProcessId pid, std::uint32_t access) override {
    return inner_.open_process(pid, access);
  }
  platform::OsResult<void> close_handle(platform::ProcessHandle handle) override { return inner_.close_handle(handle); }
  platform::OsResult<std::u16string> image_path(platform::ProcessHandle handle, platform::ImagePathForm form,
                                                std::size_t capacity) override {
    return inner_.image_path(handle, form, capacity);
  }
  platform::ProcessId current_process_id() override { return inner_.current_process_id(); }
  platform::OsResult<std::uint32_t> current_process_integrity_level() override {
    return inner_.current_process_integrity_level();
  }
  platform::OsResult<std::uint32_t> process_integrity_level(platform::ProcessHandle handle) override {
    return inner_.process_integrity_level(handle);
  }
  platform::OsResult<std::uint32_t> file_version_info_size(std::u16string_view path) override {
    return inner_.file_version_info_size(path);
  }
  platform::OsResult<void> file_version_info(std::u16string_view path, std::span<std::byte> block) override {
    return inner_.file_version_info(path, block);
  }
  std::optional<platform::VersionValue> query_version_value(std::span<const std::byte> block,
                                                            std::u16string_view sub_block) override {
    return inner_.query_version_value(block, sub_block);
  }
  platform::OsResult<platform::ProgramRun> run_program(std::u16string_view path,
                                                       std::span<const std::u16string> arguments,
                                                       std::chrono::milliseconds wait,
                                                       std::size_t output_limit) override {
    return inner_.run_program(path, arguments, wait, output_limit);
  }
  // The desktop's snapshot with the extra entries after it.
  platform::OsResult<std::vector<platform::ProcessEntry>> process_snapshot() override {
    auto entries = inner_.process_snapshot();
    if (entries) entries->insert(entries->end(), extra_.begin(), extra_.end());
    return entries;
  }

 private:
  platform::Processes& inner_;
  std::vector<platform::ProcessEntry> extra_;
};

class RepeatedPidPlatform final : public platform::Platform {
 public:
  RepeatedPidPlatform(platform::sim::SimDesktop& desktop, std::vector<platform::ProcessEntry> extra)
      : desktop_(desktop), processes_(desktop.processes(), std::move(extra)) {}

  platform::Windows& windows() override { return desktop_.windows(); }
  platform::Processes& processes() override { return processes_; }
  platform::Files& files() override { return desktop_.files(); }
  platform::Accessibility& accessibility() override { return desktop_.accessibility(); }
  platform::Clipboard& clipboard() override { return desktop_.clipboard(); }
  platform::Threads& threads() override { return desktop_.threads(); }
  platform::Messages& messages() override { return desktop_.messages(); }
  platform::Input& input() override { return desktop_.input(); }
  platform::Station& station() override { return desktop_.station(); }
  platform::Packages& packages() override { return desktop_.packages(); }
  platform::System& system() override { return desktop_.system(); }
  platform::Dpi& dpi() override { return desktop_.dpi(); }
  platform::Graphics& graphics() override { return desktop_.graphics(); }
  platform::GraphicsCapture& graphics_capture() override { return desktop_.graphics_capture(); }
  platform::Compositor& compositor() override { return desktop_.compositor(); }
  platform::Dxgi& dxgi() override { return desktop_.dxgi(); }
  platform::Displays& displays() override { return desktop_.displays(); }
  platform::Gdi& gdi() override { return desktop_.gdi(); }
  platform::VirtualDesktops& virtual_desktops() override { return desktop_.virtual_desktops(); }
  platform::Shell& shell() override { return desktop_.shell(); }
  platform::SyntheticPointer& synthetic_pointer() override { return desktop_.synthetic_pointer(); }
  platform::Errors& errors() override { return desktop_.errors(); }
  platform::Random& random() override { return desktop_.random(); }
  platform::Audio& audio() override { return desktop_.audio(); }
  Clock& clock() override { return desktop_.clock(); }

 private:
  platform::sim::SimDesktop& desktop_;
  RepeatingProcesses processes_;
};

}  // namespace zor::driver::platform_windows::win32::testing
