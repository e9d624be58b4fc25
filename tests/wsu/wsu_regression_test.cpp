// Inputs the fuzzer of the WSU reader once stopped on, kept in tests/wsu/data: each reads,
// is refused, or stops with "Stream read error"; one that reads whole is written and read
// back to the same document (an empty port field coming back as "0").
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

TEST(WsuRegression, KeptInputsReadOrFailCleanlyAndRoundTrip) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::DataDir("wsu"))) {
    if (entry.path().extension() != ".wsu") continue;
    ++inputs;
    const std::string name = entry.path().filename().string();
    test::ScriptedUi ui;
    SiteDocument doc(ui);
    doc.ClearAll(Sender::OpenCommand);
    bool whole = false;
    try {
      whole = ParseFile(doc, test::ReadFileBytes(entry.path().string()));
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), "Stream read error") << name;
      continue;
    }
    if (!whole) continue;
    SiteDocument again(ui);
    again.ClearAll(Sender::OpenCommand);
    ASSERT_TRUE(ParseFile(again, MakeFile(doc))) << name;
    for (const FieldInfo& info : FieldTable()) {
      if (info.kind == FieldKind::Digits && doc.Text(info.field).empty()) {
        EXPECT_EQ(again.Text(info.field), "0") << name << " " << info.name;
        continue;
      }
      EXPECT_EQ(again.Value(info.field), doc.Value(info.field)) << name << " " << info.name;
    }
    EXPECT_EQ(again.ArticleCount(), doc.ArticleCount()) << name;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace corvane
