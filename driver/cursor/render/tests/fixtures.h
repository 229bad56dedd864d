#pragma once

// Hand-made plans and cursor states for the render tests.

#include "driver/cursor/motion/plan.h"
#include "driver/cursor/render/cursor_state.h"

namespace zor::driver::cursor::render_test {

// A straight glide along x at `speed` px/s for `duration` s, heading 0 (the
// pivot 16 px right of the tip), with the given resolved effects.
inline MotionPlan straight_plan(double speed, double duration, std::array<bool, 5> effects,
                                MotionStyle style = MotionStyle::signature_arc) {
  MotionPlan plan;
  plan.samples = {{0, 0, 0, 0}, {duration, speed * duration, 0, 0}};
  plan.arrival = duration;
  plan.target_rect = {speed * duration - 12, -12, 24, 24};
  plan.effects = effects;
  plan.style = style;
  return plan;
}

inline CursorRenderState state_on(const MotionPlan* plan, double elapsed) {
  CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.plan = plan;
  state.elapsed = elapsed;
  if (plan != nullptr) {
    const MotionSample pose = sample_motion_plan(plan->samples, elapsed);
    state.position = {pose.x + 16, pose.y};
  }
  return state;
}

}  // namespace zor::driver::cursor::render_test
