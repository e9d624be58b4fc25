/*
 * Shows the document's articles as a scrolled column of panels, making panels only for the rows in
 * view and reusing them as rows scroll by. The last article stands on top, so a row is the article
 * count - 1 - index, and back again. Layout() binds, places and hides the panels; other methods
 * either ask for it through a timer that folds several requests into one, or run it at once when
 * they need its result. Panels hold plain pointers to articles, so after the list changes a
 * pointer must be found with IndexOf before it is followed.
 */
#include "ui/article_list.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "document/site_document.h"
#include "ui/body_edit.h"
#include "ui/news_panel.h"

namespace corvane::ui {

namespace {
constexpr int kSpacing = 3;
}

int ArticleList::PanelHeight() {
  return TNews::kHeight;
}
// Rows are all equally high, which lets the code turn a scroll position into a row by plain
// division.
int ArticleList::RowHeight() {
  return TNews::kHeight + kSpacing;
}

ArticleList::ArticleList(SiteDocument& doc, UserInterface& ui, QWidget* parent)
    : QAbstractScrollArea(parent), doc_(doc), ui_(ui) {
  setObjectName(QStringLiteral("ScrollBox"));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setTracking(true);
  verticalScrollBar()->setSingleStep(24);
  // An interval of 0 runs Layout once the event loop is reached again, so many changes in a row
  // cost one pass.
  layoutTimer_.setSingleShot(true);
  layoutTimer_.setInterval(0);
  connect(&layoutTimer_, &QTimer::timeout, this, [this] { Layout(); });
  // A panel that lost the focus out of view may go back to the pool.
  focusConnection_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        if (old && viewport()->isAncestorOf(old)) ScheduleLayout();
      });
}

ArticleList::~ArticleList() {
  // Child widgets are destroyed after this class's members, and losing the focus then would call
  // the lambda on a half destroyed list.
  disconnect(focusConnection_);
}

// ---- What the main window calls -------------------------------------------------------------

void ArticleList::Rebuild() {
  // Called right after the list changed: an article a panel shows may be gone already. Only
  // pointers are compared here, never followed, until the article is known to be there.
  for (TNews* panel : panels_) {
    NewsArticle* article = panel->Article();
    if (!article) continue;
    if (Pinned(panel) && doc_.IndexOf(article) >= 0)
      panel->Refresh();
    else
      panel->Bind(nullptr);
  }
  ScheduleLayout();
}

void ArticleList::RefreshEnabled() {
  LetGoOfMissingArticles();
  for (TNews* panel : panels_)
    if (panel->Article()) panel->ShowEnabled();
}

void ArticleList::RefreshPictureParts() {
  LetGoOfMissingArticles();
  for (TNews* panel : panels_)
    if (panel->Article()) panel->ShowPicturePart();
  // And once more when the event loop runs, for articles bound by then.
  picturePartsPending_ = true;
  ScheduleLayout();
}

// The charset is kept for panels made later, which take it in NewPanel. The flag marks that one
// was given, so no charset value has to mean "none".
void ArticleList::ApplyCharset(int charset) {
  charset_ = charset;
  charsetApplied_ = true;
  LetGoOfMissingArticles();
  for (TNews* panel : panels_) panel->ApplyCharset(charset);
}

// Climbs from the focused widget to the panel around it. The result is -1 when the focus is
// outside the list or the panel holds no article.
int ArticleList::CurrentArticleIndex() const {
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (auto* panel = qobject_cast<TNews*>(w)) {
      if (panel->parentWidget() != viewport() || !panel->Article()) return -1;
      return doc_.IndexOf(panel->Article());
    }
  }
  return -1;
}

void ArticleList::FocusArticle(int index) {
  if (TNews* panel = PanelFor(index)) panel->FirstFocusPart()->setFocus(Qt::OtherFocusReason);
}

// The row must be in view for its article to have a panel. Layout is called directly because
// ScrollToRow triggers it only when the scroll value really changes.
TNews* ArticleList::PanelFor(int index) {
  if (index < 0 || index >= doc_.ArticleCount()) return nullptr;
  FlushLayout();
  ScrollToRow(doc_.ArticleCount() - 1 - index);
  Layout();
  const NewsArticle* article = &doc_.Article(index);
  for (TNews* panel : panels_)
    if (panel->Article() == article) return panel;
  return nullptr;
}

// ---- Layout ---------------------------------------------------------------------------------

bool ArticleList::viewportEvent(QEvent* event) {
  const bool handled = QAbstractScrollArea::viewportEvent(event);
  if (event->type() == QEvent::Resize) Layout();
  return handled;
}

// When Layout itself changes the range, the pixels stay put and the nested Layout call returns at
// once; the outer one reads the new value afterwards and places the panels by it.
void ArticleList::scrollContentsBy(int, int dy) {
  // The panels move with the pixels already drawn; only the strip that comes into view is
  // painted, and only a row that comes into view is bound.
  if (!inLayout_) viewport()->scroll(0, dy);
  Layout();
}

void ArticleList::LetGoOfMissingArticles() {
  for (TNews* panel : panels_)
    if (panel->Article() && doc_.IndexOf(panel->Article()) < 0) panel->Bind(nullptr);
}

void ArticleList::ScheduleLayout() {
  if (!layoutTimer_.isActive()) layoutTimer_.start();
}

