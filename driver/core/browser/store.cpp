#include "driver/core/browser/store.h"

#include <atomic>
#include <charconv>

#include "common/uuid.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::string_view kNotABrowserPageRef =
    " is not a browser page ref \u2014 expected the p<snapshot>:<index> namespace from get_browser_state";
constexpr std::string_view kStaleRef =
    " is stale \u2014 the page navigated or the snapshot was superseded; re-run get_browser_state to re-snapshot";
constexpr std::string_view kStaleContinuation =
    "the semantic continuation is stale or does not belong to this session and tab";

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <typename Number>
std::optional<Number> parse_digits(std::string_view text) {
  if (!all_ascii_digits(text)) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The snapshot that counts for a ref: carries the target's generation and
// holds refs.
const PageSnapshotRecord* current_snapshot(const BrowserTabRecord& tab, std::uint64_t number,
                                           std::uint64_t generation) {
  const auto found = tab.snapshots.find(number);
  if (found == tab.snapshots.end()) return nullptr;
  const PageSnapshotRecord& snapshot = found->second;
  if (snapshot.generation != generation || snapshot.refs.empty()) return nullptr;
  return &snapshot;
}

}  // namespace

void BrowserTabs::insert(BrowserTabRecord tab) {
  const auto found = index_.find(tab.tab_id);
  if (found != index_.end()) {
    tabs_[found->second] = std::move(tab);
    return;
  }
  index_.emplace(tab.tab_id, tabs_.size());
  tabs_.push_back(std::move(tab));
}

BrowserTabRecord* BrowserTabs::find(std::string_view tab_id) {
  const auto found = index_.find(std::string(tab_id));
  return found == index_.end() ? nullptr : &tabs_[found->second];
}

const BrowserTabRecord* BrowserTabs::find(std::string_view tab_id) const {
  const auto found = index_.find(std::string(tab_id));
  return found == index_.end() ? nullptr : &tabs_[found->second];
}

std::uint64_t next_browser_snapshot_number() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::optional<PageRef> parse_page_ref(std::string_view text) {
  if (text.empty() || text.front() != 'p') return std::nullopt;
  const std::string_view rest = text.substr(1);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto snapshot = parse_digits<std::uint64_t>(rest.substr(0, colon));
  const auto index = parse_digits<std::uint32_t>(rest.substr(colon + 1));
  if (!snapshot || !index) return std::nullopt;
  return PageRef{*snapshot, *index};
}

std::string page_ref_text(std::uint64_t snapshot, std::uint32_t index) {
  std::string text = "p";
  text += std::to_string(snapshot);
  text += ':';
  text += std::to_string(index);
  return text;
}

