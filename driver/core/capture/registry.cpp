#include "driver/core/capture/registry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "common/sha256.h"
#include "common/uuid.h"
#include "lib/image/png_check.h"
#include "platform/text.h"

namespace zor::driver::core::capture {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Owner tokens of registries in this process; the first registry gets 1.
std::atomic<std::uint64_t> g_runtime_generations{1};

std::expected<std::uint64_t, CaptureRegistryError> take_runtime_generation() {
  std::uint64_t current = g_runtime_generations.load();
  for (;;) {
    if (current == 0 || current == kMaxU64) {
      return std::unexpected(CaptureRegistryError::id_exhausted);
    }
    if (g_runtime_generations.compare_exchange_weak(current, current + 1)) {
      return current;
    }
  }
}

// action = m11 x + (m12 y + tx), as fused multiply-adds, the y term first.
std::pair<double, double> apply(const CaptureTransform& t, double x, double y) {
  return {std::fma(t.m11, x, std::fma(t.m12, y, t.tx)), std::fma(t.m21, x, std::fma(t.m22, y, t.ty))};
}

bool finite_point(std::pair<double, double> point) { return std::isfinite(point.first) && std::isfinite(point.second); }

CaptureResolveError resolve_error(CaptureLookupError error) { return static_cast<CaptureResolveError>(error); }

}  // namespace

std::string_view capture_registry_error_display(CaptureRegistryError error) {
  switch (error) {
    case CaptureRegistryError::invalid_config: return "capture registry limits and ttl must be non-zero";
    case CaptureRegistryError::invalid_binding: return "capture binding is invalid";
    case CaptureRegistryError::invalid_target: return "capture target is invalid";
    case CaptureRegistryError::invalid_encoded_dimensions:
      return "encoded screenshot dimensions are invalid or do not match the PNG";
    case CaptureRegistryError::invalid_native_action_dimensions: return "native action dimensions are invalid";
    case CaptureRegistryError::invalid_transform: return "screenshot-to-action transform is invalid";
    case CaptureRegistryError::invalid_transform_extent:
      return "screenshot-to-action transform is not finite across the encoded image extent";
    case CaptureRegistryError::invalid_png: return "capture bytes are not a valid PNG";
    case CaptureRegistryError::png_decode_limit_exceeded:
      return "PNG dimensions or decoded allocation exceed registry limits";
    case CaptureRegistryError::capture_too_large: return "capture exceeds the registry byte limit";
    case CaptureRegistryError::id_exhausted: return "capture id space is exhausted";
    case CaptureRegistryError::expiry_overflow: return "capture expiry cannot be represented";
    case CaptureRegistryError::decode_busy: return "capture decoding is busy; try again";
    case CaptureRegistryError::decode_cancelled: return "capture registration was cancelled while waiting to decode";
  }
  return "capture registry error";
}

std::string_view capture_lookup_error_display(CaptureLookupError error) {
  return capture_resolve_error_display(resolve_error(error));
}

std::string_view capture_resolve_error_display(CaptureResolveError error) {
  switch (error) {
    case CaptureResolveError::not_found: return "capture id is unknown";
    case CaptureResolveError::expired: return "capture has expired";
    case CaptureResolveError::generation_mismatch: return "capture belongs to another runtime or session generation";
    case CaptureResolveError::target_mismatch: return "capture belongs to another target";
    case CaptureResolveError::invalid_screenshot_point:
      return "screenshot point must be finite and within the encoded capture";
    case CaptureResolveError::invalid_mapped_point: return "mapped action point is not finite";
    case CaptureResolveError::native_action_frame_mismatch:
      return "capture native action frame no longer matches the live target";
  }
  return "capture resolution error";
}

std::string_view capture_lookup_refusal_code(CaptureLookupError error) {
  switch (error) {
    case CaptureLookupError::not_found: return "capture_not_found";
    case CaptureLookupError::expired: return "capture_expired";
    case CaptureLookupError::generation_mismatch: return "capture_generation_mismatch";
    case CaptureLookupError::target_mismatch: return "capture_target_mismatch";
  }
  return "capture_not_found";
}

// ---- Construction ----------------------------------------------------------

std::expected<std::shared_ptr<CaptureRegistry>, CaptureRegistryError> CaptureRegistry::create(
    CaptureRegistryConfig config, Clock& clock, std::optional<RegistryId> registry_id) {
  if (config.ttl <= std::chrono::nanoseconds::zero() || config.max_entries == 0 || config.max_total_bytes == 0 ||
      config.max_decode_bytes == 0 || config.max_width == 0 || config.max_height == 0) {
    return std::unexpected(CaptureRegistryError::invalid_config);
  }
  auto generation = take_runtime_generation();
  if (!generation) {
    return std::unexpected(generation.error());
  }
  if (!config.decode_gate) {
    config.decode_gate = process_decode_gate();
  }
  RegistryId id = registry_id ? *registry_id : zor::random_uuid_v4();
  return std::shared_ptr<CaptureRegistry>(new CaptureRegistry(std::move(config), clock, id, *generation));
}

