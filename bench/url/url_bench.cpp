// The URL module on the inputs an agent controls (browser_navigate): an
// ordinary URL, an international one, and hostile texts of growing length,
// to show that the time grows no faster than the length and that the
// bounds (kMaxUrlBytes, kMaxDomainBytes) cap what reaches ICU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "lib/url/host.h"
#include "lib/url/url.h"

namespace {

namespace url = zor::url;

void parse(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto parsed = url::parse_url(input);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_OrdinaryUrl(benchmark::State& state) {
  parse(state, "https://user@www.example.com:8443/a/b?q=1#f");
}
BENCHMARK(BM_OrdinaryUrl);

void BM_InternationalUrl(benchmark::State& state) {
  parse(state, "https://b\xc3\xbc" "cher.\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/x");
}
BENCHMARK(BM_InternationalUrl);

// Repeats `piece` after `prefix` up to `length` bytes.
std::string filled(std::string prefix, std::string_view piece, std::size_t length) {
  while (prefix.size() + piece.size() <= length) {
    prefix += piece;
  }
  return prefix;
}

// Hostile texts, by the part of the parser they load; the argument is the
// length in bytes (at most kMaxUrlBytes, beyond which parsing stops at once).
void BM_LongPath(benchmark::State& state) {
  parse(state, filled("http://example.com/", "a/", static_cast<std::size_t>(state.range(0))));
}
void BM_TabsEverywhere(benchmark::State& state) {
  parse(state, filled("http://example.com/", "\t\n", static_cast<std::size_t>(state.range(0))));
}
void BM_ManyAtSigns(benchmark::State& state) {
  parse(state, filled("http://", "@", static_cast<std::size_t>(state.range(0)) - 1) + "x");
}
void BM_PortZeros(benchmark::State& state) {
  parse(state, filled("http://x:", "0", static_cast<std::size_t>(state.range(0))));
}
void BM_LongAsciiHost(benchmark::State& state) {
  parse(state, filled("http://", "a.", static_cast<std::size_t>(state.range(0))));
}
void BM_PercentEncodedHost(benchmark::State& state) {
  parse(state, filled("http://", "%C3%BC.", static_cast<std::size_t>(state.range(0))));
}
void BM_NonAsciiLabels(benchmark::State& state) {
  parse(state, filled("http://", "\xc3\xbc.", static_cast<std::size_t>(state.range(0))));
}
void BM_OpaqueHost(benchmark::State& state) {
  parse(state, filled("foo://", "\xc3\xbc", static_cast<std::size_t>(state.range(0))));
}
void BM_Ipv6Brackets(benchmark::State& state) {
  parse(state, filled("http://[", "1:", static_cast<std::size_t>(state.range(0)) - 1) + "]");
}
BENCHMARK(BM_LongPath)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_TabsEverywhere)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_ManyAtSigns)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_PortZeros)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_LongAsciiHost)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_PercentEncodedHost)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_NonAsciiLabels)->Arg(1 << 10)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_OpaqueHost)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_Ipv6Brackets)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10);

// The costliest domain ICU is handed: one label of 1000 distinct CJK code
// points (3000 bytes; Punycode encoding is quadratic in a label's distinct
// code points, and ICU refuses longer labels), then the same label repeated
// up to the domain bound.
void BM_WorstIdnaLabel(benchmark::State& state) {
  std::string label;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1000; ++c) {
    zor::append_utf8(label, c);
  }
  const std::string host = state.range(0) == 1 ? label : label + "." + label.substr(0, url::kMaxDomainBytes - 3001);
  parse(state, "http://" + host + "/");
}
BENCHMARK(BM_WorstIdnaLabel)->Arg(1)->Arg(2);

}  // namespace
