// corvane-cli rtf2html: an article body's RTF on standard input, its HTML fragment on
// standard output, optionally the style sheet of the colours it uses.
#include <cstdio>
#include <fstream>
#include <memory>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "html/rtf_to_html.h"

namespace corvane::cli {

namespace {

struct Rtf2HtmlOptions {
  std::string urlAttributes = "target=\"_blank\"";
  bool noEntities = false;
  std::string css;
};

Bytes ReadStandardInput() {
  Bytes data;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
  if (std::ferror(stdin)) throw CorvaneError("Cannot read standard input");
  return data;
}

const CommandRegistration kRtf2Html{
    "rtf2html", "Convert an article body (RTF on standard input) to its HTML fragment",
    [](CLI::App& sub) {
      auto options = std::make_shared<Rtf2HtmlOptions>();
      sub.add_option("--url-attr", options->urlAttributes,
                     "Attributes of the links made from addresses in the text")
          ->capture_default_str();
      sub.add_flag("--no-entities", options->noEntities,
                   "Leave the text's bytes unconverted (for multi-byte character sets)");
      sub.add_option("--css", options->css, "Write the style sheet of the colours met to FILE");
      return [options]() -> int {
        const Bytes rtf = ReadStandardInput();
        TColorStyleArr styles;
        const Bytes html = RtfToHtml(rtf, options->urlAttributes, styles, options->noEntities);
        if (!options->css.empty()) {
          std::ofstream out(options->css, std::ios::binary | std::ios::trunc);
          const Bytes sheet = MakeStyleSheet(styles);
          out.write(sheet.data(), static_cast<std::streamsize>(sheet.size()));
          out.close();
          if (!out) return Fail("Cannot create file " + options->css);
        }
        if (std::fwrite(html.data(), 1, html.size(), stdout) != html.size() ||
            std::fflush(stdout) != 0)
          return Fail("Cannot write standard output");
        return 0;
      };
    }};

}  // namespace

}  // namespace corvane::cli
