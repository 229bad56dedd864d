#include "driver/cursor/motion/plan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/utf8.h"

namespace zor::driver::cursor {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSampleMs = 8.333333333333334;  // 120 samples a second
constexpr double kPivot = 16;
constexpr double kFixedDefaultMs = 1430;

// ---- Angles ------------------------------------------------------------------------

// Into [0, 2π).
double motion_mod(double a) {
  double r = std::fmod(a, kTwoPi);
  if (r < 0) r += kTwoPi;
  return r >= kTwoPi ? 0 : r;
}

// Into [−π, π].
double motion_wrap(double a) {
  double r = std::fmod(a + kPi, kTwoPi);
  if (r < 0) r += kTwoPi;
  return r - kPi;
}

double motion_clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// ---- Easing and durations --------------------------------------------------------------

enum class EaseKind { linear, smootherstep, cubic_in_out, sine_in_out, cubic_out };

double motion_smootherstep(double x) { return x * x * x * (x * (6 * x - 15) + 10); }

double motion_ease(EaseKind kind, double x) {
  switch (kind) {
    case EaseKind::linear: return x;
    case EaseKind::smootherstep: return motion_smootherstep(x);
    case EaseKind::cubic_in_out: return x < 0.5 ? 4 * x * x * x : 1 - std::pow(2 - 2 * x, 3) / 2;
    case EaseKind::sine_in_out: return 0.5 - 0.5 * std::cos(kPi * x);
    case EaseKind::cubic_out: return 1 - std::pow(1 - x, 3);
  }
  return x;
}

double motion_target_size(const MotionRect& rect) {
  const double smaller = std::isnan(rect.height) ? rect.width : std::min(rect.width, rect.height);
  return std::max(smaller, 4.0);
}

// ---- Paths ---------------------------------------------------------------------------

struct PathPoint {
  double x = 0;
  double y = 0;
};

PathPoint operator+(PathPoint a, PathPoint b) { return {a.x + b.x, a.y + b.y}; }
PathPoint operator-(PathPoint a, PathPoint b) { return {a.x - b.x, a.y - b.y}; }
PathPoint operator*(double k, PathPoint a) { return {k * a.x, k * a.y}; }
double motion_length(PathPoint a) { return std::hypot(a.x, a.y); }

enum class PathKind { line, quadratic, cubic };

class ArcLengthPath {
 public:
  ArcLengthPath(PathKind kind, PathPoint s, PathPoint e, PathPoint c1 = {}, PathPoint c2 = {})
      : kind_(kind), s_(s), e_(e), c1_(c1), c2_(c2) {
    const int segments = kind == PathKind::line ? 8 : 256;
    t_.resize(static_cast<std::size_t>(segments) + 1);
    length_.resize(t_.size());
    PathPoint previous = s_;
    for (int i = 0; i <= segments; ++i) {
      const double t = static_cast<double>(i) / segments;
      const PathPoint p = at(t);
      t_[i] = t;
      length_[i] = i == 0 ? 0 : length_[i - 1] + motion_length(p - previous);
      previous = p;
    }
    total_ = length_.back();
    start_tangent_ = unit(s_ - at(0.001));
    end_tangent_ = unit(e_ - at(0.999));
  }

  double total() const { return total_; }

  // De Casteljau's construction: exact where the control points coincide.
  PathPoint at(double t) const {
    const auto mix = [t](PathPoint a, PathPoint b) { return a + t * (b - a); };
    switch (kind_) {
      case PathKind::line: return mix(s_, e_);
      case PathKind::quadratic: return mix(mix(s_, c1_), mix(c1_, e_));
      case PathKind::cubic: {
        const PathPoint a = mix(s_, c1_), b = mix(c1_, c2_), c = mix(c2_, e_);
        return mix(mix(a, b), mix(b, c));
      }
    }
    return s_;
  }

