#include "articles/web_copies.h"

#include <algorithm>

namespace corvane {

WebCopyMaker::WebCopyMaker(std::vector<const NewsArticle*> articles)
    : articles_(std::move(articles)) {
  const std::size_t threads =
      std::min(articles_.size(), static_cast<std::size_t>(WebCopyDecodesAtOnce()));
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
