// Typing into a body of 10 000 words with spell checking on (the en-US dictionary), beside the
// same typing with spell checking off, in one run: the longest and the mean keystroke, from
// the key press to the body drawn again with its events handled; and the frame that shows the
// whole text anew. Prints one RESULT line a comparison (bench/run-all collects them).
//   typing_spelling [KEYS]      (run under the offscreen platform or Xvfb)
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "articles/news_article.h"
#include "core/program.h"
#include "document/site_document.h"
#include "html/rich_text.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/main_window.h"
#include "ui/news_panel.h"
#include "ui/spelling.h"

namespace {

void UntilIdle() {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::processEvents();
}

// 100 paragraphs of 100 words, one word in twenty misspelt.
corvane::RichText LongBody() {
  static const char* words[] = {
      "the",      "market", "opens",  "on",   "Saturday", "with",    "fresh",   "bread",
      "from",     "local",  "bakers", "and",  "cheese",   "farmers", "bring",   "apples",
      "children", "can",    "play",   "in",   "garden",   "while",   "parents", "shop",
      "music",    "begins", "at",     "noon", "everyone", "is",      "welcome", "visit"};
  static const char* misspelt[] = {"recieve", "tommorow", "wich", "beleive", "goverment"};
  std::mt19937 random(7);
  corvane::RichText text;
  for (int p = 0; p < 100; ++p) {
    std::string paragraph;
    for (int w = 0; w < 100; ++w) {
      if (w) paragraph += ' ';
      paragraph += random() % 20 == 0 ? misspelt[random() % 5] : words[random() % 32];
    }
    text.paragraphs.push_back({{{paragraph, {}}}});
  }
  return text;
}

struct Timing {
  double worst = 0, total = 0;
  int keys = 0;
};

// Types `keys` letters (a word and a blank, again and again) in the middle of the body.
void Type(corvane::ui::BodyEdit* body, int keys, Timing& timing) {
  static const QString typed = QStringLiteral("quick brwn fox ");
  for (int i = 0; i < keys; ++i) {
    const QChar c = typed[i % typed.size()];
    const int key = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (c.unicode() - 'a');
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(body, &press);
    QApplication::sendEvent(body, &release);
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    timing.worst = std::max(timing.worst, ms);
    timing.total += ms;
    ++timing.keys;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int keys = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  QTemporaryDir site, data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", data.path().toUtf8());
  corvane::SetProgramDir(site.path().toStdString());
  corvane::ui::TCorvane window(corvane::ui::TCorvane::Options{nullptr, false, 0});
  window.resize(1024, 768);
  window.show();
  window.CompleteStartup({});
  corvane::SiteDocument& doc = window.Document();
  corvane::NewsArticle& article = doc.AddArticle();
  article.SetBody(corvane::WriteRtf(LongBody()));
  UntilIdle();
  corvane::ui::TNews* panel = window.Articles()->PanelFor(0);
  if (!panel) {
    std::fprintf(stderr, "typing_spelling: no panel for the article\n");
    return 1;
  }
  corvane::ui::BodyEdit* body = panel->Body();
  body->setFocus();
  QTextCursor middle(body->document());
  middle.setPosition(body->document()->characterCount() / 2);
  body->setTextCursor(middle);

  corvane::ui::Spelling& spelling = corvane::ui::Spelling::Instance();
  auto settle = [&](const char* language) {
    doc.SetText(corvane::Field::SpellLanguage, language);
    spelling.Checker();
    QElapsedTimer wait;
    wait.start();
    auto* highlighter = body->document()->findChild<corvane::ui::SpellHighlighter*>();
    while (wait.elapsed() < 20000 &&
           (spelling.Loading() || (highlighter && highlighter->Remarking())))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    UntilIdle();
  };
  settle("en_US");
  if (!spelling.Checker()) {
    std::fprintf(stderr, "typing_spelling: no en_US dictionary: %s\n",
                 spelling.LoadError().c_str());
    return 1;
  }
  // Alternated rounds, so that the machine's load falls on both alike.
  Timing on, off;
  for (int round = 0; round < 5; ++round) {
    settle("en_US");
    Type(body, keys / 5, on);
    settle("none");
    Type(body, keys / 5, off);
  }
  // Showing the whole text anew (as when the panel is given another article): the frame that
  // shows it; its marks follow in slices.
  Timing showOn, showOff;
  const corvane::Bytes stored = article.Body();
  const auto show = [&](Timing& timing) {
    QElapsedTimer t;
    t.start();
    body->ShowBody(stored);
    window.repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    timing.worst = std::max(timing.worst, ms);
    timing.total += ms;
    ++timing.keys;
  };
  for (int round = 0; round < 5; ++round) {
    settle("en_US");
    show(showOn);
    settle("none");
    show(showOff);
  }
  const auto row = [](const char* what, double mine, double reference, const char* goal,
                      const char* met) {
    std::printf("RESULT\t%s\t%.2f ms\t%.2f ms\t%.2fx\t%s\t%s\n", what, mine, reference,
                reference > 0 ? mine / reference : 0.0, goal, met);
  };
  row("typing into a 10000-word body, longest keystroke: spell check on vs off", on.worst,
      off.worst, "< 16 ms", on.worst < 16 ? "yes" : "no");
  row("typing into a 10000-word body, mean keystroke: spell check on vs off",
      on.total / std::max(1, on.keys), off.total / std::max(1, off.keys), "-", "-");
  row("showing a 10000-word body anew, longest frame: spell check on vs off", showOn.worst,
      showOff.worst, "-", "-");
  return 0;
}
