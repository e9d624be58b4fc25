// Opening WSU documents in process, as the programs open them: the file read from disk (the
// system's cache, after the first round) and parsed into an emptied document. Beside it, the
// reading of the file alone. bench/open_large.sh makes the documents and sets the figures
// beside `cat FILE > /dev/null`.
//   bench_open [benchmark options] FILE.wsu ...
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/allocator.h"
#include "core/user_interface.h"
#include "document/site_document.h"
#include "wsu/document_files.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

SilentUserInterface& Ui() {
  static SilentUserInterface ui;
  return ui;
}

void Open(benchmark::State& state, const std::string& path) {
  int articles = 0;
  for (auto _ : state) {
    SiteDocument doc(Ui());
    doc.ClearAll(Sender::OpenCommand);
    benchmark::DoNotOptimize(ParseUnscrambled(doc, ReadUnscrambledFile(path)));
    articles = doc.ArticleCount();
  }
  const auto size = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["articles"] = articles;
  state.counters["per_article"] = benchmark::Counter(
      articles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Read(benchmark::State& state, const std::string& path) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFile(path));
  const auto size = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  corvane::TuneAllocator();  // as the programs do, first thing
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string name = std::filesystem::path(path).filename().string();
    benchmark::RegisterBenchmark(("open/" + name).c_str(), corvane::Open, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read/" + name).c_str(), corvane::Read, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
