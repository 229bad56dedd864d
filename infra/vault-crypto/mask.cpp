#include "infra/vault-crypto/mask.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <optional>

#include "infra/vault-crypto/os_random.h"

namespace zor::infra::vault_crypto {
namespace {

constexpr std::uint64_t kP = kFingerprintModulus;

std::uint64_t mod_p(unsigned __int128 x) {
  // 2^61 ≡ 1 (mod P): fold the high bits down twice.
  std::uint64_t r = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
  r = (r & kP) + (r >> 61);
  return r >= kP ? r - kP : r;
}

std::uint64_t mul_p(std::uint64_t a, std::uint64_t b) { return mod_p(static_cast<unsigned __int128>(a) * b); }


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

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::uint64_t vault_fingerprint(std::uint64_t base, std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0;
  for (const std::uint8_t b : bytes) h = mod_p(static_cast<unsigned __int128>(h) * base + b);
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
  mask.entries.push_back(VaultMaskEntry{std::string(name), tag_of(mask.key, bytes), bytes.size(),
                                        vault_fingerprint(mask.base, bytes), kind});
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
// the drop table and the rolling fingerprint.
struct Lane {
  std::size_t length = 0;
  std::vector<const VaultMaskEntry*> candidates;
  std::vector<std::uint64_t> fingerprints;
  // Bit (f mod 64) set for each candidate fingerprint f: most windows are
  // ruled out by one test.
  std::uint64_t filter = 0;
  std::array<std::uint64_t, 256> drop{};
  std::uint64_t h = 0;  // below 2P
  // Window starts whose fingerprint agrees with a candidate's, until there
  // are too many to keep (then the length is scanned on its own).
  std::vector<std::size_t> agree;
  bool dense = false;
};

constexpr std::size_t kAgreeKept = 4096;

inline std::uint64_t canonical_of(std::uint64_t h) { return h >= kP ? h - kP : h; }

inline bool agrees(const Lane& lane, std::uint64_t canonical) {
  if (((lane.filter >> (canonical & 63)) & 1) == 0) return false;
  bool any = false;
  for (const std::uint64_t f : lane.fingerprints) any |= f == canonical;
  return any;
}

// h with the byte `out` dropped and `in` appended.
inline std::uint64_t roll(const Lane& lane, std::uint64_t base, std::uint8_t out, std::uint8_t in) {
  const std::uint64_t dropped = lane.h + kP - lane.drop[out];
  const unsigned __int128 x = static_cast<unsigned __int128>(dropped) * base + in;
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
  lane.h = vault_fingerprint(mask.base, std::span<const std::uint8_t>(t, L));
  std::size_t s = 0;
  while (s + L <= n) {
    if (!cover.overlaps(s, s + L)) {
      const std::uint64_t canonical = canonical_of(lane.h);
      if (agrees(lane, canonical)) {
        if (const VaultMaskEntry* confirmed = confirm_window(mask, lane.candidates, canonical, t + s, L)) {
          matches.push_back(MaskMatch{s, s + L, confirmed->name});
          s += L;
          if (s + L <= n) lane.h = vault_fingerprint(mask.base, std::span<const std::uint8_t>(t + s, L));
          continue;
        }
      }
    }
    if (s + L < n) lane.h = roll(lane, mask.base, t[s], t[s + L]);
    ++s;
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

  std::vector<Lane> lanes(lengths.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane& lane = lanes[i];
    lane.length = static_cast<std::size_t>(lengths[i]);
    for (const auto* entry : entries) {
      if (entry->length == lengths[i]) {
        lane.candidates.push_back(entry);
        lane.fingerprints.push_back(entry->fingerprint);
        lane.filter |= std::uint64_t{1} << (entry->fingerprint & 63);
      }
    }
    // c · base^(L−1) mod P for every byte c: dropping the oldest byte is a
    // look-up.
    const std::uint64_t top = pow_p(mask.base, lane.length - 1);
    std::uint64_t value = 0;
    for (auto& d : lane.drop) {
      d = value;
      value += top;
      if (value >= kP) value -= kP;
    }
    lane.h = vault_fingerprint(mask.base, std::span<const std::uint8_t>(t, lane.length));
  }

  // One pass over the text rolls every length's fingerprint side by side
  // (independent chains the processor overlaps) and notes where one agrees
  // with a candidate. Which of those are matches is decided afterwards,
  // longest length first, exactly as a scan of each length on its own would.
  const std::uint64_t base = mask.base;
  auto note = [](Lane& lane, std::size_t s) {
    if (lane.dense) return;
    if (lane.agree.size() < kAgreeKept) {
      lane.agree.push_back(s);
    } else {
      lane.dense = true;
      lane.agree.clear();
      lane.agree.shrink_to_fit();
    }
  };
  // The lanes' state side by side, so the pass keeps it in cache. Dropping
  // the oldest byte c adds c · (P − base^L), which the product with the
  // base already carries: h' = h·base + in + out·(P − base^L), below 2^124
  // for h below 2P.
  const std::size_t k = lanes.size();
  std::vector<std::uint64_t> hs(k), negated(k), filters(k);
  std::vector<std::size_t> lens(k);
  for (std::size_t i = 0; i < k; ++i) {
    hs[i] = lanes[i].h;
    negated[i] = kP - pow_p(base, lanes[i].length);
    filters[i] = lanes[i].filter;
    lens[i] = lanes[i].length;
  }
  auto step = [&](std::size_t i, std::size_t s, bool roll_on) {
    const std::uint64_t h = hs[i];
    const std::uint64_t canonical = canonical_of(h);
    if (((filters[i] >> (canonical & 63)) & 1) != 0 && agrees(lanes[i], canonical)) note(lanes[i], s);
    if (!roll_on) return;
    const unsigned __int128 x = static_cast<unsigned __int128>(h) * base + t[s + lens[i]] +
                                static_cast<unsigned __int128>(t[s]) * negated[i];
    const std::uint64_t folded = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
    hs[i] = (folded & kP) + (folded >> 61);
  };
  // While every length has a next byte, no bounds are tested; then the tail.
  const std::size_t longest = lanes.empty() ? n : lanes.front().length;
  std::size_t s = 0;
  for (; s + longest < n; ++s) {
    for (std::size_t i = 0; i < k; ++i) step(i, s, true);
  }
  for (; s < n; ++s) {
    for (std::size_t i = 0; i < k; ++i) {
      if (s + lens[i] <= n) step(i, s, s + lens[i] < n);
    }
  }

  std::vector<MaskMatch> matches;
  for (Lane& lane : lanes) {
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

std::string vault_mask_text(const VaultMask& mask, std::string_view text) {
  if (mask.entries.empty()) return std::string(text);
  std::vector<const VaultMaskEntry*> verbatim, alnum;
  for (const auto& entry : mask.entries) (entry.kind == 0 ? verbatim : alnum).push_back(&entry);
  std::string first = verbatim.empty() ? std::string(text) : vault_mask_splice(text, vault_mask_find(mask, verbatim, text));
  if (alnum.empty()) return first;
  const auto projection = alnum_projection(first);
  auto matches = vault_mask_find(mask, alnum, projection.bytes);
  for (auto& m : matches) {
    m.start = projection.offsets[m.start];
    m.end = projection.offsets[m.end - 1] + 1;
  }
  return vault_mask_splice(first, matches);
}

}  // namespace zor::infra::vault_crypto
