// The editor panel of one news article (TNews): top bar with the heading and its label, the
// date and the delete mark; the rich-text body; and, while the article may have a picture,
// the picture part with thumbnail, alternative text and the "Add an Image" box. The panel is
// only a view: every edit goes through the article's setters, and loading values into the
// widgets raises no change. The article list binds a few panels to the articles in view.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <vector>

#include "core/bytes.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMimeData;
class QTimer;
class QToolButton;

namespace corvane {
class NewsArticle;
class SiteDocument;
class UserInterface;
}  // namespace corvane

namespace corvane::ui {

class BodyEdit;
class TImageViewer;

class TNews : public QFrame {
  Q_OBJECT
 public:
  // The designed size: 201 high; the picture part 140 wide, the body the panel's width less 152.
  // 215 high: the designed 201 and a line for the caption of the picture text.
  static constexpr int kHeight = 215;

  TNews(SiteDocument& doc, UserInterface& ui, QWidget* parent = nullptr);
  ~TNews() override;

  // Shows an article (nullptr: none; the old article is not touched, it may be gone). Loading
  // raises no change. Binding the article shown already only refreshes.
  void Bind(NewsArticle* article);
  NewsArticle* Article() const { return article_; }
  // Shows again what changed in the article behind the panel's back (by code, not by its
  // widgets), leaving the widgets that still show the article's values, and their cursors, alone.
  void Refresh();
  // NEnabled: heading, date and body accept input, or are greyed.
  void ShowEnabled();
  // CanHaveBitmap, the picture, its alternative text and the picture box.
  void ShowPicturePart();
  // Fonts of the panel's parts for a character set; the texts shown again through the code
  // page now chosen (CurrentCharset), without a change.
  void ApplyCharset(int charset);
  // Places the thumbnail of the picture (LayoutThumbnail of the library).
  void LayoutThumbnail();
  // Opens the picture viewer, or closes it when it is open.
  void ShowViewer();
  TImageViewer* Viewer() const;

  // A picture dropped or pasted: a picture file (local URL of a picture kind) or image data.
  static bool HoldsPicture(const QMimeData& mime);
  bool CanTakePicture(const QMimeData& mime) const;
  // Attaches it as if chosen in the dialog (the box ticked without the dialog).
  void TakePicture(const QMimeData& mime);

  // The parts, top to bottom, by their object names: "TopBar", "HeadingLabel", "Heading",
  // "NewsDate", "DeleteMark", "Body", "PicturePart", "Thumbnail", "ImageAltLabel", "ImageAlt",
  // "PictureBox".
  QWidget* TopBar() const { return topBar_; }
  QLabel* HeadingLabel() const { return headingLabel_; }
  QLineEdit* HeadingEdit() const { return heading_; }
  QDateEdit* DateEdit() const { return date_; }
  QToolButton* DeleteMark() const { return deleteMark_; }
  BodyEdit* Body() const { return body_; }
  QWidget* PicturePart() const { return picturePart_; }
  QLabel* Thumbnail() const { return thumbnail_; }
  QLabel* AltTextLabel() const { return altLabel_; }
  QLineEdit* AltText() const { return alt_; }
  QCheckBox* PictureBox() const { return pictureBox_; }
  // The article's settings in the top bar: the red "Draft" mark beside the heading
  // ("DraftMark", shown for a draft), the "Draft" box ("DraftBox"), the "Hide from date" box
  // ("HideBox") and its date ("HideDate").
  QLabel* DraftMark() const { return draftMark_; }
  QCheckBox* DraftBox() const { return draftBox_; }
  QCheckBox* HideBox() const { return hideBox_; }
  QDateEdit* HideDate() const { return hideDate_; }
  // The body's word count, shown under it while it has the focus ("WordCount").
  QLabel* WordCount() const { return wordCount_; }
  // The parts that take the keyboard focus, in Tab order.
  std::vector<QWidget*> FocusParts() const;
  // Where the caret goes when the panel is given the focus: the heading of an article with
  // neither heading nor text yet (a new one), else the body.
  QWidget* FirstFocusPart() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void LayoutParts();
  void ShowTexts();
  void ShowThumbnail();
  void CloseViewer();
  void SetBoxChecked(bool checked);
  void HeadingEdited(const QString& text);
  void DateEdited(const QDate& date);
  void BodyEdited();
  void AltEdited(const QString& text);
  void PictureBoxToggled(bool checked);
  void ShowSettings();
  void DraftToggled(bool checked);
  void HideEdited();
  void DeleteReleased();
  void ShowWordCount();

  SiteDocument& doc_;
  UserInterface& ui_;
  NewsArticle* article_ = nullptr;
  // What the widgets show, as the article held it, to tell changes made behind the panel's back.
  Bytes shownHeading_, shownBody_, shownAlt_;
  double shownDate_ = 0;
  // The picture the thumbnail was drawn from (article, PictureVersion, size), so that it is
  // decoded again only when the picture changes.
  const NewsArticle* thumbnailOf_ = nullptr;
  std::uint64_t thumbnailVersion_ = 0;
  QSize thumbnailSize_;
  int charset_ = -1;  // the character set the fonts were made for
  // Ignores exactly one toggle of the picture box that the panel itself causes.
  bool guard_ = false;

  QWidget* topBar_;
  QLabel* headingLabel_;
  QLineEdit* heading_;
  QDateEdit* date_;
  QToolButton* deleteMark_;
  BodyEdit* body_;
  QWidget* picturePart_;
  QLabel* thumbnail_;
  QLabel* altLabel_;
  QLineEdit* alt_;
  QCheckBox* pictureBox_;
  QLabel* draftMark_;
  QCheckBox* draftBox_;
  QCheckBox* hideBox_;
  QDateEdit* hideDate_;
  QLabel* wordCount_;
  QTimer* countTimer_;
  QPointer<TImageViewer> viewer_;
};

}  // namespace corvane::ui
