// Reading a document walks its article list a fixed number of times, whatever its length:
// the rule of which panels are shown and the article list's refresh run once after the
// last article, not once per article. A reading asked to stop ends between two articles.
#include <gtest/gtest.h>

#include <atomic>

#include "core/errors.h"
#include "support/scripted_ui.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ScriptedUi;

Bytes DocumentOf(int articles, int shown) {
  ScriptedUi ui;
  SiteDocument doc(ui);
  doc.ClearAll(Sender::OpenCommand);
  for (int i = 0; i < articles; ++i) doc.AddArticle().SetHeading("News " + std::to_string(i));
  doc.SetInt(Field::SpinEdit1, shown);
  return MakeFile(doc);
}

struct Walks {
  int enabled = 0;  // the display rule applied to every article
  int listed = 0;   // the article list told to show the articles anew
};

void Count(SiteDocument& doc, Walks& walks) {
  doc.onArticlesEnabled = [&walks] { ++walks.enabled; };
  doc.onArticlesChanged = [&walks] { ++walks.listed; };
}

// The panels of the newest `shown` articles are enabled, the others not.
void ExpectShown(const SiteDocument& doc, int shown) {
  const int n = doc.ArticleCount();
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(doc.Article(i).NEnabled(), i >= n - shown) << "article " << i << " of " << n;
}

TEST(ReadCost, TheListIsWalkedAFixedNumberOfTimesWhateverItsLength) {
  std::vector<Walks> seen;
  for (int n : {10, 1000, 5000}) {
    const Bytes file = DocumentOf(n, 3);
    ScriptedUi ui;
    SiteDocument doc(ui);
    doc.ClearAll(Sender::OpenCommand);
    Walks walks;
    Count(doc, walks);
    ASSERT_TRUE(ParseFile(doc, file));
    ASSERT_EQ(doc.ArticleCount(), n);
    ExpectShown(doc, 3);
    seen.push_back(walks);
  }
  for (const Walks& w : seen) {
    EXPECT_EQ(w.enabled, seen.front().enabled);
    EXPECT_EQ(w.listed, seen.front().listed);
    EXPECT_LE(w.enabled, 2);
    EXPECT_LE(w.listed, 2);
  }
}

TEST(ReadCost, ARecordCutShortLeavesTheArticlesReadShownByTheRule) {
  const Bytes whole = DocumentOf(50, 4);
  // Cut inside the records of about the 21st and the 41st article: the records take the
  // difference of the sizes of documents of 50 and of no articles, and the template texts
  // before them are a good part of the rest.
  const std::size_t empty = DocumentOf(0, 4).size();
  const std::size_t record = (whole.size() - empty) / 50;
  for (std::size_t cut :
       {whole.size() - 30 * record - record / 2, whole.size() - 10 * record - record / 2}) {
    ScriptedUi ui;
    SiteDocument doc(ui);
    doc.ClearAll(Sender::OpenCommand);
    Walks walks;
    Count(doc, walks);
    try {
      ParseFile(doc, Bytes(whole.substr(0, cut)));
    } catch (const CorvaneError&) {
    }
    ASSERT_GE(doc.ArticleCount(), 1) << "cut at " << cut;
    ASSERT_LT(doc.ArticleCount(), 50) << "cut at " << cut;
    ExpectShown(doc, 4);
    EXPECT_GE(walks.enabled, 1);
    EXPECT_GE(walks.listed, 1);
  }
}

TEST(ReadCost, AStopRequestEndsTheReadingBeforeTheNextArticle) {
  const Bytes file = DocumentOf(200, 7);
  for (bool stop : {false, true}) {
    std::atomic<bool> flag{stop};
    ScriptedUi ui;
    SiteDocument doc(ui);
    doc.ClearAll(Sender::OpenCommand);
    doc.stopReading = &flag;
    if (stop) {
      EXPECT_THROW(ParseFile(doc, file), ReadingStopped);
      EXPECT_EQ(doc.ArticleCount(), 0);
      EXPECT_EQ(doc.Int(Field::SpinEdit1), 7);  // the fields before the articles were read
    } else {
      EXPECT_TRUE(ParseFile(doc, file));
      EXPECT_EQ(doc.ArticleCount(), 200);
    }
  }
}

}  // namespace
}  // namespace corvane