  // Straight on past either end.
  PathPoint at_progress(double u) const {
    if (total_ < 1e-9) return at(motion_clamp(u, 0, 1));
    if (u > 1) return e_ + (total_ * (u - 1)) * end_tangent_;
    if (u < 0) return s_ - (total_ * u) * start_tangent_;
    const double s = u * total_;
    std::size_t lo = 0;
    std::size_t hi = length_.size() - 1;
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (length_[mid] < s) lo = mid; else hi = mid;
    }
    const double span = length_[hi] - length_[lo];
    const double t = t_[lo] + (t_[hi] - t_[lo]) * (s - length_[lo]) / (span == 0 ? 1 : span);
    return at(t);
  }

 private:
  static PathPoint unit(PathPoint v) {
    const double n = motion_length(v);
    return (1 / (n == 0 ? 1 : n)) * v;
  }

  PathKind kind_;
  PathPoint s_, e_, c1_, c2_;
  std::vector<double> t_;
  std::vector<double> length_;
  double total_ = 0;
  PathPoint start_tangent_, end_tangent_;
};

// k = −bend when dx ≥ 0, +bend otherwise: a horizontal move bows upwards.
double motion_signed_bend(PathPoint s, PathPoint e, double bend) { return e.x - s.x >= 0 ? -bend : bend; }

ArcLengthPath motion_quadratic(PathPoint s, PathPoint e, double bend) {
  const double k = motion_signed_bend(s, e, bend);
  const PathPoint d = e - s;
  return ArcLengthPath(PathKind::quadratic, s, e, 0.5 * (s + e) + k * PathPoint{-d.y, d.x});
}

ArcLengthPath motion_cubic(PathPoint s, PathPoint e, double hs, double he, double bend, double flow) {
  const double k = motion_signed_bend(s, e, bend);
  const PathPoint d = e - s;
  const double D = std::max(motion_length(d), 1.0);
  const PathPoint n = (1 / D) * PathPoint{-d.y, d.x};
  const double g = (flow + 1) / 2;
  const PathPoint p1 = s + hs * d + ((1 - g / 2) * k * D) * n;
  const PathPoint p2 = e - he * d + ((1 - (1 - g) / 2) * k * D) * n;
  return ArcLengthPath(PathKind::cubic, s, e, p1, p2);
}

// ---- The arc styles -------------------------------------------------------------------

enum class Progress { eased, overshoot, spring };

struct Raw {
  double ms = 0;
  PathPoint p;
};

// Step 4: count + 1 samples over `duration` ms, progress from `progress`.
template <typename ProgressOf>
std::vector<Raw> motion_sample_path(const ArcLengthPath& path, PathPoint s, PathPoint e, double duration,
                                    ProgressOf progress) {
  const double raw_count = std::ceil(duration / kSampleMs);
  const std::size_t count = raw_count >= 2 && std::isfinite(raw_count) ? static_cast<std::size_t>(raw_count) : 2;
  std::vector<Raw> out;
  out.reserve(count + 1);
  for (std::size_t i = 0; i <= count; ++i) {
    const double tau = static_cast<double>(i) / static_cast<double>(count);
    out.push_back({tau * duration, path.at_progress(progress(tau))});
  }
  out.front().p = s;
  out.back().p = e;
  return out;
}

// ---- The per-move random number -------------------------------------------------------

