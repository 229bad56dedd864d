#pragma once

// The turn's two machine-readable documents besides the images: the action
// record as "action.json" writes it (under "action_truth") and
// "evidence.json" (format "zor-turn-evidence/v1"), which says of every
// expected artifact whether it was captured and, when one is missing, why.
// Also the rule that lets a click go without a marker point: an
// element-token click delivered through an accessibility action.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/core/recording/files.h"
#include "driver/core/recording/state_capture.h"

namespace zor::driver::core::recording {

inline constexpr std::string_view kTurnEvidenceSchema = "zor-turn-evidence/v1";

// The twelve members, in order, absent ones written as null.
Json action_record_to_json(const contract::outputs::ActionRecord& record);

// {"status": "captured"}, {"status": "unavailable", "classification": c or
// "capture_failed"} when missing but required, else {"status":
// "not_applicable", "classification": "no_target_pid"}.
Json capture_status_json(bool present, bool required, const std::optional<std::string>& classification);

// The state's status: "not_applicable" with the skip's classification when
// required and skipped, else the capture status followed by the walk facts
// and, after more than one attempt, "attempts" and "retried_after".
Json state_status_json(const PhaseCapture& phase, bool required);

// What closing the turn decided about the click marker.
struct ClickEvidence {
  bool applicable = false;
  bool rendered = false;
  // When not applicable: "action_refused_before_target_resolution",
  // "action_refused_before_dispatch", "semantic_action_without_point" or
  // "not_a_click_action".
  std::optional<std::string> classification;
};

// What the click tool deposited in the turn's click-source slot.
struct ClickSourceEvidence {
  bool image = false;
  // Why the capture failed, when it did.
  std::optional<std::string> classification;
};

// The "evidence.json" document.
Json turn_evidence_json(const PhaseCapture& before, const PhaseCapture& after, bool state_required,
                        const ClickEvidence& click, const std::optional<ClickSourceEvidence>& click_source);

// Writes "evidence.json" into the turn folder; the error's text, or none.
std::optional<std::string> write_turn_evidence(RecorderFiles& files, const std::filesystem::path& turn_dir,
                                               const PhaseCapture& before, const PhaseCapture& after,
                                               bool state_required, const ClickEvidence& click,
                                               const std::optional<ClickSourceEvidence>& click_source);

// Whether an "action.json" document shows a click that legitimately has no
// marker point; `deposited` tells whether the click tool left an image or a
// failure in the slot.
bool is_semantic_action_without_point(const Json& action_document, bool deposited);

}  // namespace zor::driver::core::recording
