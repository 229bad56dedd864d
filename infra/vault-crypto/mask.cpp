#include "infra/vault-crypto/mask.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <optional>

#include "common/int128.h"
#include "infra/vault-crypto/os_random.h"

namespace zor::infra::vault_crypto {
namespace {

constexpr std::uint64_t kP = kFingerprintModulus;

std::uint64_t mod_p(UInt128 x) {
  // 2^61 ≡ 1 (mod P): fold the high bits down twice.
  std::uint64_t r = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
  r = (r & kP) + (r >> 61);
  return r >= kP ? r - kP : r;
}

std::uint64_t mul_p(std::uint64_t a, std::uint64_t b) { return mod_p(static_cast<UInt128>(a) * b); }


std::uint64_t pow_p(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  while (exponent != 0) {
    if (exponent & 1) result = mul_p(result, base);
    base = mul_p(base, base);
    exponent >>= 1;
  }
  return result;
}

std::array<std::uint8_t, 32> tag_of(const SecretBytes& key, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes.data(), bytes.size(), out.data(), &size);
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first candidate, in list order, whose fingerprint agrees and whose
// tag confirms the window; kept out of the scan loop.
[[gnu::noinline]] const VaultMaskEntry* confirm_window(const VaultMask& mask,
                                                       const std::vector<const VaultMaskEntry*>& candidates,
                                                       std::uint64_t fingerprint, const std::uint8_t* window,
                                                       std::size_t length) {
  std::optional<std::array<std::uint8_t, 32>> tag;
  for (const auto* candidate : candidates) {
    if (candidate->fingerprint != fingerprint) continue;
    if (!tag) tag = tag_of(mask.key, std::span<const std::uint8_t>(window, length));
    if (constant_time_equal(*tag, candidate->tag)) return candidate;
  }
  return nullptr;
}

constexpr bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::uint64_t vault_fingerprint(std::uint64_t base, std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0;
  for (const std::uint8_t b : bytes) h = mod_p(static_cast<UInt128>(h) * base + b);
  return h;
}

std::optional<VaultMask> vault_mask_new(platform::Random& random) {
  auto key = os_random_bytes(random, 32);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 8> r{};
  if (!os_random(random, r)) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | r[i];
  VaultMask mask;
  mask.key = std::move(*key);
  mask.base = 256 + value % (kP - 512);  // 2^61 − 513
  return mask;
}

void vault_mask_push(VaultMask& mask, std::string_view name, std::span<const std::uint8_t> bytes, std::uint8_t kind) {
  std::optional<std::uint64_t> head;
  if (bytes.size() >= kMaskHeadLength) head = vault_fingerprint(mask.base, bytes.first(kMaskHeadLength));
  mask.entries.push_back(VaultMaskEntry{std::string(name), tag_of(mask.key, bytes), bytes.size(),
                                        vault_fingerprint(mask.base, bytes), kind, head});
}

void vault_mask_add(VaultMask& mask, std::string_view name, std::string_view value) {
  if (code_points(value) < 3) return;
  vault_mask_push(mask, name, as_bytes(value), 0);
  SecretBytes alnum;
  alnum.reserve(value.size());
  for (const char c : value) {
    if (is_alnum(static_cast<unsigned char>(c))) alnum.push_back(static_cast<std::uint8_t>(c));
  }
  if (alnum.size() >= 6) vault_mask_push(mask, name, alnum, 1);
}

AlnumProjection alnum_projection(std::string_view text) {
  AlnumProjection projection;
  projection.bytes.reserve(text.size());
  projection.offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_alnum(static_cast<unsigned char>(text[i]))) {
      projection.bytes.push_back(text[i]);
      projection.offsets.push_back(i);
    }
  }
  return projection;
}