std::string quoted_for_message(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string new_browser_target_id() { return "bt-" + random_uuid_v4_text(); }
std::string new_browser_tab_id() { return "tab-" + random_uuid_v4_text(); }
std::string new_semantic_continuation_token() { return "bc-" + random_uuid_v4_text(); }

BrowserRefusal binding_stale_refusal(std::string_view target_id) {
  std::string message = "target ";
  message += target_id;
  message += " is not a live binding in this session \u2014 re-run get_browser_state with pid + window_id";
  return new_browser_error(BrowserRefusalKind::binding_stale, message);
}

BrowserRefusal tab_not_found_refusal(std::string_view tab_id, std::string_view target_id) {
  std::string message = "tab ";
  message += tab_id;
  message += " is not known for target ";
  message += target_id;
  return new_browser_error(BrowserRefusalKind::tab_not_found, message);
}

const BrowserTargetRecord* BrowserStore::find_target(std::string_view session, std::string_view target_id) const {
  const auto targets = sessions_.find(session);
  if (targets == sessions_.end()) return nullptr;
  const auto target = targets->second.find(target_id);
  return target == targets->second.end() ? nullptr : &target->second;
}

BrowserTabRecord* BrowserStore::find_tab(std::string_view session, std::string_view target_id,
                                         std::string_view tab_id, std::uint64_t* generation) {
  const auto targets = sessions_.find(session);
  if (targets == sessions_.end()) return nullptr;
  const auto target = targets->second.find(target_id);
  if (target == targets->second.end()) return nullptr;
  if (generation != nullptr) *generation = target->second.generation;
  return target->second.tabs.find(tab_id);
}

void BrowserStore::remove_session_records(std::string_view label) { browser_store_remove_session(*this, label); }

std::size_t BrowserStore::session_count() const {
  std::shared_lock lock(mutex_);
  return sessions_.size();
}

std::string browser_store_insert_target(BrowserStore& store, std::string_view session, BrowserTargetRecord record) {
  std::string id = new_browser_target_id();
  record.target_id = id;
  std::lock_guard lock(store.mutex_);
  auto targets = store.sessions_.find(session);
  if (targets == store.sessions_.end()) {
    targets = store.sessions_.emplace(std::string(session), BrowserStore::Targets{}).first;
  }
  targets->second.insert_or_assign(id, std::move(record));
  return id;
}

std::expected<BrowserTargetRecord, BrowserRefusal> browser_store_target_lookup(const BrowserStore& store,
                                                                               std::string_view session,
                                                                               std::string_view target_id) {
  {
    std::shared_lock lock(store.mutex_);
    if (const BrowserTargetRecord* target = store.find_target(session, target_id)) {
      return *target;
    }
  }
  return std::unexpected(binding_stale_refusal(target_id));
}

std::expected<PageRefRecord, BrowserRefusal> resolve_page_ref(const BrowserStore& store, std::string_view session,
                                                              std::string_view target_id, std::string_view tab_id,
                                                              std::string_view ref) {
  const auto parsed = parse_page_ref(ref);
  if (!parsed) {
    std::string message = "ref ";
    message += quoted_for_message(ref);
    message += kNotABrowserPageRef;
    return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, message));
  }
  {
    // The same outcomes as a target lookup followed by a search of its copy,
    // without copying the target: only the ref's record leaves the lock.
    std::shared_lock lock(store.mutex_);
    const BrowserTargetRecord* target = store.find_target(session, target_id);
    if (target == nullptr) return std::unexpected(binding_stale_refusal(target_id));
    const BrowserTabRecord* tab = target->tabs.find(tab_id);
    if (tab == nullptr) return std::unexpected(tab_not_found_refusal(tab_id, target_id));
    if (const PageSnapshotRecord* snapshot = current_snapshot(*tab, parsed->snapshot, target->generation)) {
      const auto found = snapshot->refs.find(parsed->index);
      if (found != snapshot->refs.end()) return found->second;
    }
  }
  std::string message = "ref ";
  message += ref;
  message += kStaleRef;
  return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, message));
}

std::expected<ResolvedContinuation, BrowserRefusal> resolve_semantic_continuation(const BrowserStore& store,
                                                                                  std::string_view session,
                                                                                  std::string_view target_id,
                                                                                  std::string_view tab_id,
                                                                                  std::string_view token) {
  {
    std::shared_lock lock(store.mutex_);
    const BrowserTargetRecord* target = store.find_target(session, target_id);
    if (target == nullptr) return std::unexpected(binding_stale_refusal(target_id));
    const BrowserTabRecord* tab = target->tabs.find(tab_id);
    if (tab == nullptr) return std::unexpected(tab_not_found_refusal(tab_id, target_id));
    for (const auto& [number, snapshot] : tab->snapshots) {
      if (snapshot.generation != target->generation || !snapshot.semantic) continue;
      const auto found = snapshot.continuations.find(std::string(token));
      if (found == snapshot.continuations.end()) continue;
      return ResolvedContinuation{snapshot, found->second};
    }
  }
  return std::unexpected(new_browser_error(BrowserRefusalKind::ref_stale, kStaleContinuation));
}