CaptureRegistry::CaptureRegistry(CaptureRegistryConfig config, Clock& clock, RegistryId registry_id,
                                 std::uint64_t runtime_generation)
    : config_(std::move(config)), clock_(clock), registry_id_(registry_id), runtime_generation_(runtime_generation) {}

// ---- Session keys ----------------------------------------------------------

std::optional<CaptureSessionKey> CaptureRegistry::capture_session_key(const Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  auto found = arguments.find("_session_id");
  if (found == arguments.end() || !found->is_string()) {
    return std::nullopt;
  }
  return session_capture_generation(found->get_ref<const std::string&>());
}

std::optional<CaptureSessionKey> CaptureRegistry::session_capture_generation(std::string_view label) {
  if (platform::is_blank(label)) {
    return std::nullopt;
  }
  // Generations start at 1 and never wrap (the counter stays at its
  // largest value), and the runtime generation is never 0: every label that
  // is not blank has a key.
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(label);
    if (found == sessions_.end()) {
      if (last_session_generation_ != kMaxU64) {
        ++last_session_generation_;
      }
      found = sessions_.emplace(std::string(label), last_session_generation_).first;
    }
    generation = found->second;
  }
  return CaptureSessionKey{std::string(label), runtime_generation_, generation};
}

// ---- Bindings (under the bindings lock) --------------------------------------

void CaptureRegistry::remove_locked(Bindings& bindings, const CaptureId& id) {
  if (auto found = bindings.records.find(id); found != bindings.records.end()) {
    bindings.total_bytes -= std::min(bindings.total_bytes, found->second.png_length());
    bindings.records.erase(found);
  }
  auto& order = bindings.insertion_order;
  if (auto at = std::find(order.begin(), order.end(), id); at != order.end()) {
    order.erase(at);
  }
}

void CaptureRegistry::remember_expired_locked(Bindings& bindings, const CaptureId& id) {
  if (bindings.expired.insert(id).second) {
    bindings.expired_order.push_back(id);
  }
  while (bindings.expired_order.size() > config_.max_entries) {
    bindings.expired.erase(bindings.expired_order.front());
    bindings.expired_order.pop_front();
  }
}

void CaptureRegistry::purge_locked(Bindings& bindings, Clock::Steady now) {
  std::vector<CaptureId> expired;
  for (const CaptureId& id : bindings.insertion_order) {
    auto found = bindings.records.find(id);
    if (found != bindings.records.end() && found->second.expires_at <= now) {
      expired.push_back(id);
    }
  }
  for (const CaptureId& id : expired) {
    remove_locked(bindings, id);
    remember_expired_locked(bindings, id);
  }
}

std::expected<const CaptureBinding*, CaptureLookupError> CaptureRegistry::lookup_locked(Bindings& bindings,
                                                                                         const CaptureId& id,
                                                                                         const CaptureSessionKey& key,
                                                                                         Clock::Steady now) {
  auto found = bindings.records.find(id);
  if (found == bindings.records.end()) {
    return std::unexpected(bindings.expired.contains(id) ? CaptureLookupError::expired
                                                         : CaptureLookupError::not_found);
  }
  const CaptureBinding& binding = found->second;
  if (binding.expires_at <= now) {
    remove_locked(bindings, id);
    remember_expired_locked(bindings, id);
    return std::unexpected(CaptureLookupError::expired);
  }
  if (binding.runtime_generation != key.runtime_generation || binding.session_generation != key.session_generation ||
      *binding.session_label != key.session_label) {
    return std::unexpected(CaptureLookupError::generation_mismatch);
  }
  return &binding;
}

// ---- Registration ----------------------------------------------------------

Clock::Steady CaptureRegistry::wait_limit(std::optional<Clock::Steady> deadline) const {
  const Clock::Steady now = clock_.now();
  const auto room = Clock::Steady::max() - now;
  const Clock::Steady capped =
      config_.decode_wait >= room ? Clock::Steady::max()
                                  : now + std::chrono::duration_cast<Clock::Steady::duration>(config_.decode_wait);
  return deadline ? std::min(*deadline, capped) : capped;
}

