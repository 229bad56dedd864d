#pragma once

// The browser store: the capabilities the browser tools hand the agent, per
// driver session. Binding a native browser window mints a target id ("bt-")
// and tab ids ("tab-"); every page snapshot mints refs "p<snapshot>:<index>";
// a semantic page with more to come mints a continuation token ("bc-"). All
// of them live here, keyed by session first, so a value minted in one session
// is worthless in another, and a value the store does not know, or knows
// only in an older form, is refused rather than guessed.
//
// One blocking lock guards the whole store; each operation holds it for its
// own duration only, never across a wait, and takes no other lock while
// holding it. It is a reader-writer lock: lookups, which only read, share it
// (32 sessions resolving refs at once do not queue behind one another), and
// every write holds it alone. Lookups hand out copies. Nothing expires: a session's
// targets go when the session ends or through `browser_store_remove_matching`
// (memory grows with re-binds in one long session), a tab's snapshot when a
// newer one replaces it or the tab's refs are invalidated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/core/browser/refusal.h"
#include "driver/core/browser/semantic_types.h"
#include "driver/core/browser/session_records.h"
#include "driver/core/consent/launched_processes.h"

namespace zor::driver::core::browser {

// Published by bind mode as "mutation_allowed" = not heuristic.
enum class BindingQuality : std::uint8_t { exact, heuristic };
enum class EndpointTransport : std::uint8_t {
  spawned_exact,
  dev_tools_active_port,
  legacy_json_version,
  embedded_descendant,
};
enum class EndpointAccessClass : std::uint8_t {
  driver_owned,
  existing_profile_approved,
  embedded_application,
  external_consumer_browser,
};

// What one ref names: the node the snapshot recorded for it. The store only
// carries it; the ref step fills it, the acting tools read it.
struct PageRefRecord {
  std::string node_id;
  std::vector<NodeActionKind> actions;
  std::optional<std::string> name;
  std::optional<std::string> frame_key;
  std::optional<std::pair<std::string, std::string>> frame_identity;
  FrameKind frame_kind = FrameKind::main;
  std::int64_t backend_node_id = 0;
  // 1 for a semantic ref.
  std::uint8_t ref_kind = 0;
  NodeVisibility visibility = NodeVisibility::unknown;

  bool operator==(const PageRefRecord&) const = default;
};

inline constexpr std::uint8_t kSemanticRefKind = 1;

// One page snapshot of a tab.
struct PageSnapshotRecord {
  // The page's URL as the snapshot path read it.
  std::string url;
  // Present exactly for semantic snapshots: the page model it was paged
  // from. Never changed once recorded, so copies of the record share it: a
  // lookup copies a pointer, not a page of a hundred thousand nodes, while
  // it holds the store's lock.
  std::shared_ptr<const SemanticPageModel> semantic;
  // The document identity the semantic path checks a continuation against.
  std::optional<std::pair<std::string, std::string>> document_identity;
  std::unordered_map<std::uint32_t, PageRefRecord> refs;
  std::unordered_map<std::string, SemanticContinuationRecord> continuations;
  std::uint64_t number = 0;
  // The target's generation when the snapshot was recorded.
  std::uint64_t generation = 0;
};

enum class TabActive : std::uint8_t { unselected = 0, selected = 1, unknown = 2 };

// One page target of a bound window.
struct BrowserTabRecord {
  std::string tab_id;
  // The DevTools target id of the page; the operation gate keys on it.
  std::string page_target_id;
  // The page's URL and title in the browser's target list at bind time.
  std::string listed_url;
  std::string listed_title;
  // At most one in practice: recording a snapshot removes the earlier ones.
  std::unordered_map<std::uint64_t, PageSnapshotRecord> snapshots;
  std::uint64_t generation = 0;
  TabActive active = TabActive::unknown;
};

// A target's tabs by tab id, in the order bind mode inserted them.
class BrowserTabs {
 public:
  // Inserts at the end, or replaces the tab already under that id in place.
  void insert(BrowserTabRecord tab);
  BrowserTabRecord* find(std::string_view tab_id);
  const BrowserTabRecord* find(std::string_view tab_id) const;
  const std::vector<BrowserTabRecord>& ordered() const { return tabs_; }
  std::size_t size() const { return tabs_.size(); }
  bool empty() const { return tabs_.empty(); }