void browser_store_invalidate_tab_refs(BrowserStore& store, std::string_view session, std::string_view target_id,
                                       std::string_view tab_id) {
  std::lock_guard lock(store.mutex_);
  if (BrowserTabRecord* tab = store.find_tab(session, target_id, tab_id, nullptr)) {
    tab->snapshots.clear();
  }
}

void browser_store_remove_matching(BrowserStore& store, std::uint64_t pid, std::uint64_t generation) {
  std::lock_guard lock(store.mutex_);
  for (auto& [session, targets] : store.sessions_) {
    std::erase_if(targets, [&](const auto& entry) {
      return entry.second.pid == pid && entry.second.generation == generation;
    });
  }
}

void browser_store_remove_session(BrowserStore& store, std::string_view session) {
  // The records are destroyed after the lock is let go.
  BrowserStore::Targets removed;
  {
    std::lock_guard lock(store.mutex_);
    const auto found = store.sessions_.find(session);
    if (found == store.sessions_.end()) return;
    removed = std::move(found->second);
    store.sessions_.erase(found);
  }
}

SnapshotWrite browser_store_record_snapshot(BrowserStore& store, std::string_view session,
                                            std::string_view target_id, std::string_view tab_id,
                                            PageSnapshotRecord snapshot) {
  std::unordered_map<std::uint64_t, PageSnapshotRecord> replaced;
  std::lock_guard lock(store.mutex_);
  std::uint64_t generation = 0;
  BrowserTabRecord* tab = store.find_tab(session, target_id, tab_id, &generation);
  if (tab == nullptr) return SnapshotWrite::dropped;
  replaced.swap(tab->snapshots);
  snapshot.generation = generation;
  const std::uint64_t number = snapshot.number;
  tab->snapshots.emplace(number, std::move(snapshot));
  return SnapshotWrite::recorded;
}

SnapshotWrite browser_store_record_semantic_snapshot(BrowserStore& store, std::string_view session,
                                                     std::string_view target_id, std::string_view tab_id,
                                                     std::string_view url, std::string_view title,
                                                     PageSnapshotRecord snapshot) {
  std::unordered_map<std::uint64_t, PageSnapshotRecord> replaced;
  std::lock_guard lock(store.mutex_);
  BrowserTabRecord* tab = store.find_tab(session, target_id, tab_id, nullptr);
  if (tab == nullptr) return SnapshotWrite::dropped;
  tab->listed_url = url;
  tab->listed_title = title;
  replaced.swap(tab->snapshots);
  const std::uint64_t number = snapshot.number;
  tab->snapshots.emplace(number, std::move(snapshot));
  return SnapshotWrite::recorded;
}

SnapshotWrite browser_store_serve_continuation(BrowserStore& store, std::string_view session,
                                               std::string_view target_id, std::string_view tab_id,
                                               std::string_view used_token, ContinuationPageWrite page) {
  std::lock_guard lock(store.mutex_);
  std::uint64_t generation = 0;
  BrowserTabRecord* tab = store.find_tab(session, target_id, tab_id, &generation);
  if (tab == nullptr) return SnapshotWrite::dropped;
  for (auto& [number, snapshot] : tab->snapshots) {
    if (snapshot.generation != generation || !snapshot.semantic) continue;
    const auto used = snapshot.continuations.find(std::string(used_token));
    if (used == snapshot.continuations.end()) continue;
    for (const auto& [index, ref] : page.refs) {
      if (snapshot.refs.contains(index)) return SnapshotWrite::index_taken;
    }
    snapshot.continuations.erase(used);
    snapshot.refs.merge(page.refs);
    if (page.next) snapshot.continuations.insert_or_assign(std::move(page.next->first), std::move(page.next->second));
    return SnapshotWrite::recorded;
  }
  return SnapshotWrite::dropped;
}

}  // namespace zor::driver::core::browser
