// The scroll box of the News Editor page ("ScrollBox"): the articles newest first, display
// row r showing article n − 1 − r. It is virtual: its content is n rows high, and a small
// pool of TNews panels is bound to the rows in view and bound anew as the person scrolls, so
// a document of hundreds of articles opens and scrolls as fast as one of three. A panel that
// holds the keyboard focus, or whose picture viewer is open, keeps its article while it does,
// also when scrolled out of view.
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>
#include <vector>

namespace corvane {
class SiteDocument;
class UserInterface;
}  // namespace corvane

namespace corvane::ui {

class TNews;

class ArticleList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  ArticleList(SiteDocument& doc, UserInterface& ui, QWidget* parent = nullptr);
  ~ArticleList() override;

  // The article list changed (added, deleted, moved, cleared, read): every panel lets go of
  // its article at once (but the focused one whose article is still there), and the rows are
  // bound again when the event loop next runs, or at once when asked for a panel or the focus.
  void Rebuild();
  // NEnabled of the articles changed (SpinEdit1Change).
  void RefreshEnabled();
  // CanHaveBitmap of the articles changed (BitCheckBox).
  void RefreshPictureParts();
  // The texts are shown again through the code page now chosen, without a change; the fonts
  // take a family that covers the character set's writing system.
  void ApplyCharset(int charset);
  // The position in the document's articles of the panel holding the keyboard focus, or −1.
  int CurrentArticleIndex() const;
  // Scrolls the article's panel into view and gives it the keyboard focus: a new article's
  // heading, else its body.
  void FocusArticle(int index);
  // The panel showing that article, bound and scrolled into view; nullptr for no article.
  TNews* PanelFor(int index);
  // The panels that exist now (the pool), bound or not.
  const std::vector<TNews*>& Panels() const { return panels_; }

  static int PanelHeight();  // 201
  static int RowHeight();    // a panel and the space below it

 protected:
  bool viewportEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void LetGoOfMissingArticles();
  void ScheduleLayout();
  void FlushLayout();
  void Layout();
  void UpdateScrollRange();
  void ScrollToRow(int row);
  void ChainFocus(std::vector<std::pair<TNews*, int>>& placed);
  bool Pinned(const TNews* panel) const;
  TNews* NewPanel();

  SiteDocument& doc_;
  UserInterface& ui_;
  std::vector<TNews*> panels_;
  std::vector<TNews*> focusOrder_;  // the panels in view, top to bottom, as Tab last chained them
  QTimer layoutTimer_;
  QMetaObject::Connection focusConnection_;
  int charset_ = 0;
  bool charsetApplied_ = false;
  bool inLayout_ = false;
  bool picturePartsPending_ = false;
};

}  // namespace corvane::ui
