#pragma once

// What the confirmation tests share: a simulated volume, the environment,
// a recording holder the test sets, a consent state with a counting
// provider, and readers of refusals.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/confirm/file_transfer.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/recording/holder.h"
#include "driver/core/session/registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::confirm::testing {

// The volume the tests walk. C:\Work holds one folder per case of the link
// walk; C:\Elsewhere holds the folders links lead to; C:\Secret is what the
// manifests deny. A second listing of C:\Elsewhere\A or of C:\Elsewhere\B
// fails, so a walk that lists a folder twice is refused.
inline constexpr const char* kConfirmVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "D"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\traj", "kind": "directory"},
      {"path": "C:\\Out", "kind": "directory"},
      {"path": "C:\\Out\\shot.png", "kind": "file"},
      {"path": "C:\\Files", "kind": "directory"},
      {"path": "C:\\Files\\a.png", "kind": "file"},
      {"path": "C:\\Files\\b.txt", "kind": "file"},
      {"path": "C:\\Files\\link.txt", "kind": "file_symlink", "target": "b.txt"},
      {"path": "C:\\Elsewhere", "kind": "directory"},
      {"path": "C:\\Elsewhere\\A", "kind": "directory"},
      {"path": "C:\\Elsewhere\\A\\deep", "kind": "directory"},
      {"path": "C:\\Elsewhere\\B", "kind": "directory"},
      {"path": "C:\\Secret", "kind": "directory"},
      {"path": "C:\\Work", "kind": "directory"},
      {"path": "C:\\Work\\Plain", "kind": "directory"},
      {"path": "C:\\Work\\Plain\\sub", "kind": "directory"},
      {"path": "C:\\Work\\Plain\\sub\\f.txt", "kind": "file"},
      {"path": "C:\\Work\\Two", "kind": "directory"},
      {"path": "C:\\Work\\Two\\to_b", "kind": "directory_symlink", "target": "C:\\Elsewhere\\B"},
      {"path": "C:\\Work\\Two\\to_a", "kind": "junction", "target": "C:\\Elsewhere\\A"},
      {"path": "C:\\Work\\Two\\nested", "kind": "directory"},
      {"path": "C:\\Work\\Two\\nested\\again_a", "kind": "directory_symlink", "target": "..\\..\\..\\Elsewhere\\A"},
      {"path": "C:\\Work\\Denied", "kind": "directory"},
      {"path": "C:\\Work\\Denied\\a_first", "kind": "directory_symlink", "target": "C:\\Elsewhere\\A"},
      {"path": "C:\\Work\\Denied\\m_secret", "kind": "directory_symlink", "target": "C:\\Secret"},
      {"path": "C:\\Work\\Denied\\z_last", "kind": "directory_symlink", "target": "C:\\Elsewhere\\B"},
      {"path": "C:\\Work\\Dangling", "kind": "directory"},
      {"path": "C:\\Work\\Dangling\\gone", "kind": "directory_symlink", "target": "C:\\Nowhere"},
      {"path": "C:\\Work\\Unreadable", "kind": "directory"},
      {"path": "C:\\Work\\Unreadable\\locked", "kind": "directory", "error": 5},
      {"path": "C:\\Work\\Self", "kind": "directory"},
      {"path": "C:\\Work\\Self\\me", "kind": "directory_symlink", "target": "C:\\Work\\Self"},
      {"path": "C:\\Work\\FileLink", "kind": "directory"},
      {"path": "C:\\Work\\FileLink\\doc", "kind": "file_symlink", "target": "C:\\Files\\b.txt"},
      {"path": "C:\\Work\\EmptyRoot", "kind": "directory"},
      {"path": "C:\\Work\\EmptyRoot\\d", "kind": "junction", "target": "D:\\"}
    ]
  },
  "faults": [
    {"call": "find_first_file", "path": "\\\\?\\C:\\Elsewhere\\A", "nth": 2, "fail": 1117},
    {"call": "find_first_file", "path": "\\\\?\\C:\\Elsewhere\\B", "nth": 2, "fail": 1117}
  ]
})";

// The recording the test says is active.
class SettableRecordingHolder final : public recording::RecordingHolder {
 public:
  recording::RecordingStateSnapshot recording_state_snapshot() const override {
    return active.value_or(recording::RecordingStateSnapshot{});
  }
  std::optional<recording::RecordingStateSnapshot> active;
};

// Approves every request and counts them.
class CountingProvider final : public consent::ConfirmationProvider {
 public:
  consent::HostToken approval_token() override { return {1, 2}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    std::lock_guard lock(mutex_);
    summaries_.push_back(request.human_summary);
    if (hold) {
      auto pair = consent::PendingConfirmationPair::make();
      held_.push_back(std::move(pair.answer));
      return std::move(pair.pending);
    }
    return consent::PendingConfirmation::ready(
        consent::ConsentResponse{request.request_digest, consent::ConsentDecision::approved});
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return summaries_.size();
  }
  // Leave every request unanswered.
  bool hold = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> summaries_;
  std::vector<consent::ConfirmationAnswer> held_;
};

class ConfirmFixture {
 public:
  ConfirmFixture() {
    auto loaded = platform::sim::SimDesktop::from_text(kConfirmVolume, clock);
    if (!loaded) {
      ADD_FAILURE() << loaded.error();
      return;
    }
    desktop = std::move(*loaded);
    consent = std::make_unique<consent::ConsentState>(clock, sessions, provider);
  }

  ConfirmationServices services() { return ConfirmationServices{*consent, *desktop, environment, recording}; }

  static session::CallSessionIdentity binding(std::optional<std::string> label = std::nullopt) {
    session::CallSessionIdentity identity;
    identity.runtime_id_text = "000102030405060708090a0b0c0d0e0f";
    identity.namespace_prefix = "__zor_runtime_000102030405060708090a0b0c0d0e0f:";
    if (label) {
      identity.session_label = identity.namespace_prefix + *label;
      identity.transport_label = identity.session_label;
    }
    return identity;
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
  SettableRecordingHolder recording;
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  std::unique_ptr<consent::ConsentState> consent;
};

// A manifest that denies C:\Secret (when `deny`) and grants reading and
// writing below C:\.
inline std::shared_ptr<authz::CapabilityManifest> manifest_denying(std::vector<std::string> deny) {
  auto manifest = std::make_shared<authz::CapabilityManifest>();
  manifest->file_read.directories.push_back({u"\\\\?\\C:\\", true});
  manifest->file_write.directories.push_back({u"\\\\?\\C:\\", true});
  manifest->file_deny.insert(deny.begin(), deny.end());
  return manifest;
}

// The refusal's code and message, or empty texts for a result that is none.
struct RefusalText {
  std::string code;
  std::string message;
  bool operator==(const RefusalText&) const = default;
};

inline RefusalText refusal_of(const contract::ToolResult& result) {
  RefusalText out;
  if (!result.structured_content) return out;
  const Json* refusal = find_member(&*result.structured_content, "refusal");
  if (const Json* code = find_member(refusal, "code"); code != nullptr && code->is_string()) {
    out.code = code->get<std::string>();
  }
  if (const Json* message = find_member(refusal, "message"); message != nullptr && message->is_string()) {
    out.message = message->get<std::string>();
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& out, const RefusalText& refusal) {
  return out << refusal.code << ": " << refusal.message;
}

}  // namespace zor::driver::core::confirm::testing