namespace {

// One distinct length: its candidates in list order, their fingerprints,
// a filter on the fingerprints' low bits and base^length.
struct Lane {
  std::size_t length = 0;
  std::vector<const VaultMaskEntry*> candidates;
  std::vector<std::uint64_t> fingerprints;
  // Entries (f − k) mod 4096 for k = 0 … 3 set for each candidate
  // fingerprint f: the pass tests a value F + kP, whose low bits are those
  // of F − k (P = 2^61 − 1). A window that matches no candidate is ruled
  // out by one test but about once in 200 (five candidates).
  std::array<std::uint8_t, 4096> filter{};
  std::uint64_t power = 0;  // base^length mod P
  // Window starts whose fingerprint agrees with a candidate's, until there
  // are too many to keep (then the length is scanned on its own).
  std::vector<std::size_t> agree;
  bool dense = false;
  // Whether the pass computes this length's fingerprint at every window:
  // only for a candidate without a head (shorter than the head, or made
  // by hand). The others are found through the heads.
  bool scanned = false;
};

// The heads of the candidates that have one: where the fingerprint of the
// first `kMaskHeadLength` bytes of a window agrees with a head, the
// candidate's own length is tested at that window. The filter is a set of
// bits on the low 16 bits of a partly reduced value, as the lanes' is.
struct Head {
  std::uint64_t head = 0;
  std::uint64_t fingerprint = 0;
  std::size_t lane = 0;  // of the candidate's length
};
struct Heads {
  std::vector<Head> by_head;  // sorted by head
  std::vector<std::uint64_t> filter = std::vector<std::uint64_t>(1024);  // 2^16 bits
  std::uint64_t power = 0;  // base^kMaskHeadLength mod P
};

constexpr std::size_t kAgreeKept = 4096;
// Windows of one block: the block's prefix fingerprints stay in the first
// level of cache while every length runs over them.
constexpr std::size_t kBlock = 2048;

inline std::uint64_t canonical_of(std::uint64_t h) { return h >= kP ? h - kP : h; }

// x mod P, for x below 2^122, in [0, P] (P itself standing for 0).
inline std::uint64_t fold_p(UInt128 x) {
  const std::uint64_t m = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
  return (m & kP) + (m >> 61);
}

inline bool agrees(const Lane& lane, std::uint64_t canonical) {
  if (lane.filter[canonical & 4095] == 0) return false;  // k = 0
  bool any = false;
  for (const std::uint64_t f : lane.fingerprints) any |= f == canonical;
  return any;
}

// h with the byte `out` dropped and `in` appended; `drop[c]` is
// c · base^(L−1) mod P.
inline std::uint64_t roll(const std::array<std::uint64_t, 256>& drop, std::uint64_t h, std::uint64_t base,
                          std::uint8_t out, std::uint8_t in) {
  const std::uint64_t dropped = h + kP - drop[out];
  const UInt128 x = static_cast<UInt128>(dropped) * base + in;
  const std::uint64_t folded = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
  return (folded & kP) + (folded >> 61);
}

// The earlier (longer) matches, by start; they never overlap, so a window
// overlaps one exactly when the first match not yet behind it starts before
// the window ends.
class Cover {
 public:
  explicit Cover(const std::vector<MaskMatch>& matches) {
    spans_.reserve(matches.size());
    for (const auto& m : matches) spans_.emplace_back(m.start, m.end);
    std::sort(spans_.begin(), spans_.end());
  }
  // Windows are asked about in increasing order of start.
  bool overlaps(std::size_t start, std::size_t end) {
    while (next_ < spans_.size() && spans_[next_].second <= start) ++next_;
    return next_ < spans_.size() && spans_[next_].first < end;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::size_t next_ = 0;
};

// The scan of one length on its own: every window not overlapping an
// earlier match is tested; a confirmed match makes the scan jump past it.
void scan_length(const VaultMask& mask, Lane& lane, const std::uint8_t* t, std::size_t n, std::vector<MaskMatch>& matches) {
  const std::size_t L = lane.length;
  Cover cover(matches);
  // c · base^(L−1) mod P for every byte c: dropping the oldest byte is a
  // look-up.
  std::array<std::uint64_t, 256> drop{};
  const std::uint64_t top = pow_p(mask.base, L - 1);
  std::uint64_t value = 0;
  for (auto& d : drop) {
    d = value;
    value += top;
    if (value >= kP) value -= kP;
  }
  std::uint64_t h = vault_fingerprint(mask.base, std::span<const std::uint8_t>(t, L));
  std::size_t s = 0;
  while (s + L <= n) {
    if (!cover.overlaps(s, s + L)) {
      const std::uint64_t canonical = canonical_of(h);
      if (agrees(lane, canonical)) {
        if (const VaultMaskEntry* confirmed = confirm_window(mask, lane.candidates, canonical, t + s, L)) {
          matches.push_back(MaskMatch{s, s + L, confirmed->name});
          s += L;
          if (s + L <= n) h = vault_fingerprint(mask.base, std::span<const std::uint8_t>(t + s, L));
          continue;
        }
      }
    }
    if (s + L < n) h = roll(drop, h, mask.base, t[s], t[s + L]);
    ++s;
  }
}

void note_agreement(Lane& lane, std::size_t s) {
  if (lane.dense) return;
  if (lane.agree.size() < kAgreeKept) {
    lane.agree.push_back(s);
  } else {
    lane.dense = true;
    lane.agree.clear();
    lane.agree.shrink_to_fit();
  }
}

// The windows [first, first + count) of one length against the block's
// prefix fingerprints, `prefix[i]` being H(first + i) in [0, P] (P standing
// for 0): the fingerprint of the window at s is
// F = H(s + L) − H(s) · base^L mod P. The product x is reduced only as far
// as x ≡ (x mod 2^61) + ⌊x / 2^61⌋, both at most P, so
// g = H(s + L) + 2P − those two is F + kP with k in 0 … 3, whose low 12
// bits are those of F − k. The filter is tested on g; the few windows that
// pass are noted in `passed` (no call in the loop, so its values stay in
// registers) and reduced exactly afterwards.
void run_lane(Lane& lane, const std::uint64_t* prefix, std::size_t first, std::size_t count,
              std::array<std::uint32_t, kBlock>& passed) {
  const std::size_t L = lane.length;
  const std::uint64_t power = lane.power;
  const std::uint64_t* ahead = prefix + L;
  const std::uint8_t* filter = lane.filter.data();
  std::size_t n_passed = 0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < count; ++i) {
    const UInt128 x = static_cast<UInt128>(prefix[i]) * power;  // at most P^2 < 2^122
    const std::uint64_t low = static_cast<std::uint64_t>(x) & kP;
    const std::uint64_t high = static_cast<std::uint64_t>(x >> 61);
    const std::uint64_t g = ahead[i] + 2 * kP - low - high;  // [0, 3P]
    if (filter[g & 4095] != 0) [[unlikely]] passed[n_passed++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t k = 0; k < n_passed; ++k) {
    const std::size_t i = passed[k];
    const UInt128 x = static_cast<UInt128>(prefix[i]) * power;
    std::uint64_t f = ahead[i] + 2 * kP - (static_cast<std::uint64_t>(x) & kP) - static_cast<std::uint64_t>(x >> 61);
    while (f >= kP) f -= kP;
    if (agrees(lane, f)) note_agreement(lane, first + i);
  }
}

// The windows [first, first + count) tested against the heads, as
// `run_lane` tests one length; each window whose head agrees is tested at
// the candidate's length and, when that fingerprint agrees too, noted in
// its lane. `prefix` reaches far enough for the longest lane.
void run_heads(Heads& heads, std::vector<Lane>& lanes, const std::uint64_t* prefix, std::size_t first,
               std::size_t count, std::size_t n, std::array<std::uint32_t, kBlock>& passed) {
  constexpr std::size_t L = kMaskHeadLength;
  const std::uint64_t power = heads.power;
  const std::uint64_t* ahead = prefix + L;
  const std::uint64_t* filter = heads.filter.data();
  std::size_t n_passed = 0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < count; ++i) {
    const UInt128 x = static_cast<UInt128>(prefix[i]) * power;  // at most P^2 < 2^122
    const std::uint64_t low = static_cast<std::uint64_t>(x) & kP;
    const std::uint64_t high = static_cast<std::uint64_t>(x >> 61);
    const std::uint64_t g = (ahead[i] + 2 * kP - low - high) & 0xFFFF;  // [0, 3P] before the mask
    if (((filter[g >> 6] >> (g & 63)) & 1) != 0) [[unlikely]] passed[n_passed++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t k = 0; k < n_passed; ++k) {
    const std::size_t i = passed[k];
    const UInt128 x = static_cast<UInt128>(prefix[i]) * power;
    std::uint64_t f = ahead[i] + 2 * kP - (static_cast<std::uint64_t>(x) & kP) - static_cast<std::uint64_t>(x >> 61);
    while (f >= kP) f -= kP;
    auto at = std::lower_bound(heads.by_head.begin(), heads.by_head.end(), f,
                               [](const Head& h, std::uint64_t v) { return h.head < v; });
    for (; at != heads.by_head.end() && at->head == f; ++at) {
      Lane& lane = lanes[at->lane];
      // The block's prefix values reach the longest length; the text may
      // end before this one.
      const std::size_t s = first + i;
      if (s + lane.length > n) continue;
      const UInt128 y = static_cast<UInt128>(prefix[i]) * lane.power;
      std::uint64_t g = prefix[i + lane.length] + 2 * kP - (static_cast<std::uint64_t>(y) & kP) -
                        static_cast<std::uint64_t>(y >> 61);
      while (g >= kP) g -= kP;
      if (g == at->fingerprint) note_agreement(lane, s);
    }
  }
}

}  // namespace

std::vector<MaskMatch> vault_mask_find(const VaultMask& mask, const std::vector<const VaultMaskEntry*>& entries,
                                       std::string_view text) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();

