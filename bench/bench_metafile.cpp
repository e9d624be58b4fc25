// The cost of drawing a metafile in the helper process (started for each metafile) beside
// drawing it with the module opened in this process, for the test data's EMF and WMF: the
// difference is what the helper's limits cost each good metafile.
#include <benchmark/benchmark.h>

#include <string>

#include "articles/picture.h"
#include "articles/picture_internal.h"

namespace {

const char* const kFiles[] = {"emf_rects.emf", "wmf_placeable.wmf"};

void Draw(benchmark::State& state, bool inProcess) {
  const std::string file = kFiles[state.range(0)];
  const std::string path = std::string(CORVANE_SOURCE_DIR "/tests/articles/data/") + file;
  corvane::picture_detail::DrawMetafilesInProcess(inProcess);
  for (auto _ : state) {
    const corvane::LoadedPicture picture = corvane::LoadPictureFile(path);
    benchmark::DoNotOptimize(picture.image.rgb.data());
  }
  state.SetLabel(file);
}

void BM_MetafileInHelper(benchmark::State& state) {
  Draw(state, false);
}
void BM_MetafileInProcess(benchmark::State& state) {
  Draw(state, true);
}
BENCHMARK(BM_MetafileInHelper)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetafileInProcess)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
