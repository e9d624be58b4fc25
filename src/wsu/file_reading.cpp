/*
 * Parses an unscrambled file into a document of its own and stores a refused version, parse error
 * or lack of memory as a problem, which the caller checks before taking the contents over.
 */
#include "wsu/file_reading.h"

#include <new>
#include <string>

#include "core/messages.h"

namespace corvane {

FileReading::FileReading(const StreamReader& file, const SiteDocument* like) : doc_(ui_) {
  {
    // Versions grow one at a time; a number far beyond them is no WSU file at all.
    StreamReader in = file.Reread();
    // Input under four bytes skips this check and goes to the parser, as does version 1000; 1001
    // stops here.
    if (in.Size() >= 4) {
      const std::int32_t version = ReadInt(in);
      if (version > 1000) {
        problem_ = FileProblem{"Not a Web Site Update document",
                               "offset 0: the file version reads " + std::to_string(version)};
        return;
      }
    }
  }
  if (like) doc_.TakeKeptStateOf(*like);
  doc_.ClearAll(Sender::OpenCommand);
  try {
    if (ParseUnscrambled(doc_, file)) return;
  } catch (const CorvaneError& e) {
    problem_ = FileProblem{e.Message(), e.Detail()};
    return;
  } catch (const std::bad_alloc&) {
    problem_ = FileProblem{"Out of memory", "while reading the document"};
    return;
  }
  StreamReader in = file.Reread();
  // OpenData compares this message with MsgVersionNotSupported to choose its wording, so the
  // fallback must stay exactly that text.
  problem_ = FileProblem{ui_.error.empty() ? Msg(MsgVersionNotSupported) : ui_.error,
                         "file version " + std::to_string(ReadInt(in)) +
                             "; this program reads versions 1 to " + std::to_string(kWsuVersion)};
}

}  // namespace corvane