// UTF-16 code units of UTF-8 text; a broken sequence is U+FFFD.
template <typename Unit>
void motion_utf16_units(std::string_view text, Unit&& unit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = decode_utf8_step(text, i);
    const char32_t cp = step.code_point;
    const std::size_t n = step.length;
    if (cp >= 0x10000) {
      unit(static_cast<std::uint32_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<std::uint32_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
    i += n;
  }
}

// ---- Finishing ------------------------------------------------------------------------

std::vector<MotionSample> motion_finish(const std::vector<Raw>& raw, const MotionRequest& request, bool lean) {
  const double he = request.end_heading;
  std::vector<MotionSample> out;
  if (raw.empty()) {
    out.push_back({0, request.end.x, request.end.y, he});
    return out;
  }
  out.reserve(raw.size() + 36);
  const std::size_t n = raw.size();
  double e = motion_wrap(motion_mod(request.start_heading - he));
  for (std::size_t i = 0; i < n; ++i) {
    const Raw& a = raw[i >= 2 ? i - 2 : 0];
    const Raw& b = raw[std::min(i + 2, n - 1)];
    const double dt = std::max((b.ms - a.ms) / 1000, 0.001);
    const PathPoint v = (1 / dt) * (b.p - a.p);
    double target = 0;
    if (lean) target = motion_wrap(std::atan2(v.y, v.x) + 3 * kPi / 4) * motion_clamp((motion_length(v) - 40) / 260, 0, 1);
    if (i > 0) {
      const double step = (raw[i].ms - raw[i - 1].ms) / 1000;
      e += motion_wrap(target - e) * (1 - std::exp(-22 * step));
    }
    out.push_back({raw[i].ms / 1000, raw[i].p.x, raw[i].p.y, he + e});
  }
  for (int hold = 0; hold < 36 && std::fabs(e) >= 0.002; ++hold) {
    e += e * -0.16750938738839727;
    const MotionSample& last = out.back();
    out.push_back({last.t + 1.0 / 120, last.x, last.y, he + e});
  }
  out.back().heading = he;
  return out;
}

double motion_arrival(const std::vector<MotionSample>& samples, MotionPoint end) {
  for (const MotionSample& s : samples) {
    if (std::hypot(s.x - end.x, s.y - end.y) <= 1) return s.t;
  }
  return samples.back().t;
}

// ---- classic --------------------------------------------------------------------------

struct Dubins {
  bool straight = true;
  PathPoint p0;
  double psi0 = 0;
  PathPoint p1;
  double psi1 = 0;
  double r = 1;
  std::array<double, 3> lengths{};  // pixels
  std::array<int, 3> kinds{};       // 0 left, 1 right, 2 straight
  double total = 0;

  // Where each segment starts: its pivot and direction, and for a turn
  // its centre (filled by `prepare`).
  struct Start {
    PathPoint p;
    double d = 0;
    PathPoint c;
  };
  std::array<Start, 3> starts{};

  void prepare() {
    PathPoint p = p0;
    double d = psi0;
    for (int i = 0; i < 3; ++i) {
      starts[i].p = p;
      starts[i].d = d;
      const double len = lengths[i];
      if (kinds[i] == 2) {
        p = p + len * PathPoint{std::cos(d), std::sin(d)};
      } else if (kinds[i] == 0) {
        starts[i].c = p + r * PathPoint{-std::sin(d), std::cos(d)};
        d += len / r;
        p = starts[i].c + r * PathPoint{std::sin(d), -std::cos(d)};
      } else {
        starts[i].c = p + r * PathPoint{std::sin(d), -std::cos(d)};
        d -= len / r;
        p = starts[i].c + r * PathPoint{-std::sin(d), std::cos(d)};
      }
    }
  }

  struct Pose {
    PathPoint p;
    double d = 0;
    double cos_d = 1;
    double sin_d = 0;
  };

  // Pivot and direction of travel at arc length `s`.
  Pose at(double s) const {
    const auto pose = [](PathPoint p, double d) { return Pose{p, d, std::cos(d), std::sin(d)}; };
    if (straight) {
      const double f = motion_clamp(s / total, 0, 1);
      return pose(p0 + f * (p1 - p0), psi0 + f * motion_wrap(psi1 - psi0));
    }
    if (s <= 0) return pose(p0, psi0);
    s = std::min(s, total);
    int i = 0;
    while (i < 2 && s > lengths[i]) {
      s -= lengths[i];
      ++i;
    }
    const Start& at = starts[i];
    if (kinds[i] == 2) {
      const Pose here = pose(at.p, at.d);
      return {at.p + s * PathPoint{here.cos_d, here.sin_d}, at.d, here.cos_d, here.sin_d};
    }
    const double d = kinds[i] == 0 ? at.d + s / r : at.d - s / r;
    const double c = std::cos(d), sn = std::sin(d);
    const PathPoint offset = kinds[i] == 0 ? PathPoint{sn, -c} : PathPoint{-sn, c};
    return {at.c + r * offset, d, c, sn};
  }
};

Dubins motion_dubins(PathPoint p0, double psi0, PathPoint p1, double psi1, double r) {
  Dubins path;
  path.p0 = p0;
  path.psi0 = psi0;
  path.p1 = p1;
  path.psi1 = psi1;
  path.r = r;
  const double distance = motion_length(p1 - p0);
  path.total = std::max(distance, 1.0);
  if (distance < 0.5) return path;
  const double d = distance / r;
  const double phi = std::atan2(p1.y - p0.y, p1.x - p0.x);
  const double a = motion_mod(psi0 - phi);
  const double b = motion_mod(psi1 - phi);
  const double sa = std::sin(a), sb = std::sin(b), ca = std::cos(a), cb = std::cos(b), cab = std::cos(a - b);
  struct Word {
    double t, p, q;
    std::array<int, 3> kinds;
    bool ok;
  };
  std::array<Word, 6> words{};
  {  // LSL
    const double p2 = 2 + d * d - 2 * cab + 2 * d * (sa - sb);
    const double tmp = std::atan2(cb - ca, d + sa - sb);
    words[0] = {motion_mod(tmp - a), std::sqrt(std::max(p2, 0.0)), motion_mod(b - tmp), {0, 2, 0}, p2 >= 0};
  }
  {  // RSR
    const double p2 = 2 + d * d - 2 * cab + 2 * d * (sb - sa);
    const double tmp = std::atan2(ca - cb, d - sa + sb);
    words[1] = {motion_mod(a - tmp), std::sqrt(std::max(p2, 0.0)), motion_mod(tmp - b), {1, 2, 1}, p2 >= 0};
  }
  {  // LSR
    const double p2 = -2 + d * d + 2 * cab + 2 * d * (sa + sb);
    const double p = std::sqrt(std::max(p2, 0.0));
    const double tmp = std::atan2(-ca - cb, d + sa + sb) - std::atan2(-2.0, p);
    words[2] = {motion_mod(tmp - a), p, motion_mod(tmp - b), {0, 2, 1}, p2 >= 0};
  }
  {  // RSL
    const double p2 = -2 + d * d + 2 * cab - 2 * d * (sa + sb);
    const double p = std::sqrt(std::max(p2, 0.0));
    const double tmp = std::atan2(ca + cb, d - sa - sb) - std::atan2(2.0, p);
    words[3] = {motion_mod(a - tmp), p, motion_mod(b - tmp), {1, 2, 0}, p2 >= 0};
  }
  {  // RLR
    const double c = (6 - d * d + 2 * cab + 2 * d * (sa - sb)) / 8;
    const double p = motion_mod(kTwoPi - std::acos(motion_clamp(c, -1, 1)));
    const double t = motion_mod(a - std::atan2(ca - cb, d - sa + sb) + p / 2);
    words[4] = {t, p, motion_mod(a - b - t + p), {1, 0, 1}, std::fabs(c) <= 1};
  }
  {  // LRL
    const double c = (6 - d * d + 2 * cab + 2 * d * (sb - sa)) / 8;
    const double p = motion_mod(kTwoPi - std::acos(motion_clamp(c, -1, 1)));
    const double t = motion_mod(std::atan2(cb - ca, d + sa - sb) - a + p / 2);
    words[5] = {t, p, motion_mod(b - a - t + p), {0, 1, 0}, std::fabs(c) <= 1};
  }
  double best = INFINITY;
  for (const Word& w : words) {
    const double sum = w.t + w.p + w.q;
    if (!w.ok || !std::isfinite(sum) || !(sum < best)) continue;
    best = sum;
    path.straight = false;
    path.lengths = {w.t * r, w.p * r, w.q * r};
    path.kinds = w.kinds;
  }
  if (!path.straight) {
    path.total = path.lengths[0] + path.lengths[1] + path.lengths[2];
    path.prepare();
  }
  return path;
}

MotionPlan motion_classic(const MotionTuning& tuning, const MotionRequest& request, const MotionRect& rect,
                          MotionTiming timing, double fixed_ms, MotionPlan plan) {
  const double hs = request.start_heading;
  const double he = request.end_heading;
  const PathPoint start{request.start.x, request.start.y};
  const PathPoint end{request.end.x, request.end.y};
  const PathPoint p0 = start + kPivot * PathPoint{std::cos(hs), std::sin(hs)};
  const PathPoint p1 = end + kPivot * PathPoint{std::cos(he), std::sin(he)};
  const double r = std::fmax(tuning.turn_radius, 1);
  const Dubins path = motion_dubins(p0, hs + kPi, p1, he + kPi, r);
  const double length = path.total;

  std::vector<MotionSample>& out = plan.samples;
  out.push_back({0, start.x, start.y, hs});
  const bool fixed = timing == MotionTiming::fixed;
  // About the steps the slowest speed would take, within the step bounds.
  const double slowest = std::min({tuning.start_speed, tuning.end_speed, tuning.peak_speed});
  const double steps = fixed ? fixed_ms * 0.12 : slowest > 0 ? length * 120 / slowest : 20000;
  out.reserve(static_cast<std::size_t>(std::min(std::max(steps, 0.0), 20000.0)) + 64);
  double travelled = 0;
  double time = 0;
  double v = 0;
  for (int step = 0; step < 20000; ++step) {
    if (fixed) {
      v = length / (fixed_ms / 1000);
    } else {
      const double o = std::min(travelled / length, 1.0);
      const double s0 = o < 0.5 ? tuning.start_speed : tuning.end_speed;
      v = s0 + (tuning.peak_speed - s0) * 30 * o * o * (1 - o) * (1 - o) / 1.875;
    }
    travelled += v / 120;
    time += 1.0 / 120;
    if (!(travelled < length)) break;
    const auto pose = path.at(travelled);
    out.push_back({time, pose.p.x + kPivot * pose.cos_d, pose.p.y + kPivot * pose.sin_d, pose.d + kPi});
  }
  out.push_back({time, end.x, end.y, he});
  plan.arrival = time;

  // The settle: a damped spring on the offset from the end.
  const double end_psi = path.at(length).d;
  const double speed = 0.8 * (fixed ? tuning.end_speed : v);
  PathPoint x{};
  PathPoint vel = speed * PathPoint{std::cos(end_psi), std::sin(end_psi)};
  const double damping = tuning.spring * 17 / 0.72;
  for (int frame = 0; frame < 600; ++frame) {
    for (int sub = 0; sub < 4; ++sub) {
      const PathPoint a = (-400.0) * x - damping * vel;
      vel = vel + (1.0 / 480) * a;
      x = x + (1.0 / 480) * vel;
    }
    time += 1.0 / 120;
    if (motion_length(x) < 0.3 && motion_length(vel) < 2) break;
    out.push_back({time, end.x + x.x, end.y + x.y, he});
  }
  out.push_back({time + 1.0 / 120, end.x, end.y, he});

  if (timing == MotionTiming::fitts) {
    const double last = out.back().t;
    const double D = std::hypot(end.x - start.x, end.y - start.y);
    const double target = motion_fitts_ms(150, 120, 300, 1000, 1, D, rect.width, rect.height) / 1000;
    if (last > 0) {
      const double k = target / last;
      for (MotionSample& s : out) s.t *= k;
      plan.arrival *= k;
    }
  }
  for (std::size_t i = 0; i < 5; ++i) plan.effects[i] = resolve_cursor_effect(5, i, tuning.effects[i]);
  return plan;
}

}  // namespace

