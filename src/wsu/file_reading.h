// A WSU file read into a document of its own that nobody sees: it tells whether the file reads
// whole, and when it does, the open document takes that reading over (SiteDocument::
// TakeContentsOf) instead of reading the same bytes a second time.
#pragma once

#include <optional>

#include "core/user_interface.h"
#include "document/site_document.h"
#include "wsu/wsu_file.h"

namespace corvane {

class FileReading {
 public:
  // Reads the file at once. With `like`, the reading starts from what ClearAll keeps in that
  // document, so that it gives exactly what the file would give read there.
  explicit FileReading(const StreamReader& file, const SiteDocument* like = nullptr);
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;

  // Nothing when the file reads whole (a version this program reads, nothing cut short or
  // damaged); otherwise why not, and the document holds what was read before the fault.
  const std::optional<FileProblem>& Problem() const { return problem_; }
  SiteDocument& Document() { return doc_; }

 private:
  // Keeps the first error the reading shows, and shows nothing.
  class CheckingUi : public SilentUserInterface {
   public:
    Bytes error;
    Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override {
      if (kind == MessageKind::Error && error.empty()) error = Bytes(text);
      return SilentUserInterface::Ask(text, buttons, kind);
    }
  };
  CheckingUi ui_;
  SiteDocument doc_;
  std::optional<FileProblem> problem_;
};

}  // namespace corvane
