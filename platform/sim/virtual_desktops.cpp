#include "platform/sim/internal/virtual_desktops.h"

#include <shared_mutex>

#include "platform/sim/accessibility.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

class SimVirtualDesktopManager final : public VirtualDesktopManager {
 public:
  explicit SimVirtualDesktopManager(std::shared_ptr<WorldLink> link) : link_(std::move(link)) {}

  HrResult<bool> is_window_on_current_virtual_desktop(WindowId window) override {
    LinkedCall call(*link_);
    World* world = call.world();
    if (world == nullptr) return std::unexpected(HResult{hresult::fail});
    const auto gate = world->faults.enter(Call::is_window_on_current_virtual_desktop, FaultTarget::window(window));
    if (gate.kind == Kind::fail) return std::unexpected(HResult{static_cast<std::int32_t>(gate.code)});
    if (gate.kind == Kind::null_result) return false;
    std::shared_lock lock(world->mutex);
    const WindowState* w = world->find(window);
    if (w == nullptr || window == world->desktop) return std::unexpected(HResult{hresult::invalid_arg});
    // A child window is where its top-level window is.
    for (int step = 0; step < 4096 && !world->is_top_level(*w); ++step) {
      const WindowState* up = world->find(w->parent);
      if (up == nullptr || up->id == world->desktop) break;
      w = up;
    }
    return !w->other_virtual_desktop;
  }

 private:
  std::shared_ptr<WorldLink> link_;
};

}  // namespace

HrResult<std::unique_ptr<VirtualDesktopManager>> SimVirtualDesktops::create_manager() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_virtual_desktop_manager, std::nullopt);
  if (gate.kind == Kind::fail) return std::unexpected(HResult{static_cast<std::int32_t>(gate.code)});
  if (gate.kind == Kind::null_result) return std::unique_ptr<VirtualDesktopManager>();
  if (!thread_com_state().apartment) return std::unexpected(HResult{hresult::co_not_initialized});
  return std::make_unique<SimVirtualDesktopManager>(world_.link);
}

}  // namespace zor::platform::sim
