// corvane-cli rtf2html: an article body's RTF on standard input, its HTML fragment on
// standard output, optionally the style sheet of the colours it uses.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"

namespace corvane::cli {

namespace {

struct Rtf2HtmlOptions {
  std::string urlAttributes = "target=\"_blank\"";
  bool noEntities = false;
  int codepage = 0;
  std::string css;
};

// Standard input, whole. A file given as standard input is mapped with its pages brought in
// at once, which costs far less than reading it into memory of our own page by page.
class StandardInput {
 public:
  StandardInput() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
      const auto size = static_cast<std::size_t>(info.st_size);
      void* map = at == 0
                      ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0)
                      : MAP_FAILED;
      if (map != MAP_FAILED) {
        map_ = map;
        size_ = size;
        return;
      }
    }
    // A pipe: a small start that doubles. Each byte of the buffer is written once before
    // it is read into, so a first megabyte would cost a short body more than its conversion.
    data_.resize(std::size_t{64} << 10);
    std::size_t used = 0;
    for (;;) {
      if (used == data_.size()) data_.resize(data_.size() * 2);
      const ssize_t n = read(STDIN_FILENO, data_.data() + used, data_.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw CorvaneError("Cannot read standard input", std::strerror(errno));
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    data_.resize(used);
  }
  ~StandardInput() {
    if (map_) munmap(map_, size_);
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  BytesView View() const {
    return map_ ? BytesView(static_cast<const char*>(map_), size_) : BytesView(data_);
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  Bytes data_;
};

// Readies the heap for converting a large body. The conversion writes a few fresh buffers
// about the size of the body, and taking fresh memory from the system a 4 KB page at a time
// costs more than the conversion itself; so the buffers come from one heap, grown at once,
// that the system may back with 2 MB pages where it offers them, and whose first part (room
// for the HTML, and for the body brought to the editor's shape when `reshaping`) is brought
// in with one call.
void PrepareHeap(std::size_t inputSize, bool reshaping) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLarge = std::size_t{256} << 10;
  constexpr std::size_t kMaxRoom = std::size_t{30} << 20;  // below the largest mmap threshold
  if (inputSize < kLarge) return;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // Growing the heap by a block and giving it back leaves the room mapped but untouched.
  void* block = std::malloc(std::min(inputSize * 4, kMaxRoom));
  if (!block) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + 4095) & ~std::uintptr_t{4095};
  std::free(block);
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (from >= to) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // The body in the editor's shape and its HTML take about three times the input, the HTML
  // alone about one and a half; larger buffers than the room come from their own mappings,
  // and none of the room is brought in.
  const std::size_t needed = reshaping ? inputSize * 3 : inputSize + inputSize / 2;
  const std::size_t used = (needed + 4095) & ~std::size_t{4095};
  if (used <= to - from)
    madvise(reinterpret_cast<void*>(from), used, MADV_POPULATE_WRITE);  // Linux 5.14 on
#endif
#else
  (void)inputSize;
  (void)reshaping;
#endif
}

const CommandRegistration kRtf2Html{
    "rtf2html", "Convert an article body (RTF on standard input) to its HTML fragment",
    [](CLI::App& sub) {
      auto options = std::make_shared<Rtf2HtmlOptions>();
      sub.add_option("--url-attr", options->urlAttributes,
                     "Attributes of the links made from addresses in the text")
          ->capture_default_str();
      sub.add_flag("--no-entities", options->noEntities, "Leave the text's bytes unconverted");
      AddCodepageOption(sub, options->codepage);
      sub.add_option("--css", options->css, "Write the style sheet of the colours met to FILE");
      return [options]() -> int {
        const StandardInput input;
        // A body in the editor's shape is converted as it stands, its shape decided while
        // it is converted; one in another shape is brought to the editor's first, as when a
        // document is read.
        BytesView rtf = input.View();
        const bool editorStart = EditorShapeBodyStart(rtf) != BytesView::npos;
        PrepareHeap(rtf.size(), !editorStart);
        TColorStyleArr styles;
        bool written = true;
        // The fragment goes out in pieces as it is made.
        const HtmlSink sink = [&](BytesView piece) {
          written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
        };
        if (!editorStart || !RtfToHtmlInEditorShape(rtf, options->urlAttributes, styles,
                                                    options->noEntities, sink, options->codepage)) {
          const Bytes reshaped = BodyFromStoredText(rtf, options->codepage);
          RtfToHtml(reshaped, options->urlAttributes, styles, options->noEntities, sink,
                    options->codepage);
        }
        if (!written || std::fflush(stdout) != 0) return Fail("Cannot write standard output");
        if (!options->css.empty()) {
          std::ofstream out(options->css, std::ios::binary | std::ios::trunc);
          const Bytes sheet = MakeStyleSheet(styles);
          out.write(sheet.data(), static_cast<std::streamsize>(sheet.size()));
          out.close();
          if (!out) return Fail("Cannot create file " + options->css);
        }
        return 0;
      };
    }};

}  // namespace

}  // namespace corvane::cli