  std::vector<std::uint64_t> lengths;
  for (const auto* entry : entries) {
    if (entry->length != 0 && entry->length <= n) lengths.push_back(entry->length);
  }
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  if (lengths.empty()) return {};

  const std::uint64_t base = mask.base;
  std::vector<Lane> lanes(lengths.size());
  Heads heads;
  heads.power = pow_p(base, kMaskHeadLength);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane& lane = lanes[i];
    lane.length = static_cast<std::size_t>(lengths[i]);
    for (const auto* entry : entries) {
      if (entry->length == lengths[i]) {
        lane.candidates.push_back(entry);
        lane.fingerprints.push_back(entry->fingerprint);
        for (std::uint64_t k = 0; k < 4; ++k) {
          lane.filter[(entry->fingerprint - k) & 4095] = 1;
        }
        if (entry->head && entry->length >= kMaskHeadLength && *entry->head < kP) {
          heads.by_head.push_back(Head{*entry->head, entry->fingerprint, i});
          for (std::uint64_t k = 0; k < 4; ++k) {
            const std::uint64_t bit = (*entry->head - k) & 0xFFFF;
            heads.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
          }
        } else {
          lane.scanned = true;
        }
      }
    }
    lane.power = pow_p(base, lane.length);
  }
  std::sort(heads.by_head.begin(), heads.by_head.end(), [](const Head& a, const Head& b) { return a.head < b.head; });

  // One pass over the text notes, for every length, the windows whose
  // fingerprint agrees with a candidate's. The fingerprints come from the
  // prefix fingerprints H(i) of the first i bytes (one chain of products
  // over the text), one product per window and length, with no chain
  // between windows. Which of the agreements are matches is decided
  // afterwards, longest length first, exactly as a scan of each length on
  // its own would.
  const std::size_t longest = lanes.front().length;
  std::vector<std::uint64_t> prefix(kBlock + longest + 1);
  std::array<std::uint32_t, kBlock> passed;
  std::size_t held = 0;  // prefix[0 .. held) hold H(first .. first + held)
  std::uint64_t h = 0;   // H(first + held − 1) once held > 0
  for (std::size_t first = 0; first + lanes.back().length <= n; first += kBlock) {
    // H(first .. first + kBlock + longest), as far as the text goes.
    const std::size_t want = std::min(kBlock + longest + 1, n - first + 1);
    if (held == 0) {
      prefix[0] = 0;
      held = 1;
    }
    // In [0, P]: the lanes take P for 0.
    for (std::size_t i = held; i < want; ++i) {
      h = fold_p(static_cast<UInt128>(h) * base + t[first + i - 1]);
      prefix[i] = h;
    }
    held = want;
    for (Lane& lane : lanes) {
      if (!lane.scanned) continue;
      const std::size_t windows = n - lane.length + 1;  // starts 0 .. n − L
      if (first >= windows) continue;
      run_lane(lane, prefix.data(), first, std::min(kBlock, windows - first), passed);
    }
    if (!heads.by_head.empty()) {
      // Starts whose head fits the text; each candidate's own length is
      // tested where its head agrees.
      const std::size_t windows = n >= kMaskHeadLength ? n - kMaskHeadLength + 1 : 0;
      if (first < windows) run_heads(heads, lanes, prefix.data(), first, std::min(kBlock, windows - first), n, passed);
    }
    // The next block starts kBlock further on: keep what overlaps it.
    if (held > kBlock) {
      std::copy(prefix.begin() + kBlock, prefix.begin() + held, prefix.begin());
      held -= kBlock;
    } else {
      held = 0;
      h = 0;
    }
  }

  std::vector<MaskMatch> matches;
  for (Lane& lane : lanes) {
    // A start noted by the heads and by the lane's own scan is taken once,
    // in order.
    std::sort(lane.agree.begin(), lane.agree.end());
    lane.agree.erase(std::unique(lane.agree.begin(), lane.agree.end()), lane.agree.end());
    if (lane.dense) {
      scan_length(mask, lane, t, n, matches);
      continue;
    }
    Cover cover(matches);
    const std::size_t L = lane.length;
    std::size_t resume = 0;  // the scan jumps past each match
    for (const std::size_t s : lane.agree) {
      if (s < resume || cover.overlaps(s, s + L)) continue;
      const std::uint64_t canonical = vault_fingerprint(base, std::span<const std::uint8_t>(t + s, L));
      if (const VaultMaskEntry* confirmed = confirm_window(mask, lane.candidates, canonical, t + s, L)) {
        matches.push_back(MaskMatch{s, s + L, confirmed->name});
        resume = s + L;
      }
    }
  }
  std::sort(matches.begin(), matches.end(), [](const MaskMatch& a, const MaskMatch& b) { return a.start < b.start; });
  return matches;
}

