// Makes the web copies of the pictures a site update is about to send, in the order they
// will be sent, on the cores the sending does not use: while one file goes out, the next
// pictures are already being encoded. The sender asks each article for its copy as usual;
// it takes a finished copy, waits for one being made, or makes one nobody has started.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "articles/news_article.h"

namespace corvane {

class WebCopyMaker {
 public:
  // Starts WebCopyDecodesAtOnce() threads over the articles (none when there are none).
  // The articles must live until the maker is destroyed.
  explicit WebCopyMaker(std::vector<const NewsArticle*> articles);
  // Stops taking pictures and waits for the ones being encoded.
  ~WebCopyMaker();
  WebCopyMaker(const WebCopyMaker&) = delete;
  WebCopyMaker& operator=(const WebCopyMaker&) = delete;

  // Stops taking pictures (the copies being made are finished). Any thread may call it.
  void Stop() { stopped_ = true; }
  // Pictures whose copy this maker made or found made.
  std::size_t Prepared() const { return prepared_; }

 private:
  void Work();

  std::vector<const NewsArticle*> articles_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> prepared_{0};
  std::atomic<bool> stopped_{false};
  std::vector<std::jthread> threads_;
};

}  // namespace corvane
