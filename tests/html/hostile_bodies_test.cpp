// Bodies kept from fuzzing and crafted to be hostile (deep nesting, crowded addresses, escapes,
// clean-up cascades, other writers): the converter refuses only with its error and its output
// stays proportional, and the reader's text survives writing and reading again.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

std::vector<std::filesystem::path> BodyFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"rtf", "fuzz"}) {
    const std::filesystem::path dir = test::DataDir("html") + "/" + folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(HostileBodies, ConvertAndRoundTrip) {
  const auto files = BodyFiles();
  ASSERT_GE(files.size(), 9u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes body = test::ReadFileBytes(file.string());
    TColorStyleArr styles;
    for (const bool disable : {false, true}) {
      try {
        const Bytes html = RtfToHtml(body, disable ? "" : "target=\"_blank\"", styles, disable);
        EXPECT_LE(html.size(), 64 * body.size() + 1024);
      } catch (const CorvaneError& e) {
        EXPECT_NE(e.Message().find("\\cf"), std::string::npos) << e.Message();
      }
    }
    const RichText text = ReadRtf(body);
    const Bytes rtf = WriteRtf(text);
    EXPECT_EQ(ReadRtf(rtf), text);
    EXPECT_NO_THROW(RtfToHtml(rtf, "", styles, false));
  }
}

}  // namespace
}  // namespace corvane