 private:
  std::vector<BrowserTabRecord> tabs_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The binding of one native browser window to its page targets. The store
// reads only `process`, `target_id`, `tabs`, `pid` and `generation`; bind
// mode writes the rest for the engine and the tools.
struct BrowserTargetRecord {
  consent::ProcessIdentity process;
  // The DevTools browser window of the binding, when it has one.
  std::optional<std::uint64_t> cdp_window_id;
  // Always the key the record is stored under.
  std::string target_id;
  std::string endpoint_url;
  std::string native_title;
  // Binding details bind mode records and the engine reads; the store only
  // carries them.
  std::string bind_detail_text;
  BrowserTabs tabs;
  std::optional<std::string> session_alias;
  std::uint64_t pid = 0;
  std::uint64_t window_id = 0;
  std::uint64_t bind_detail_number = 0;
  // The attachment generation the binding rests on; 0 without a grant.
  std::uint64_t generation = 0;
  std::array<std::uint8_t, 32> bind_detail_bytes{};
  BindingQuality binding_quality = BindingQuality::exact;
  EndpointTransport endpoint_transport = EndpointTransport::spawned_exact;
  EndpointAccessClass endpoint_access_class = EndpointAccessClass::driver_owned;
};

// The next snapshot number: one process-wide counter shared by every
// snapshot format and session, starting at 1, one atomic add per snapshot.
std::uint64_t next_browser_snapshot_number();

// A continuation resolved: copies of its snapshot and of its record.
struct ResolvedContinuation {
  PageSnapshotRecord snapshot;
  SemanticContinuationRecord continuation;
};

// A parsed page ref "p<snapshot>:<index>".
struct PageRef {
  std::uint64_t snapshot = 0;
  std::uint32_t index = 0;
  bool operator==(const PageRef&) const = default;
};
// Exactly "p", ASCII digits fitting 64 bits, ":", ASCII digits fitting 32
// bits; leading zeros are accepted, nothing else is.
std::optional<PageRef> parse_page_ref(std::string_view text);
// "p" + snapshot + ":" + index.
std::string page_ref_text(std::uint64_t snapshot, std::uint32_t index);

// `text` in double quotes with quotes, backslashes and control characters
// escaped, as messages repeat a rejected value.
std::string quoted_for_message(std::string_view text);

// "bt-", "tab-" and "bc-" followed by a random version-4 UUID.
std::string new_browser_target_id();
std::string new_browser_tab_id();
std::string new_semantic_continuation_token();

// The page of a continuation served: the refs it minted and, when more
// remains, the next token.
struct ContinuationPageWrite {
  std::unordered_map<std::uint32_t, PageRefRecord> refs;
  std::optional<std::pair<std::string, SemanticContinuationRecord>> next;
};

enum class SnapshotWrite : std::uint8_t {
  recorded,
  // The session, target or tab is no longer in the store (or, for a
  // continuation, its snapshot or token is gone): nothing was written.
  dropped,
  // A continuation page whose ref indices are already taken in its snapshot:
  // writing it would re-point refs the agent holds, so nothing was written.
  index_taken,
};

class BrowserStore final : public BrowserSessionRecords {
 public:
  BrowserStore() = default;
  BrowserStore(const BrowserStore&) = delete;
  BrowserStore& operator=(const BrowserStore&) = delete;

  // The session-end cleanup's entry: `browser_store_remove_session`.
  void remove_session_records(std::string_view label) override;