// ---- Interfaces -------------------------------------------------------------------------

MotionTuning motion_tuning_from_settings(const CursorMotionSettings& settings) {
  MotionTuning tuning;
  tuning.start_handle = settings.start_handle;
  tuning.end_handle = settings.end_handle;
  tuning.arc_size = settings.arc_size;
  tuning.arc_flow = settings.arc_flow;
  tuning.spring = settings.spring;
  tuning.glide_duration_ms = settings.glide_duration_ms;
  tuning.peak_speed = settings.peak_speed;
  tuning.start_speed = settings.start_speed;
  tuning.end_speed = settings.end_speed;
  tuning.turn_radius = settings.turn_radius;
  tuning.timing = settings.timing < kMotionTimingNames.size() ? static_cast<MotionTiming>(settings.timing)
                                                               : MotionTiming::steady;
  tuning.style = settings.style < kMotionStyleNames.size() ? static_cast<MotionStyle>(settings.style)
                                                            : MotionStyle::signature_arc;
  tuning.effects = settings.effects;
  return tuning;
}

double motion_fitts_ms(double a, double b, double min, double max, double scale, double distance, double width,
                       double height) {
  const double w = motion_target_size(MotionRect{0, 0, width, height});
  return motion_clamp(a + b * std::log2(distance / w + 1), min, max) * scale;
}

