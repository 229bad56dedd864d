#pragma once

// A desktop seen through a recorder of its input stream: every SendInput
// call with the desktop clock's time, the records given and how many went
// in; everything else passes to the desktop unchanged. With a ManualClock
// the times show the pauses between the calls exactly.

#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "platform/platform.h"
#include "platform/pointer.h"

namespace zor::driver::platform_windows::tools::drag {

struct SentInput {
  std::chrono::milliseconds at{0};  // since the timeline began
  std::vector<platform::InputRecord> records;
  std::uint32_t inserted = 0;
};

class TimelineInput final : public platform::Input {
 public:
  TimelineInput(platform::Input& inner, Clock& clock) : inner_(inner), clock_(clock), start_(clock.now()) {}

  std::uint32_t send_input(std::span<const platform::InputRecord> records, std::int32_t record_size) override {
    const std::uint32_t inserted = inner_.send_input(records, record_size);
    std::lock_guard lock(mutex_);
    sent_.push_back(SentInput{std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_),
                              {records.begin(), records.end()}, inserted});
    return inserted;
  }
  void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uint64_t extra) override {
    inner_.keybd_event(vk, scan, flags, extra);
  }
  std::int16_t key_state(std::int32_t vk) override { return inner_.key_state(vk); }
  std::int16_t async_key_state(std::int32_t vk) override { return inner_.async_key_state(vk); }
  platform::KeyboardLayout keyboard_layout(platform::ThreadId thread) override {
    return inner_.keyboard_layout(thread);
  }
  std::int16_t vk_key_scan_ex(char16_t c, platform::KeyboardLayout layout) override {
    return inner_.vk_key_scan_ex(c, layout);
  }
  std::int16_t vk_key_scan(char16_t c) override { return inner_.vk_key_scan(c); }
  std::uint32_t map_virtual_key_ex(std::uint32_t code, std::uint32_t type, platform::KeyboardLayout layout) override {
    return inner_.map_virtual_key_ex(code, type, layout);
  }
  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t type) override {
    return inner_.map_virtual_key(code, type);
  }
  platform::OsResult<platform::Point> cursor_pos() override { return inner_.cursor_pos(); }
  platform::OsResult<platform::Point> physical_cursor_pos() override { return inner_.physical_cursor_pos(); }
  platform::OsResult<void> set_cursor_pos(std::int32_t x, std::int32_t y) override {
    return inner_.set_cursor_pos(x, y);
  }
  platform::OsResult<platform::HookHandle> set_low_level_keyboard_hook(platform::LowLevelKeyboardHook hook) override {
    return inner_.set_low_level_keyboard_hook(std::move(hook));
  }
  platform::OsResult<platform::HookHandle> set_low_level_mouse_hook(platform::LowLevelMouseHook hook) override {
    return inner_.set_low_level_mouse_hook(std::move(hook));
  }
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                              const platform::LowLevelKeyboardRecord& record) override {
    return inner_.call_next_hook(code, message, record);
  }
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                              const platform::LowLevelMouseRecord& record) override {
    return inner_.call_next_hook(code, message, record);
  }

  std::vector<SentInput> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  platform::Input& inner_;
  Clock& clock_;
  Clock::Steady start_;
  mutable std::mutex mutex_;
  std::vector<SentInput> sent_;
};

struct InjectedFrame {
  std::chrono::milliseconds at{0};
  platform::PointerFrame frame;
  bool injected = false;
};

class TimelinePointer final : public platform::SyntheticPointer {
 public:
  TimelinePointer(platform::SyntheticPointer& inner, Clock& clock) : inner_(inner), clock_(clock), start_(clock.now()) {}

  platform::OsResult<platform::SyntheticPointerDevice> create_device(platform::PointerType type,
                                                                     std::uint32_t max_contacts,
                                                                     std::uint32_t feedback) override {
    auto created = inner_.create_device(type, max_contacts, feedback);
    std::lock_guard lock(mutex_);
    if (created) ++created_;
    return created;
  }
  platform::OsResult<void> inject(platform::SyntheticPointerDevice device,
                                  std::span<const platform::PointerFrame> frames) override {
    auto injected = inner_.inject(device, frames);
    std::lock_guard lock(mutex_);
    for (const platform::PointerFrame& frame : frames) {
      frames_.push_back(InjectedFrame{std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_),
                                      frame, injected.has_value()});
    }
    return injected;
  }
  void destroy_device(platform::SyntheticPointerDevice device) override { inner_.destroy_device(device); }

  std::vector<InjectedFrame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }

 private:
  platform::SyntheticPointer& inner_;
  Clock& clock_;
  Clock::Steady start_;
  mutable std::mutex mutex_;
  std::vector<InjectedFrame> frames_;
  std::size_t created_ = 0;
};

class TimelinePlatform final : public platform::Platform {
 public:
  explicit TimelinePlatform(platform::Platform& inner)
      : inner_(inner), input_(inner.input(), inner.clock()), pointer_(inner.synthetic_pointer(), inner.clock()) {}

  std::vector<SentInput> sent() const { return input_.sent(); }
  std::vector<InjectedFrame> frames() const { return pointer_.frames(); }
  std::size_t devices_created() const { return pointer_.created(); }

  platform::Windows& windows() override { return inner_.windows(); }
  platform::Processes& processes() override { return inner_.processes(); }
  platform::Files& files() override { return inner_.files(); }
  platform::Accessibility& accessibility() override { return inner_.accessibility(); }
  platform::Clipboard& clipboard() override { return inner_.clipboard(); }
  platform::Threads& threads() override { return inner_.threads(); }
  platform::Messages& messages() override { return inner_.messages(); }
  platform::Input& input() override { return input_; }
  platform::SyntheticPointer& synthetic_pointer() override { return pointer_; }
  platform::Station& station() override { return inner_.station(); }
  platform::Packages& packages() override { return inner_.packages(); }
  platform::System& system() override { return inner_.system(); }
  platform::Dpi& dpi() override { return inner_.dpi(); }
  platform::Graphics& graphics() override { return inner_.graphics(); }
  platform::GraphicsCapture& graphics_capture() override { return inner_.graphics_capture(); }
  platform::Compositor& compositor() override { return inner_.compositor(); }
  platform::Dxgi& dxgi() override { return inner_.dxgi(); }
  platform::Displays& displays() override { return inner_.displays(); }
  platform::Gdi& gdi() override { return inner_.gdi(); }
  platform::VirtualDesktops& virtual_desktops() override { return inner_.virtual_desktops(); }
  platform::Shell& shell() override { return inner_.shell(); }
  platform::Errors& errors() override { return inner_.errors(); }
  platform::Random& random() override { return inner_.random(); }
  platform::Audio& audio() override { return inner_.audio(); }
  Clock& clock() override { return inner_.clock(); }

 private:
  platform::Platform& inner_;
  TimelineInput input_;
  TimelinePointer pointer_;
};

}  // namespace zor::driver::platform_windows::tools::drag
