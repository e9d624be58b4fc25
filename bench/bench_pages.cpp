// The news page of a document of 1000 articles: generated with every article changed,
// against one article changed, where the cached fragments of the others are reused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "document/site_document.h"
#include "html/page_assembly.h"
#include "rtf_bodies.h"

namespace {

constexpr int kArticles = 1000;

// A document with a template and 1000 articles of about 2 KB each; the page shows the
// newest 100, the largest display count.
corvane::SiteDocument& Document() {
  static corvane::SilentUserInterface ui;
  static corvane::SiteDocument doc(ui);
  static bool made = false;
  if (!made) {
    using corvane::Field;
    doc.SetText(Field::Htm1,
                "<html><head><link rel=\"stylesheet\" href=\"nd.css\" /></head><body>");
    doc.SetText(Field::Htm2, "<div class=\"article\"><h2>");
    doc.SetText(Field::Htm3, "</h2><p class=\"date\">");
    doc.SetText(Field::Htm4, "</p><div class=\"body\">");
    doc.SetText(Field::Htm5, "</div></div>");
    doc.SetText(Field::Htm6, "</body></html>");
    doc.SetFlag(Field::InCheckBox, true);
    doc.SetInt(Field::SpinEdit1, 100);
    for (int k = 0; k < kArticles; ++k) {
      corvane::NewsArticle& a = doc.AddArticle();
      a.SetHeading("Article number " + std::to_string(k) + " & more");
      a.SetBody(corvane::bench::RichEditBody(2048, static_cast<std::uint32_t>(k + 1)));
    }
    made = true;
  }
  return doc;
}

void BM_AllChanged(benchmark::State& state) {
  corvane::SiteDocument& doc = Document();
  for (auto _ : state) {
    doc.OnTemplateChanged();  // every fragment is rebuilt
    benchmark::DoNotOptimize(corvane::GetNewsPage(doc).size());
  }
}
BENCHMARK(BM_AllChanged)->Unit(benchmark::kMicrosecond);

void BM_OneChanged(benchmark::State& state) {
  corvane::SiteDocument& doc = Document();
  corvane::GetNewsPage(doc);
  const corvane::Bytes body = doc.Article(kArticles - 1).Body();
  for (auto _ : state) {
    doc.Article(kArticles - 1).SetBody(body);  // the newest article was edited
    benchmark::DoNotOptimize(corvane::GetNewsPage(doc).size());
  }
}
BENCHMARK(BM_OneChanged)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_AllChanged") && reporter.seconds.count("BM_OneChanged"))
    std::printf("one changed / all changed = %.3f\n",
                reporter.seconds["BM_OneChanged"] / reporter.seconds["BM_AllChanged"]);
  benchmark::Shutdown();
  return 0;
}