double motion_seed_random(std::string_view seed_text) {
  std::uint32_t h = 2166136261u;
  motion_utf16_units(seed_text, [&](std::uint32_t unit) {
    h ^= unit;
    h *= 16777619u;
  });
  h = h + (h == 0 ? 1u : 0u) + 1831565813u;
  std::uint32_t z = (h ^ (h >> 15)) * (h | 1u);
  z ^= z + (z ^ (z >> 7)) * (z | 61u);
  return static_cast<double>(z ^ (z >> 14)) / 4294967296.0;
}

MotionPlan plan_cursor_path(const MotionTuning& tuning, const MotionRequest& request) {
  MotionPlan plan;
  plan.style = tuning.style;
  const auto& r = request.target_rect;
  const bool valid = r && std::isfinite(r->x) && std::isfinite(r->y) && std::isfinite(r->width) &&
                     std::isfinite(r->height) && r->width > 0 && r->height > 0;
  plan.explicit_target = valid;
  plan.target_rect = valid ? *r : MotionRect{request.end.x - 12, request.end.y - 12, 24, 24};
  const MotionRect& rect = plan.target_rect;

  MotionTiming timing = tuning.timing;
  double fixed_ms = kFixedDefaultMs;
  if (tuning.glide_duration_ms > 0) {
    fixed_ms = tuning.glide_duration_ms;
    if (timing == MotionTiming::native || timing == MotionTiming::steady) timing = MotionTiming::fixed;
  }

  const PathPoint S{request.start.x, request.start.y};
  const PathPoint E{request.end.x, request.end.y};
  const double D = motion_length(E - S);

  if (request.reduced_motion) {
    std::vector<Raw> raw;
    for (int i = 0; i < 15; ++i) {
      const double f = motion_smootherstep(i / 15.0);
      raw.push_back({i / 15.0 * 120, S + f * (E - S)});
    }
    raw.push_back({120, E});
    raw.front().p = S;
    plan.samples = motion_finish(raw, request, false);
    plan.arrival = motion_arrival(plan.samples, request.end);
    return plan;
  }
  if (tuning.style == MotionStyle::classic) return motion_classic(tuning, request, rect, timing, fixed_ms, std::move(plan));

  std::vector<Raw> raw;
  std::optional<double> lock_ms;
  if (tuning.style == MotionStyle::magnetic) {
    const ArcLengthPath path = motion_quadratic(S, E, 0.04);
    const double J = path.total();
    if (!(J > 0)) {
      raw.push_back({0, E});
      lock_ms = 0;
    } else {
      const double zone = std::min(J / 2, 40.0);
      double L = 0, v = 0, time = 0;
      raw.push_back({0, S});
      while (true) {
        if (J - L > zone) {
          v = std::min(std::min(v + 58.333333333333336, 1500.0), (J - L - zone) * 5.5 + 300);
        } else {
          if (!lock_ms) lock_ms = 1000 * time;
          v += zone / std::max(J - L, 6.0) * 11700 / 120;
        }
        L = std::min(L + v / 120, J);
        time += 1.0 / 120;
        raw.push_back({1000 * time, path.at_progress(L / J)});
        if (L >= J || time >= 4) break;
      }
      raw.back().p = E;
      if (!lock_ms) lock_ms = 1000 * time;
    }
  } else if (tuning.style == MotionStyle::adaptive) {
    const double W = motion_target_size(rect);
    if (W < 16) {
      const ArcLengthPath path = motion_quadratic(S, E, 0.03);
      const double duration = motion_fitts_ms(50, 150, 180, 1400, 1, D, rect.width, rect.height) * 1.2;
      std::array<double, 601> table{};
      for (int i = 1; i <= 600; ++i) {
        const double K = (i - 0.5) / 600;
        double rel;
        if (K < 0.4) rel = std::sin(K * kPi / 0.8) + 0.04;
        else if (K < 0.85) rel = 1 - 0.65 * (0.5 - 0.5 * std::cos((K - 0.4) / 0.45 * kPi));
        else rel = 0.35 * std::sqrt(std::max((1 - K) / 0.15, 0.0)) + 0.02;
        table[i] = table[i - 1] + 1 / std::max(rel, 0.001);
      }
      raw = motion_sample_path(path, S, E, duration, [&](double tau) {
        const double q = table[600] * tau;
        const auto hi = std::lower_bound(table.begin() + 1, table.end(), q);
        if (hi == table.end()) return 1.0;
        const std::size_t index = static_cast<std::size_t>(hi - table.begin()) - 1;
        const double fraction = (q - table[index]) / std::max(table[index + 1] - table[index], 1e-9);
        return (static_cast<double>(index) + fraction) / 600;
      });
    } else if (D > 900) {
      const double bend = 0.25 + 0.1 * motion_seed_random(request.seed_text);
      const ArcLengthPath path = motion_cubic(S, E, 0.3, 0.3, bend, 0.2);
      const double duration = motion_clamp(350 + 0.35 * D, 450, 1100);
      raw = motion_sample_path(path, S, E, duration,
                               [](double tau) { return motion_ease(EaseKind::cubic_in_out, tau); });
    } else {
      const ArcLengthPath path = motion_quadratic(S, E, 0.02);
      const double duration = motion_fitts_ms(50, 150, 180, 1400, 1, D, rect.width, rect.height);
      raw = motion_sample_path(path, S, E, duration,
                               [](double tau) { return motion_ease(EaseKind::smootherstep, tau); });
    }
  } else {
    // The arc styles and their profiles.
    double bend = 0, flow = 0, scale = 1;
    EaseKind ease = EaseKind::smootherstep;
    Progress progress = Progress::eased;
    switch (tuning.style) {
      case MotionStyle::spring_settle:
        bend = tuning.arc_size * 4 * 0.12, flow = motion_clamp(tuning.arc_flow, -1, 1), scale = 1.35;
        progress = Progress::spring;
        break;
      case MotionStyle::comet_swoop:
        bend = tuning.arc_size * 4 * 0.24, flow = motion_clamp(tuning.arc_flow + 0.2, -1, 1), scale = 1.15;
        ease = EaseKind::cubic_in_out;
        break;
      default:
        bend = tuning.arc_size * 4 * 0.16, flow = motion_clamp(tuning.arc_flow + 0.15, -1, 1), scale = 1.1;
        progress = Progress::overshoot;
        break;
    }
    double duration = motion_fitts_ms(150, 120, 300, 1000, scale, D, rect.width, rect.height);
    const double floor = timing == MotionTiming::relaxed ? 450 : timing == MotionTiming::steady ? 600
                         : timing == MotionTiming::calm  ? 750 : 0;
    if (floor > 0) {
      duration = std::max(duration, floor);
      ease = EaseKind::sine_in_out;
    }
    const ArcLengthPath path = motion_cubic(S, E, tuning.start_handle, tuning.end_handle, bend, flow);
    const double A_over = std::min(0.018, 8 / std::max(D, 1.0));
    const double A_spring = std::min(0.05, 6 / std::max(D, 1.0));
    const double alpha = std::max(10 * 0.82, 1.5), beta = std::max(10 * (1 - 0.82), 1.5);
    const double bump = std::pow(alpha / (alpha + beta), alpha) * std::pow(beta / (alpha + beta), beta);
    raw = motion_sample_path(path, S, E, duration, [&](double tau) {
      switch (progress) {
        case Progress::eased: return motion_ease(ease, tau);
        case Progress::overshoot:
          return motion_ease(ease, tau) + A_over * std::pow(tau, alpha) * std::pow(1 - tau, beta) / bump;
        case Progress::spring: {
          double p = motion_ease(ease, std::min(tau / 0.68, 1.0));
          if (tau > 0.55) {
            const double s = (tau - 0.55) / (1 - 0.55);
            const double w = std::min(s / 0.18, 1.0);
            p += (1 - s) * (1 - s) * std::sin(kTwoPi * 1.3 * s) * std::exp(-2.6 * s) * motion_smootherstep(w) *
                 A_spring / std::max(0.77 * std::exp(-0.12 * 2.6), 1e-6);
          }
          return p;
        }
      }
      return tau;
    });
  }

  // Retiming.
  if (raw.size() >= 3 && raw.back().ms > 0) {
    const double T = raw.back().ms;
    const double Dl = motion_length(raw.back().p - S);
    std::optional<double> target;
    switch (timing) {
      case MotionTiming::native: break;
      case MotionTiming::fitts: target = motion_fitts_ms(150, 120, 300, 1000, 1, Dl, rect.width, rect.height); break;
      case MotionTiming::fixed: target = fixed_ms; break;
      case MotionTiming::relaxed: if (T < 450) target = 450; break;
      case MotionTiming::steady: if (T < 600) target = 600; break;
      case MotionTiming::calm: if (T < 750) target = 750; break;
      case MotionTiming::deliberate:
        target = motion_fitts_ms(400, 120, 450, 1300, 1, Dl, rect.width, rect.height);
        break;
    }
    if (target) {
      const double k = *target / T;
      for (Raw& s : raw) s.ms *= k;
      if (lock_ms) *lock_ms *= k;
    }
  }

  plan.samples = motion_finish(raw, request, tuning.style != MotionStyle::magnetic);
  plan.arrival = motion_arrival(plan.samples, request.end);
  for (std::size_t i = 0; i < 5; ++i) {
    plan.effects[i] = resolve_cursor_effect(static_cast<std::uint8_t>(tuning.style), i, tuning.effects[i]);
  }
  if (tuning.style == MotionStyle::magnetic && lock_ms) plan.lock_time = *lock_ms / 1000;
  return plan;
}

MotionSample sample_motion_plan(std::span<const MotionSample> samples, double t) {
  if (t <= samples.front().t) return samples.front();
  if (t >= samples.back().t) return samples.back();
  std::size_t lo = 0;
  std::size_t hi = samples.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (samples[mid].t <= t) lo = mid; else hi = mid;
  }
  const MotionSample& a = samples[lo];
  const MotionSample& b = samples[hi];
  const double span = b.t - a.t;
  const double f = span > 0 ? (t - a.t) / span : 0;
  // The remainder keeps the dividend's sign; below 2π it is the value itself.
  double w = b.heading - a.heading;
  if (!(std::fabs(w) < kTwoPi)) w = std::fmod(w, kTwoPi);
  if (w > kPi) w -= kTwoPi;
  else if (w < -kPi) w += kTwoPi;
  return {t, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.heading + f * w};
}

}  // namespace zor::driver::cursor