void ArticleList::FlushLayout() {
  if (!layoutTimer_.isActive()) return;
  layoutTimer_.stop();
  Layout();
}

void ArticleList::UpdateScrollRange() {
  const int content = doc_.ArticleCount() * RowHeight();
  const int height = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(std::max(1, height));
  // Ten rows of 100 in a view of 250 give a range of 0 to 750; a list shorter than the view gives
  // 0 to 0.
  bar->setRange(0, std::max(0, content - height));
}

void ArticleList::ScrollToRow(int row) {
  // setValue clamps to the range, so the range must first match today's article count.
  UpdateScrollRange();
  QScrollBar* bar = verticalScrollBar();
  const int y = row * RowHeight();
  const int height = viewport()->height();
  if (y < bar->value())
    bar->setValue(y);
  else if (y + PanelHeight() > bar->value() + height)
    bar->setValue(std::min(y, y + PanelHeight() - height));
}

// A pinned panel has an open viewer or the keyboard focus of its window. The window's focus widget
// is asked, not the application's, so the panel stays pinned while another window is active.
bool ArticleList::Pinned(const TNews* panel) const {
  if (panel->Viewer()) return true;
  QWidget* focus = window()->focusWidget();
  return focus && panel->isAncestorOf(focus);
}

TNews* ArticleList::NewPanel() {
  auto* panel = new TNews(doc_, ui_, viewport());
  if (charsetApplied_) panel->ApplyCharset(charset_);
  panels_.push_back(panel);
  return panel;
}

void ArticleList::Layout() {
  // Setting the scroll range can move the value and lead back here through scrollContentsBy.
  if (inLayout_) return;
  inLayout_ = true;
  layoutTimer_.stop();
  LetGoOfMissingArticles();
  UpdateScrollRange();

  const int n = doc_.ArticleCount();
  const int top = verticalScrollBar()->value();
  const int width = viewport()->width();
  // For an empty list these values make byRow empty and skip the row loop.
  int first = 0, last = -1;
  if (n > 0) {
    first = std::min(n - 1, top / RowHeight());
    // With rows of 100, top 200 and a height of 300, the last row is 499 / 100 = 4; without the -
    // 1 row 5 would be bound though none of it shows.
    last = std::min(n - 1, std::max(first, (top + viewport()->height() - 1) / RowHeight()));
  }

  // Panels already showing an article of a row in view keep it; pinned ones keep theirs
  // wherever it is; the rest go back to the pool.
  std::vector<TNews*> byRow(static_cast<std::size_t>(last - first + 1), nullptr);
  std::vector<std::pair<TNews*, int>> placed;
  std::vector<TNews*> pool;
  for (TNews* panel : panels_) {
    if (const NewsArticle* article = panel->Article()) {
      const int row = n - 1 - doc_.IndexOf(article);
      if (row >= first && row <= last && !byRow[static_cast<std::size_t>(row - first)]) {
        byRow[static_cast<std::size_t>(row - first)] = panel;
        placed.emplace_back(panel, row);
        continue;
      }
      if (Pinned(panel)) {
        placed.emplace_back(panel, row);
        continue;
      }
      panel->Bind(nullptr);
    }
    pool.push_back(panel);
  }
  // At this point placed holds only the panels that kept their article; rows bound below are not
  // in it.
  if (picturePartsPending_) {
    picturePartsPending_ = false;
    for (auto& [panel, row] : placed) panel->ShowPicturePart();
  }
  for (int row = first; row <= last; ++row) {
    if (byRow[static_cast<std::size_t>(row - first)]) continue;
    TNews* panel = nullptr;
    if (pool.empty()) {
      panel = NewPanel();
    } else {
      panel = pool.back();
      pool.pop_back();
    }
    panel->Bind(&doc_.Article(n - 1 - row));
    placed.emplace_back(panel, row);
  }
  for (auto& [panel, row] : placed) {
    // A pinned panel out of view lands outside the viewport and is clipped. It is not hidden,
    // since hiding would take its focus away.
    panel->setGeometry(0, row * RowHeight() - top, width, PanelHeight());
    panel->show();
  }
  for (TNews* panel : pool) panel->hide();
  ChainFocus(placed);
  inLayout_ = false;
}

void ArticleList::ChainFocus(std::vector<std::pair<TNews*, int>>& placed) {
  // Tab goes through the panels in the order they are shown, not the order they were made.
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<TNews*> order;
  for (auto& [panel, row] : placed) order.push_back(panel);
  // Layout runs at each scroll step, and most steps need no new tab order.
  if (order == focusOrder_) return;
  focusOrder_ = order;
  QWidget* previous = nullptr;
  for (TNews* panel : order) {
    for (QWidget* part : panel->FocusParts()) {
      if (previous) QWidget::setTabOrder(previous, part);
      previous = part;
    }
  }
}

bool ArticleList::focusNextPrevChild(bool next) {
  // The base class moves the focus first, so the loop below sees the widget that has just received
  // it.
  const bool moved = QAbstractScrollArea::focusNextPrevChild(next);
  // A panel the keyboard moved into is scrolled into view.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (auto* panel = qobject_cast<TNews*>(w)) {
      if (panel->parentWidget() == viewport() && panel->Article()) {
        const int index = doc_.IndexOf(panel->Article());
        if (index >= 0) ScrollToRow(doc_.ArticleCount() - 1 - index);
      }
      break;
    }
  }
  return moved;
}

}  // namespace corvane::ui
