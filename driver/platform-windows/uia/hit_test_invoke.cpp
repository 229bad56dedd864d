#include "driver/platform-windows/uia/hit_test_invoke.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "driver/platform-windows/uia/accelerator_invoke.h"

namespace zor::driver::platform_windows::uia {
namespace {

constexpr std::array<platform::ControlTypeId, 9> kHitTestActionable{
    platform::uia_control_type::button,
    platform::uia_control_type::check_box,
    platform::uia_control_type::hyperlink,
    platform::uia_control_type::list_item,
    platform::uia_control_type::menu_item,
    50013 /* RadioButton */,
    50019 /* TabItem */,
    50024 /* TreeItem */,
    platform::uia_control_type::split_button,
};

PatternAvailability hit_test_probe(const platform::ElementRef& element, platform::PatternId id) {
  return probe_pattern_available(element->current_pattern(id));
}

std::int64_t hit_test_area(const platform::Rect& r) {
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{r.right} - r.left, 0);
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{r.bottom} - r.top, 0);
  return width * height;
}

}  // namespace

PatternAvailability probe_pattern_available(const platform::HrResult<platform::PatternRef>& answer) {
  if (answer) return *answer ? PatternAvailability::available : PatternAvailability::not_available;
  const std::int32_t code = answer.error().value;
  if (code == platform::hresult::uia_not_supported || code == platform::hresult::no_interface) {
    return PatternAvailability::not_available;
  }
  return PatternAvailability::failure;
}

std::optional<bool> is_actionable_control_type(const platform::ElementRef& element) {
  const auto value = element->current_property(platform::uia_property::control_type);
  if (!value) return std::nullopt;
  const auto type = value->as_int32();
  if (!type) return std::nullopt;
  return std::find(kHitTestActionable.begin(), kHitTestActionable.end(), *type) != kHitTestActionable.end();
}

HitTestInvokeCode invoke_hit_test_candidate(platform::Platform& platform, platform::WindowId target,
                                            const platform::ElementRef& element, HitTestAction action,
                                            const std::atomic<bool>& abandoned) {
  auto guard = suppress_root_activation(platform, target);
  if (abandoned.load()) return hit_test_code::abandoned;
  const bool expand = action == HitTestAction::expand;
  auto pattern =
      element->current_pattern(expand ? platform::uia_pattern::expand_collapse : platform::uia_pattern::invoke);
  if (!pattern || !*pattern) return hit_test_code::failed;
  if (expand) {
    auto interface = (*pattern)->query_expand_collapse();
    if (!interface || !*interface) return hit_test_code::failed;
    if (abandoned.load()) return hit_test_code::abandoned;
    return (*interface)->expand() ? hit_test_code::delivered : hit_test_code::failed;
  }
  auto interface = (*pattern)->query_invoke();
  if (!interface || !*interface) return hit_test_code::failed;
  if (abandoned.load()) return hit_test_code::abandoned;
  return (*interface)->invoke() ? hit_test_code::delivered : hit_test_code::failed;
}

HitTestInvokeCode uia_hit_test_invoke_thread_main(UiaJobContext& context, HitTestInvokeJob& job) {
  platform::Platform& platform = context.platform;
  if (!job.hwnd) return hit_test_code::failed;
  const platform::AutomationRef automation = create_uia_automation(platform);
  if (!automation) return hit_test_code::failed;
  auto window = automation->element_from_handle(job.hwnd);
  if (!window || !*window) return hit_test_code::failed;
  auto condition = automation->create_true_condition();
  if (!condition || !*condition) return hit_test_code::failed;
  auto found = (*window)->find_all(platform::tree_scope::subtree, *condition);
  if (!found || !*found) return hit_test_code::failed;
  const auto length = (*found)->length();
  if (!length) return hit_test_code::failed;

  // Unlike the accelerator scan, the first failed call ends the search.
  platform::ElementRef best;
  std::int64_t best_area = 0;
  for (std::int32_t i = 0; i < *length; ++i) {
    auto element = (*found)->element(i);
    if (!element || !*element) return hit_test_code::failed;
    const auto bounds = (*element)->current_property(platform::uia_property::bounding_rectangle);
    if (!bounds) return hit_test_code::failed;
    const auto rect = bounds->as_rect();
    if (!rect) return hit_test_code::failed;
    if (job.x < rect->left || job.x > rect->right || job.y < rect->top || job.y > rect->bottom) continue;
    const PatternAvailability invoke = hit_test_probe(*element, platform::uia_pattern::invoke);
    if (invoke == PatternAvailability::failure) return hit_test_code::failed;
    const PatternAvailability expand = hit_test_probe(*element, platform::uia_pattern::expand_collapse);
    if (expand == PatternAvailability::failure) return hit_test_code::failed;
    if (invoke != PatternAvailability::available && expand != PatternAvailability::available) continue;
    const auto actionable = is_actionable_control_type(*element);
    if (!actionable) return hit_test_code::failed;
    if (!*actionable) continue;
    // Only a strictly smaller element replaces the best: on equal areas the
    // earlier one in search order stays.
    const std::int64_t area = hit_test_area(*rect);
    if (!best || area < best_area) {
      best = std::move(*element);
      best_area = area;
    }
  }
  if (!best) return hit_test_code::missed;
  if (context.is_abandoned()) return hit_test_code::abandoned;
  const PatternAvailability expand = hit_test_probe(best, platform::uia_pattern::expand_collapse);
  if (expand == PatternAvailability::failure) return hit_test_code::failed;
  if (context.is_abandoned()) return hit_test_code::abandoned;
  // An element with both patterns is expanded.
  return invoke_hit_test_candidate(
      platform, job.hwnd, best,
      expand == PatternAvailability::available ? HitTestAction::expand : HitTestAction::invoke, *context.abandoned);
}

std::int32_t hit_test_coordinate(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  if (value <= kLow) return std::numeric_limits<std::int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

HitTestInvokeCode run_hit_test_invoke_job(const UiaWorkerEnv& env, platform::WindowId hwnd, double x, double y,
                                          const std::shared_ptr<single_flight::SingleFlight>& gate) {
  auto outcome =
      run_uia_job<HitTestInvokeCode>(env, gate, "window hit-test invoke", hit_test_invoke_wait,
                                              HitTestInvokeJob{hwnd, hit_test_coordinate(x), hit_test_coordinate(y)},
                                              [](UiaJobContext& context, HitTestInvokeJob& job) {
                                                return uia_hit_test_invoke_thread_main(context, job);
                                              });
  switch (outcome.status) {
    case UiaJobStatus::reply:
      return outcome.reply.value_or(hit_test_code::failed);
    case UiaJobStatus::busy:
      return hit_test_code::busy;
    case UiaJobStatus::timed_out:
      return hit_test_code::abandoned;  // the wait ran out; the gate is already marked
    case UiaJobStatus::spawn_failed:
    case UiaJobStatus::ended:
      break;
  }
  return hit_test_code::failed;
}

}  // namespace zor::driver::platform_windows::uia