  friend std::string browser_store_insert_target(BrowserStore& store, std::string_view session,
                                                 BrowserTargetRecord record);
  friend std::expected<BrowserTargetRecord, BrowserRefusal> browser_store_target_lookup(const BrowserStore& store,
                                                                                        std::string_view session,
                                                                                        std::string_view target_id);
  friend std::expected<PageRefRecord, BrowserRefusal> resolve_page_ref(const BrowserStore& store,
                                                                       std::string_view session,
                                                                       std::string_view target_id,
                                                                       std::string_view tab_id, std::string_view ref);
  friend std::expected<ResolvedContinuation, BrowserRefusal> resolve_semantic_continuation(
      const BrowserStore& store, std::string_view session, std::string_view target_id, std::string_view tab_id,
      std::string_view token);
  friend void browser_store_invalidate_tab_refs(BrowserStore& store, std::string_view session,
                                                std::string_view target_id, std::string_view tab_id);
  friend void browser_store_remove_matching(BrowserStore& store, std::uint64_t pid, std::uint64_t generation);
  friend void browser_store_remove_session(BrowserStore& store, std::string_view session);
  friend SnapshotWrite browser_store_record_snapshot(BrowserStore& store, std::string_view session,
                                                     std::string_view target_id, std::string_view tab_id,
                                                     PageSnapshotRecord snapshot);
  friend SnapshotWrite browser_store_record_semantic_snapshot(BrowserStore& store, std::string_view session,
                                                              std::string_view target_id, std::string_view tab_id,
                                                              std::string_view url, std::string_view title,
                                                              PageSnapshotRecord snapshot);
  friend SnapshotWrite browser_store_serve_continuation(BrowserStore& store, std::string_view session,
                                                        std::string_view target_id, std::string_view tab_id,
                                                        std::string_view used_token, ContinuationPageWrite page);

  // Observation for tests: sessions with an entry (empty ones included).
  std::size_t session_count() const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Targets = std::unordered_map<std::string, BrowserTargetRecord, StringHash, std::equal_to<>>;
  using Sessions = std::unordered_map<std::string, Targets, StringHash, std::equal_to<>>;

  // With `mutex_` held.
  const BrowserTargetRecord* find_target(std::string_view session, std::string_view target_id) const;
  BrowserTabRecord* find_tab(std::string_view session, std::string_view target_id, std::string_view tab_id,
                             std::uint64_t* generation);

  mutable std::shared_mutex mutex_;
  Sessions sessions_;
};

std::string browser_store_insert_target(BrowserStore& store, std::string_view session, BrowserTargetRecord record);
std::expected<BrowserTargetRecord, BrowserRefusal> browser_store_target_lookup(const BrowserStore& store,
                                                                               std::string_view session,
                                                                               std::string_view target_id);
std::expected<PageRefRecord, BrowserRefusal> resolve_page_ref(const BrowserStore& store, std::string_view session,
                                                              std::string_view target_id, std::string_view tab_id,
                                                              std::string_view ref);
std::expected<ResolvedContinuation, BrowserRefusal> resolve_semantic_continuation(const BrowserStore& store,
                                                                                  std::string_view session,
                                                                                  std::string_view target_id,
                                                                                  std::string_view tab_id,
                                                                                  std::string_view token);
void browser_store_invalidate_tab_refs(BrowserStore& store, std::string_view session, std::string_view target_id,
                                       std::string_view tab_id);
void browser_store_remove_matching(BrowserStore& store, std::uint64_t pid, std::uint64_t generation);
void browser_store_remove_session(BrowserStore& store, std::string_view session);

// Records `snapshot` as the tab's one snapshot: every earlier snapshot of
// the tab goes, with its refs and continuations, and the new one takes the
// target's generation. Dropped when the session, target or tab is gone.
SnapshotWrite browser_store_record_snapshot(BrowserStore& store, std::string_view session,
                                            std::string_view target_id, std::string_view tab_id,
                                            PageSnapshotRecord snapshot);
// Records a semantic snapshot as the tab's one snapshot, as above, and the
// page's URL and title as the tab's. The snapshot keeps the generation it
// was started at: one recorded across a reconnect is already stale.
SnapshotWrite browser_store_record_semantic_snapshot(BrowserStore& store, std::string_view session,
                                                     std::string_view target_id, std::string_view tab_id,
                                                     std::string_view url, std::string_view title,
                                                     PageSnapshotRecord snapshot);
// Serves a continuation page: in the current semantic snapshot of the tab
// that holds `used_token`, removes the token, adds the page's refs and stores
// the next token, if any. Dropped when the token is no longer held.
SnapshotWrite browser_store_serve_continuation(BrowserStore& store, std::string_view session,
                                               std::string_view target_id, std::string_view tab_id,
                                               std::string_view used_token, ContinuationPageWrite page);

// The refusal texts, shared with the operation gate.
BrowserRefusal binding_stale_refusal(std::string_view target_id);
BrowserRefusal tab_not_found_refusal(std::string_view tab_id, std::string_view target_id);

}  // namespace zor::driver::core::browser