std::expected<std::string, CaptureRegistryError> CaptureRegistry::register_capture(
    const Json& arguments, std::vector<std::uint8_t> png, const CaptureTarget& target, const CaptureGeometry& geometry,
    std::optional<Clock::Steady> deadline, std::stop_token stop) {
  using E = CaptureRegistryError;
  auto key = capture_session_key(arguments);
  if (!key) {
    return std::unexpected(E::invalid_binding);
  }
  if (geometry.encoded_width == 0 || geometry.encoded_height == 0) {
    return std::unexpected(E::invalid_encoded_dimensions);
  }
  if (geometry.native_width == 0 || geometry.native_height == 0) {
    return std::unexpected(E::invalid_native_action_dimensions);
  }
  const double product = geometry.x_scale * geometry.y_scale;
  if (!std::isfinite(geometry.x_scale) || !std::isfinite(geometry.y_scale) || !std::isfinite(product) ||
      !(std::fabs(product) > std::numeric_limits<double>::epsilon())) {
    return std::unexpected(E::invalid_transform);
  }
  if (target.is_window() && (target.pid == 0 || target.window_id == 0)) {
    return std::unexpected(E::invalid_target);
  }
  if (png.size() > config_.max_total_bytes) {
    return std::unexpected(E::capture_too_large);
  }

  // Header, extent and full decode, under a decode slot.
  const image::PngLimits limits{config_.max_width, config_.max_height, config_.max_decode_bytes};
  auto acquired = config_.decode_gate->acquire(clock_, wait_limit(deadline), stop);
  if (!acquired) {
    return std::unexpected(acquired.error() == DecodeGate::Refusal::stopped ? E::decode_cancelled : E::decode_busy);
  }
  DecodeGate::Permit permit = std::move(*acquired);
  auto header = image::read_png_header(png, limits);
  if (!header) {
    return std::unexpected(header.error() == image::PngProblem::limit ? E::png_decode_limit_exceeded : E::invalid_png);
  }
  if (header->width != geometry.encoded_width || header->height != geometry.encoded_height) {
    return std::unexpected(E::invalid_encoded_dimensions);
  }
  const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
  if (pixels > kMaxU64 / header->decoded_bytes_per_pixel ||
      pixels * header->decoded_bytes_per_pixel > config_.max_decode_bytes) {
    return std::unexpected(E::png_decode_limit_exceeded);
  }
  const CaptureTransform transform{geometry.x_scale, 0, 0, geometry.y_scale, 0, 0};
  const double right = header->width - 1.0;  // width and height are at least 1 here
  const double bottom = header->height - 1.0;
  const std::array<std::pair<double, double>, 4> corners{{{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}}};
  for (const auto& [px, py] : corners) {
    if (!finite_point(apply(transform, px, py))) {
      return std::unexpected(E::invalid_transform_extent);
    }
  }
  if (auto decoded = image::decode_png(png, limits); !decoded) {
    return std::unexpected(decoded.error() == image::PngProblem::limit ? E::png_decode_limit_exceeded : E::invalid_png);
  }
  permit.reset();

  CaptureBinding binding;
  binding.png_sha256 = zor::sha256(png);
  binding.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
  const Clock::Steady now = clock_.now();
  if (now.time_since_epoch().count() > std::numeric_limits<Clock::Steady::rep>::max() - config_.ttl.count()) {
    return std::unexpected(E::expiry_overflow);
  }
  binding.target = target;
  binding.created_at = now;
  binding.expires_at = now + std::chrono::duration_cast<Clock::Steady::duration>(config_.ttl);
  binding.session_label = std::make_shared<const std::string>(key->session_label);
  binding.runtime_generation = key->runtime_generation;
  binding.session_generation = key->session_generation;
  binding.encoded_width = geometry.encoded_width;
  binding.encoded_height = geometry.encoded_height;
  binding.native_width = geometry.native_width;
  binding.native_height = geometry.native_height;
  binding.transform = transform;
  const std::uint64_t length = binding.png_length();

  CaptureId id;
  {
    std::lock_guard lock(bindings_mutex_);
    Bindings& bindings = bindings_;
    purge_locked(bindings, now);
    if (bindings.next_sequence == kMaxU64) {
      return std::unexpected(E::id_exhausted);
    }
    // The size check above bounds this: an empty registry always has room.
    while (!bindings.insertion_order.empty() &&
           (bindings.records.size() >= config_.max_entries ||
            (bindings.total_bytes > kMaxU64 - length ? kMaxU64 : bindings.total_bytes + length) >
                config_.max_total_bytes)) {
      CaptureId oldest = bindings.insertion_order.front();
      remove_locked(bindings, oldest);
    }
    id = CaptureId{registry_id_, bindings.next_sequence++};
    binding.id = id;
    bindings.total_bytes += length;
    bindings.insertion_order.push_back(id);
    bindings.records.emplace(id, std::move(binding));
  }
  return capture_id_display(id);
}

