// The computer history as its peers read it.
//   history_session_dump session <folder>
//     Writes a scripted session into <folder> the way the tool-call sequence
//     drives the history: start, three actions (one refused), end. The
//     records land in <folder>/events.jsonl.
//   history_session_dump pseudonym <secret as hex> <label>
//     Prints the session pseudonym of <label> under that secret.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/history/producer.h"
#include "driver/core/history/sink.h"
#include "driver/core/history/writer.h"

namespace history = zor::driver::core::history;
using namespace zor::driver::contract::outputs;

namespace {

class HexSecret final : public history::HistoryKeyProvider {
 public:
  explicit HexSecret(std::string_view hex) : hex_(hex) {}
  std::expected<history::SecretBytes, std::string> history_secret() override {
    if (hex_.size() % 2 != 0) return std::unexpected(std::string("odd hex"));
    history::SecretBytes secret(hex_.size() / 2);
    for (std::size_t i = 0; i < secret.size(); ++i) {
      secret.data()[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex_.substr(2 * i, 2)), nullptr, 16));
    }
    return secret;
  }

 private:
  std::string_view hex_;
};

ActionRecord action(ActionEffect effect, ActionTransport transport) {
  ActionRecord record;
  record.effect = effect;
  record.transport = transport;
  record.requested_delivery = ActionDeliveryMode::background;
  if (effect != ActionEffect::refused) record.actual_delivery = ActionDeliveryMode::background;
  return record;
}

int session(const char* folder) {
  auto store = history::open_computer_history(folder);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  history::HistorySink& sink = *(*store)->history;
  const std::string label = "Quarterly report run";
  history::history_session_lifecycle_event(sink, label, true);

  ActionRecord clicked = action(ActionEffect::confirmed, ActionTransport::windows_uia_invoke);
  clicked.evidence.push_back({ActionRecordEvidenceKind::window_change, "the dialog opened"});
  ActionRecord typed = action(ActionEffect::partial, ActionTransport::windows_send_input);
  typed.delivered_count = 12;
  typed.escalation = ActionRecordEscalation{ActionRecordEscalationKind::retry_with_foreground_delivery, "lost focus"};
  ActionRecord refused = action(ActionEffect::refused, ActionTransport::windows_post_message);
  refused.refusal = ActionRefusal{"target_not_found", std::nullopt};
  struct Step {
    const char* tool;
    zor::Json arguments;
    const ActionRecord* record;
    bool is_error;
  };
  const Step steps[] = {
      {"click", {{"session", label}, {"pid", 4120}, {"window_id", 65554}}, &clicked, false},
      {"type_text", {{"session", label}, {"text", "Revenue: 1,204"}, {"pid", 4120}}, &typed, false},
      {"right_click", {{"session", label}, {"element_token", "e17"}}, &refused, true},
  };
  for (const auto& step : steps) {
    if (auto context = history::history_action_started(sink, step.tool, step.arguments)) {
      history::history_record_tool_call(sink, std::move(*context), step.record, step.is_error);
    }
  }
  history::history_session_lifecycle_event(sink, label, false);
  return 0;  // the store's end writes what is queued
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "session") == 0) return session(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "pseudonym") == 0) {
    history::ComputerHistoryOptions options;
    options.source_id = std::string(32, '0');
    options.key_provider = std::make_shared<HexSecret>(argv[2]);
    history::ComputerHistory history(std::move(options));
    auto pseudonym = history.pseudonymize_session_id(argv[3]);
    if (!pseudonym) {
      std::fprintf(stderr, "%s\n", pseudonym.error().c_str());
      return 1;
    }
    std::printf("%s\n", pseudonym->c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: history_session_dump session <folder> | pseudonym <secret hex> <label>\n");
  return 2;
}