std::string vault_mask_splice(std::string_view text, const std::vector<MaskMatch>& matches) {
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for (const auto& m : matches) {
    out.append(text.substr(last, m.start - last));
    out += "{{";
    out += m.name;
    out += "}}";
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

namespace {

constexpr std::array<std::uint8_t, 256> kAlnumTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_alnum(static_cast<unsigned char>(c)) ? 1 : 0;
  return table;
}();

// The letters and digits of `text`, written without a branch per byte.
std::string alnum_bytes(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t kept = 0;
  for (const char c : text) {
    out[kept] = c;
    kept += kAlnumTable[static_cast<unsigned char>(c)];
  }
  out.resize(kept);
  return out;
}

// Matches found in the letters-and-digits form, moved to `text`: a match
// runs from the offset of its first kept byte to just past its last. The
// offsets come from one walk over the text as far as the last match, not
// from a table of every kept byte's offset.
void to_text_offsets(std::string_view text, std::vector<MaskMatch>& matches) {
  if (matches.empty()) return;
  // Kept-byte indices wanted, in increasing order (the matches are sorted
  // and never overlap): the first and the last byte of each.
  std::vector<std::size_t> wanted;
  wanted.reserve(2 * matches.size());
  for (const auto& m : matches) {
    wanted.push_back(m.start);
    wanted.push_back(m.end - 1);
  }
  std::vector<std::size_t> found(wanted.size());
  std::size_t next = 0, kept = 0;
  for (std::size_t i = 0; i < text.size() && next < wanted.size(); ++i) {
    const std::uint8_t is_kept = kAlnumTable[static_cast<unsigned char>(text[i])];
    // A match of one byte wants the same index twice.
    while (is_kept != 0 && next < wanted.size() && wanted[next] == kept) found[next++] = i;
    kept += is_kept;
  }
  for (std::size_t k = 0; k < matches.size(); ++k) {
    matches[k].start = found[2 * k];
    matches[k].end = found[2 * k + 1] + 1;
  }
}

}  // namespace

std::string vault_mask_text(const VaultMask& mask, std::string_view text) {
  if (mask.entries.empty()) return std::string(text);
  std::vector<const VaultMaskEntry*> verbatim, alnum;
  for (const auto& entry : mask.entries) (entry.kind == 0 ? verbatim : alnum).push_back(&entry);
  std::string first = verbatim.empty() ? std::string(text) : vault_mask_splice(text, vault_mask_find(mask, verbatim, text));
  if (alnum.empty()) return first;
  auto matches = vault_mask_find(mask, alnum, alnum_bytes(first));
  to_text_offsets(first, matches);
  return vault_mask_splice(first, matches);
}

}  // namespace zor::infra::vault_crypto
