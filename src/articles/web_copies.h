// Makes the web copies of the pictures a site update is about to send, on the cores the
// sending does not use. The update's plan gives every file's size before the first file goes,
// so the run waits for the last copy: the maker takes the largest pictures first (one begun
// last would be finished alone while the other cores idle) and uses every core the program
// may run on. Whoever asks an article for its copy takes a finished one, waits for one being
// made, or makes one nobody has started.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "articles/news_article.h"

namespace corvane {

// The processor cores this process may run on (its affinity where the system tells it, else
// the machine's cores), at least one.
int UsableCores();

class WebCopyMaker {
 public:
  // Starts one thread per usable core, at most one per picture (none when there are none).
  // Pictures decoded whole (turned upright, in several scans) still wait for one of the
  // WebCopyDecodesAtOnce() turns, so the memory they hold stays bounded.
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
  // The threads making copies: after Stop, at most this many more copies are made.
  std::size_t Threads() const { return threads_.size(); }

 private:
  void Work();

  std::vector<const NewsArticle*> articles_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> prepared_{0};
  std::atomic<bool> stopped_{false};
  std::vector<std::jthread> threads_;
};

}  // namespace corvane
