// Masking a 1 MiB text with 50 held values of 10 distinct lengths (five
// values a length, 8 to 44 bytes), the text holding each value once,
// against a naive loop that searches every value with std::string::find
// and replaces it. Also the mask over 256 KiB to 4 MiB, to show it linear
// in the text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "infra/vault-crypto/mask.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::infra::vault_crypto;

struct Sample {
  std::vector<std::pair<std::string, std::string>> held;  // name, value
  std::string text;
};

Sample sample(std::size_t size) {
  std::mt19937_64 rng(42);
  Sample s;
  for (int length = 0; length < 10; ++length) {
    for (int k = 0; k < 5; ++k) {
      std::string value;
      for (int i = 0; i < 8 + 4 * length; ++i) value += static_cast<char>('a' + rng() % 26);
      s.held.emplace_back("value_" + std::to_string(length) + "_" + std::to_string(k), value);
    }
  }
  const std::string words = "the quick brown fox jumps over the lazy dog 0123 4567, ";
  while (s.text.size() < size) s.text += words;
  s.text.resize(size);
  for (std::size_t i = 0; i < s.held.size(); ++i) {
    const std::size_t at = (i + 1) * (size / (s.held.size() + 2));
    s.text.replace(at, s.held[i].second.size(), s.held[i].second);
  }
  return s;
}

void BM_MaskText(benchmark::State& state) {
  const Sample s = sample(static_cast<std::size_t>(state.range(0)));
  zor::platform::sim::SimDesktop desktop;
  auto mask = *vault_mask_new(desktop.random());
  for (const auto& [name, value] : s.held) vault_mask_add(mask, name, value);
  for (auto _ : state) {
    auto out = vault_mask_text(mask, s.text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MaskText)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_NaiveFindReplace(benchmark::State& state) {
  const Sample s = sample(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = s.text;
    for (const auto& [name, value] : s.held) {
      const std::string placeholder = "{{" + name + "}}";
      for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + placeholder.size())) {
        out.replace(at, value.size(), placeholder);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NaiveFindReplace)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
