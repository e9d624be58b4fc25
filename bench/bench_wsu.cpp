// MakeFile and ParseFile of documents with 20, 200 and 2000 articles, each with a picture
// stored as a JPEG of about 200 KB. Side by side, the JPEG work alone as the reference: a
// save re-encodes every picture at quality 100, an open decodes it and encodes the upload
// copy. Time per article is reported as a counter, and the fit over N shows the growth.
// The allocator is set as the programs set it; --default-allocator keeps glibc's defaults.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "articles/picture.h"
#include "core/allocator.h"
#include "core/user_interface.h"
#include "document/site_document.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

constexpr std::size_t kTargetBytes = 200 * 1024;

SilentUserInterface& Ui() {
  static SilentUserInterface ui;
  return ui;
}

// A textured picture (a gradient with noise, as a photograph has) whose quality-100 JPEG,
// the form every save stores, is close to 200 KB.
const LoadedPicture& Picture() {
  static const LoadedPicture picture = [] {
    auto make = [](int width, int height) {
      Image image{width, height, {}};
      std::uint32_t seed = 1;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 26) - 32;
            const int base = (c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : 128);
            image.rgb.push_back(static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255)));
          }
      return image;
    };
    int width = 400, height = 300;
    Image image = make(width, height);
    const double ratio = double(kTargetBytes) / double(EncodeJpeg(image, 100).size());
    height = std::max(16, static_cast<int>(height * ratio));
    image = make(width, height);
    return LoadedPicture{PictureKind::Jpeg, EncodeJpeg(image, 100), std::move(image)};
  }();
  return picture;
}

std::unique_ptr<SiteDocument> Document(int articles) {
  auto doc = std::make_unique<SiteDocument>(Ui());
  doc->SetFlag(Field::BitCheckBox, true);
  doc->SetInt(Field::MaxWidth, 0);
  doc->SetInt(Field::MaxHeight, 0);
  for (int i = 0; i < articles; ++i) {
    NewsArticle& a = doc->AddArticle();
    a.SetHeading("Article " + std::to_string(i));
    a.SetBody("{\\rtf1\\ansi\\deff0 Some news of the day, with a few words.}\r\n\\par }\r\n");
    a.AttachLoadedPicture(Picture());
  }
  return doc;
}

// The file of a document with N articles, made once per N.
const Bytes& File(int articles) {
  static std::map<int, Bytes> files;
  auto it = files.find(articles);
  if (it == files.end()) it = files.emplace(articles, MakeFile(*Document(articles))).first;
  return it->second;
}

// The document of File(articles) written to a file of its own, removed when the program ends.
std::string FilePath(int articles) {
  static std::map<int, std::string> paths;
  static const struct Cleanup {
    ~Cleanup() {
      for (const auto& [n, path] : paths) std::filesystem::remove(path);
    }
  } cleanup;
  auto it = paths.find(articles);
  if (it == paths.end()) {
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("bench_wsu_" + std::to_string(::getpid()) + "_" + std::to_string(articles) + ".wsu"))
            .string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const Bytes& file = File(articles);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) throw std::runtime_error("bench_wsu: cannot write " + path);
    it = paths.emplace(articles, path).first;
  }
  return it->second;
}

void Report(benchmark::State& state) {
  const auto n = static_cast<double>(state.range(0));
  state.SetComplexityN(state.range(0));
  state.counters["per_article"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["picture_KB"] = double(Picture().data.size()) / 1024.0;
  state.counters["picture_w"] = Picture().image.width;
  state.counters["picture_h"] = Picture().image.height;
}

void BM_MakeFile(benchmark::State& state) {
  auto doc = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MakeFile(*doc));
  Report(state);
}

// Reference of MakeFile: only the quality-100 encoding of every picture.
void BM_EncodeOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state)
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(EncodeJpeg(Picture().image, 100));
  Report(state);
}

// Opening as the programs open: the file read from disk (the system's cache, after the
// first round) and parsed, one document after the other.
void BM_ParseFile(benchmark::State& state) {
  const Bytes& file = File(static_cast<int>(state.range(0)));
  const std::string path = FilePath(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SiteDocument doc(Ui());
    doc.ClearAll(Sender::OpenCommand);
    benchmark::DoNotOptimize(ParseFile(doc, ReadWholeFile(path)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  Report(state);
}

// Reference of ParseFile: only decoding every picture and encoding its upload copy.
void BM_DecodeEncodeOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state)
    for (int i = 0; i < n; ++i)
      benchmark::DoNotOptimize(EncodeJpeg(DecodeJpeg(Picture().data), 90));
  Report(state);
}

// Opening a document of N articles without a heading, body or picture (16 bytes each), as
// one made to be large is: the time per article stays flat from 10 to a million articles.
void BM_ParseEmptyArticles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SiteDocument made(Ui());
  made.ClearAll(Sender::OpenCommand);
  for (int i = 0; i < n; ++i) made.AdoptArticle(made.NewArticleForReading());
  made.ArticlesAdopted();
  const Bytes file = MakeFile(made);
  for (auto _ : state) {
    SiteDocument doc(Ui());
    doc.ClearAll(Sender::OpenCommand);
    benchmark::DoNotOptimize(ParseFile(doc, file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.SetComplexityN(state.range(0));
  state.counters["per_article"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseEmptyArticles)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

#define CORVANE_SIZES \
  ->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_MakeFile) CORVANE_SIZES;
BENCHMARK(BM_EncodeOnly) CORVANE_SIZES;
BENCHMARK(BM_ParseFile) CORVANE_SIZES;
BENCHMARK(BM_DecodeEncodeOnly) CORVANE_SIZES;

// Opening beside reading the file: `cat FILE > /dev/null`, a process of its own as a user
// would time it, at 20 to 10 000 articles (the largest document is made only for these two).
void BM_CatFile(benchmark::State& state) {
  const Bytes& file = File(static_cast<int>(state.range(0)));
  const std::string path = FilePath(static_cast<int>(state.range(0)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string name = "cat";
  char* argv[] = {name.data(), const_cast<char*>(path.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  Report(state);
}
BENCHMARK(BM_ParseFile)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatFile)->Arg(20)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

// The allocator is set as both programs set it at start; --default-allocator leaves glibc's
// defaults, to measure what the setting changes.
int main(int argc, char** argv) {
  bool tune = true;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--default-allocator") {
      tune = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  if (tune) corvane::TuneAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
