// The body converter on bodies of 4 KB to 8 MB: the time must grow linearly with the size.
// `bench_rtf --write-bodies DIR` writes the same bodies as files for bench/rtf_vs_unrtf.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "html/rtf_to_html.h"
#include "rtf_bodies.h"

namespace {

using corvane::bench::RichEditBody;

// The sizes of the files to write. The Arg list of the benchmark repeats them, so a change here
// belongs there too, or the files and the timed bodies differ.
const std::pair<const char*, std::size_t> kSizes[] = {
    {"4KB", 4u << 10}, {"64KB", 64u << 10}, {"1MB", 1u << 20}, {"8MB", 8u << 20}};

void BM_RtfToHtml(benchmark::State& state) {
  // Made before the timed loop, so generating the body does not count.
  const std::string body = RichEditBody(static_cast<std::size_t>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    // A new table each round, so no conversion starts with styles left by the one before.
    corvane::TColorStyleArr styles;
    const corvane::Bytes html = corvane::RtfToHtml(body, "target=\"_blank\"", styles, false);
    out = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  // Uses the body's real length: the generator finishes its last sentence, so a body can run a
  // little over the size asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["html_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_RtfToHtml)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, to state how the time grows.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<long, double> seconds;  // body size → seconds per conversion
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregates such as a mean carry the same size in their name and would overwrite the
      // measured run; zero iterations would spoil the division below.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      // "BM_RtfToHtml/1048576" gives 1048576. The size must stay the last part of the name, since
      // stol throws on text without a leading number.
      const long size = std::stol(name.substr(name.rfind('/') + 1));
      seconds[size] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

int WriteBodies(const char* dir) {
  for (const auto& [name, size] : kSizes) {
    const std::string path = std::string(dir) + "/body-" + name + ".rtf";
    std::ofstream out(path, std::ios::binary);
    const std::string body = RichEditBody(size);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-bodies") == 0) return WriteBodies(argv[2]);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys are the byte counts given to Arg; a benchmark filter can leave either out, and then
  // no ratio is printed.
  const auto one = reporter.seconds.find(1 << 20), eight = reporter.seconds.find(8 << 20);
  if (one != reporter.seconds.end() && eight != reporter.seconds.end())
    std::printf("time 8 MB / time 1 MB = %.2f (linear growth: 8)\n", eight->second / one->second);
  benchmark::Shutdown();
  return 0;
}
