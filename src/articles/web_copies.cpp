#include "articles/web_copies.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sched.h>
#endif

namespace corvane {

namespace {

// A picture's share of the work: its pixels (decoding and encoding go row by row).
std::int64_t PixelCount(const NewsArticle* article) {
  const auto& picture = article->Picture();
  return picture ? static_cast<std::int64_t>(picture->width) * picture->height : 0;
}

}  // namespace

int UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

WebCopyMaker::WebCopyMaker(std::vector<const NewsArticle*> articles)
    : articles_(std::move(articles)) {
  // The largest first; pictures of one size keep the order they are sent in.
  std::stable_sort(
      articles_.begin(), articles_.end(),
      [](const NewsArticle* a, const NewsArticle* b) { return PixelCount(a) > PixelCount(b); });
  const std::size_t threads = std::min(articles_.size(), static_cast<std::size_t>(UsableCores()));
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WebCopyMaker::~WebCopyMaker() {
  Stop();
  threads_.clear();  // joins
}

void WebCopyMaker::Work() {
  while (!stopped_) {
    const std::size_t i = next_++;
    if (i >= articles_.size()) return;
    try {
      articles_[i]->PrepareUploadPicture();
      ++prepared_;
    } catch (...) {
      // A picture that cannot be encoded fails again, and is reported, when it is sent.
    }
  }
}

}  // namespace corvane
