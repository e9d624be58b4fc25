// SHA-256 of 64 MB in memory, with the processor's SHA instructions (where it has them) and
// with the portable code: the rate of each. bench/dump_vs_sha256sum.sh sets it beside
// sha256sum of a file of the same size.
#include <benchmark/benchmark.h>

#include "core/sha256.h"

namespace {

const corvane::Bytes& Data() {
  static const corvane::Bytes data = [] {
    corvane::Bytes d(64u << 20, '\0');
    std::uint32_t seed = 1;
    for (char& c : d) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    return d;
  }();
  return data;
}

// range(0): 1 for the portable code, 0 for the fastest way the processor offers.
void BM_Sha256(benchmark::State& state) {
  const bool portable = state.range(0) != 0;
  if (!portable && !corvane::sha256_internal::ProcessorHasShaInstructions()) {
    state.SkipWithError("this processor has no SHA instructions");
    return;
  }
  corvane::sha256_internal::UsePortableCode(portable);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::Sha256Of(Data()));
  corvane::sha256_internal::UsePortableCode(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Data().size()));
}
BENCHMARK(BM_Sha256)->ArgName("portable")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