// ---- Use -------------------------------------------------------------------

std::expected<CaptureBinding, CaptureLookupError> CaptureRegistry::lookup_capture(const CaptureId& id,
                                                                                  const CaptureSessionKey& key) {
  const Clock::Steady now = clock_.now();
  std::lock_guard lock(bindings_mutex_);
  auto found = lookup_locked(bindings_, id, key, now);
  if (!found) {
    return std::unexpected(found.error());
  }
  return **found;
}

std::optional<std::string_view> CaptureRegistry::check_capture_argument(const Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  auto text = arguments.find("capture_id");
  if (text == arguments.end() || !text->is_string()) {
    return std::nullopt;
  }
  auto id = parse_capture_id(text->get_ref<const std::string&>());
  if (!id) {
    return "capture_id_invalid";
  }
  auto key = capture_session_key(arguments);
  if (!key) {
    return "capture_binding_failed";
  }
  if (auto found = lookup_capture(*id, *key); !found) {
    return capture_lookup_refusal_code(found.error());
  }
  return std::nullopt;
}

std::expected<ResolvedCapturePoint, CaptureResolveError> CaptureRegistry::resolve_capture_point(
    const CaptureResolveRequest& request) {
  const Clock::Steady now = clock_.now();
  std::lock_guard lock(bindings_mutex_);
  auto found = lookup_locked(bindings_, request.id, request.key, now);
  if (!found) {
    return std::unexpected(resolve_error(found.error()));
  }
  const CaptureBinding& binding = **found;
  if (binding.target.kind != request.target.kind ||
      (binding.target.is_window() &&
       (binding.target.pid != request.target.pid || binding.target.window_id != request.target.window_id))) {
    return std::unexpected(CaptureResolveError::target_mismatch);
  }
  if (binding.native_width != request.native_width || binding.native_height != request.native_height) {
    return std::unexpected(CaptureResolveError::native_action_frame_mismatch);
  }
  // Comparisons written so that NaN fails them; -0 counts as 0.
  if (!std::isfinite(request.x) || !std::isfinite(request.y) || !(request.x >= 0) || !(request.y >= 0) ||
      !(request.x < binding.encoded_width) || !(request.y < binding.encoded_height)) {
    return std::unexpected(CaptureResolveError::invalid_screenshot_point);
  }
  auto mapped = apply(binding.transform, request.x, request.y);
  if (!finite_point(mapped)) {
    return std::unexpected(CaptureResolveError::invalid_mapped_point);
  }
  ResolvedCapturePoint point{binding.target,       binding.id,           mapped.first,      mapped.second,
                             binding.native_width, binding.native_height, binding.png_sha256};
  remove_locked(bindings_, request.id);
  return point;
}

void CaptureRegistry::purge_expired_captures() {
  const Clock::Steady now = clock_.now();
  std::lock_guard lock(bindings_mutex_);
  purge_locked(bindings_, now);
}

void CaptureRegistry::retire_session_captures(std::string_view label) {
  if (platform::is_blank(label)) {
    return;  // a blank label has no captures
  }
  // Every generation the label held up to now is at most this one; a label
  // entered after the removal gets a later one.
  std::uint64_t retired = 0;
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto found = sessions_.find(label); found != sessions_.end()) {
      retired = found->second;
      sessions_.erase(found);
    } else {
      retired = last_session_generation_;
    }
  }
  std::lock_guard lock(bindings_mutex_);
  std::vector<CaptureId> dropped;
  for (const CaptureId& id : bindings_.insertion_order) {
    auto found = bindings_.records.find(id);
    if (found == bindings_.records.end()) {
      continue;
    }
    const CaptureBinding& binding = found->second;
    if (binding.runtime_generation == runtime_generation_ && binding.session_generation <= retired &&
        *binding.session_label == label) {
      dropped.push_back(id);
    }
  }
  for (const CaptureId& id : dropped) {
    remove_locked(bindings_, id);
  }
}

std::size_t CaptureRegistry::live_count() const {
  std::lock_guard lock(bindings_mutex_);
  return bindings_.records.size();
}

std::uint64_t CaptureRegistry::total_png_bytes() const {
  std::lock_guard lock(bindings_mutex_);
  return bindings_.total_bytes;
}

std::size_t CaptureRegistry::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

session::CleanupHook capture_session_cleanup_hook(std::weak_ptr<CaptureRegistry> registry) {
  return [registry = std::move(registry)](std::string_view label) -> std::expected<void, std::string> {
    if (auto alive = registry.lock()) {
      alive->retire_session_captures(label);
    }
    return {};
  };
}

}  // namespace zor::driver::core::capture
