#include "ui/news_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "articles/news_article.h"
#include "articles/spelling.h"
#include "core/clock.h"
#include "core/messages.h"
#include "document/site_document.h"
#include "ui/accessible_names.h"
#include "ui/body_edit.h"
#include "ui/editor_helpers.h"
#include "ui/image_viewer.h"
#include "ui/spelling.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// Borders: 10 above and below (so the picture part is 151 high, as designed), 5 at the sides
// with 2 between body and picture part (so the body is the panel's width less 152).
constexpr int kSideBorder = 5;
constexpr int kTopBorder = 10;
constexpr int kBarHeight = 30;
constexpr int kPictureWidth = 140;
constexpr int kBodyLess = 152;
// A wider panel gives the picture part a quarter of its width, up to this, so that the picture
// text reads whole; the thumbnail keeps its place at the part's left, above the field.
constexpr int kPictureWidthMost = 300;
constexpr int kMarkSize = 17;
constexpr int kDateWidth = 91;

// The local file of a picture kind among the URLs of a drop or paste; empty when none.
QString PictureFileOf(const QMimeData& mime) {
  static const QStringList kinds{
      QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
      QStringLiteral("bmp"), QStringLiteral("ico"),  QStringLiteral("emf"),
      QStringLiteral("wmf"), QStringLiteral("png"),  QStringLiteral("gif")};
  if (!mime.hasUrls()) return {};
  for (const QUrl& url : mime.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (kinds.contains(QFileInfo(path).suffix().toLower())) return path;
  }
  return {};
}

// Image data counts as a picture when no text comes with it (a copied picture, not a copied
// passage of a page that a program also offers as an image).
bool HoldsImageData(const QMimeData& mime) {
  return mime.hasImage() && mime.text().trimmed().isEmpty();
}

// A one-line field shows its text from the start, as a freshly loaded field does.
void ShowLine(QLineEdit* edit, BytesView text) {
  edit->setText(ToQt(text));
  edit->setCursorPosition(0);
}

// The short date of the pages (DateText), so that the editor shows what the page will.
QString ShortDateFormat() {
  return QString::fromStdString(DateTextQtFormat());
}

}  // namespace

TNews::TNews(SiteDocument& doc, UserInterface& ui, QWidget* parent)
    : QFrame(parent), doc_(doc), ui_(ui) {
  setObjectName(QStringLiteral("TNews"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setAutoFillBackground(true);
  setAcceptDrops(true);
  // Greyed editors show a button face, not a window background.
  QPalette p = palette();
  p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Button));
  setPalette(p);

  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("TopBar"));
  headingLabel_ = new QLabel(topBar_);
  headingLabel_->setObjectName(QStringLiteral("HeadingLabel"));
  headingLabel_->setTextFormat(Qt::PlainText);
  heading_ = new SpellLineEdit(topBar_);
  heading_->setObjectName(QStringLiteral("Heading"));
  heading_->setFont(SerifFont(11, true));
  date_ = new QDateEdit(topBar_);
  date_->setObjectName(QStringLiteral("NewsDate"));
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(ShortDateFormat());
  date_->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  // The wheel that scrolls the list over a date changes no date; a date with the focus takes it.
  TakeWheelOnlyWithFocus(date_);
  // A button the keyboard reaches (Space presses it), with the look of the red "X".
  // The article's own settings: a draft, and the day it leaves the site.
  draftMark_ = new QLabel(topBar_);
  draftMark_->setObjectName(QStringLiteral("DraftMark"));
  draftMark_->setTextFormat(Qt::PlainText);
  draftMark_->setStyleSheet(QStringLiteral(
      "QLabel { color: white; background: #b00000; font-weight: bold; padding: 1px 4px; "
      "border-radius: 3px; }"));
  draftMark_->hide();
  draftBox_ = new QCheckBox(topBar_);
  draftBox_->setObjectName(QStringLiteral("DraftBox"));
  hideBox_ = new QCheckBox(topBar_);
  hideBox_->setObjectName(QStringLiteral("HideBox"));
  hideDate_ = new QDateEdit(topBar_);
  hideDate_->setObjectName(QStringLiteral("HideDate"));
  hideDate_->setCalendarPopup(true);
  hideDate_->setDisplayFormat(ShortDateFormat());
  hideDate_->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  TakeWheelOnlyWithFocus(hideDate_);

  deleteMark_ = new QToolButton(topBar_);
  deleteMark_->setObjectName(QStringLiteral("DeleteMark"));
  deleteMark_->setText(QStringLiteral("X"));
  deleteMark_->setFocusPolicy(Qt::StrongFocus);
  deleteMark_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  deleteMark_->setStyleSheet(QStringLiteral(
      "QToolButton { color: red; font-weight: bold; padding: 0px; background: palette(button);"
      " border: 1px solid palette(mid); }"
      " QToolButton:hover { background: palette(light); }"
      " QToolButton:pressed { background: palette(midlight); border-color: palette(dark); }"
      " QToolButton:focus { border: 2px solid palette(highlight); }"));
  deleteMark_->setCursor(Qt::PointingHandCursor);

  body_ = new BodyEdit(this);
  body_->setObjectName(QStringLiteral("Body"));
  body_->canTakePicture = [this](const QMimeData& mime) { return CanTakePicture(mime); };
  body_->takePicture = [this](const QMimeData& mime) { TakePicture(mime); };
  CheckSpelling(body_);
  // The body's words and characters, in small text under it while it has the focus.
  wordCount_ = new QLabel(this);
  wordCount_->setObjectName(QStringLiteral("WordCount"));
  wordCount_->setTextFormat(Qt::PlainText);
  wordCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont small = wordCount_->font();
  small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
  wordCount_->setFont(small);
  wordCount_->setForegroundRole(QPalette::PlaceholderText);
  wordCount_->hide();
  countTimer_ = new QTimer(this);
  countTimer_->setSingleShot(true);
  countTimer_->setInterval(150);  // counted when typing pauses, not at every key
  connect(countTimer_, &QTimer::timeout, this, &TNews::ShowWordCount);
  body_->installEventFilter(this);

  picturePart_ = new QWidget(this);
  picturePart_->setObjectName(QStringLiteral("PicturePart"));
  thumbnail_ = new QLabel(picturePart_);
  thumbnail_->setObjectName(QStringLiteral("Thumbnail"));
  altLabel_ = new QLabel(picturePart_);
  altLabel_->setObjectName(QStringLiteral("ImageAltLabel"));
  altLabel_->setTextFormat(Qt::PlainText);
  alt_ = new SpellLineEdit(picturePart_);
  alt_->setObjectName(QStringLiteral("ImageAlt"));
  altLabel_->setBuddy(alt_);
  pictureBox_ = new QCheckBox(picturePart_);
  pictureBox_->setObjectName(QStringLiteral("PictureBox"));
  picturePart_->hide();

  connect(heading_, &QLineEdit::textEdited, this, &TNews::HeadingEdited);
  connect(date_, &QDateEdit::dateChanged, this, &TNews::DateEdited);
  connect(body_, &BodyEdit::bodyEdited, this, &TNews::BodyEdited);
  connect(alt_, &QLineEdit::textEdited, this, &TNews::AltEdited);
  connect(pictureBox_, &QCheckBox::toggled, this, &TNews::PictureBoxToggled);
  connect(deleteMark_, &QToolButton::clicked, this, &TNews::DeleteReleased);
  connect(draftBox_, &QCheckBox::toggled, this, &TNews::DraftToggled);
  connect(hideBox_, &QCheckBox::toggled, this, &TNews::HideEdited);
  connect(hideDate_, &QDateEdit::dateChanged, this, &TNews::HideEdited);

  thumbnail_->installEventFilter(this);
  // Line edits take drops of text themselves; a picture dropped on them goes to the panel.
  heading_->installEventFilter(this);
  alt_->installEventFilter(this);
  pictureBox_->installEventFilter(this);
  for (QLineEdit* edit : date_->findChildren<QLineEdit*>()) edit->installEventFilter(this);
  date_->installEventFilter(this);
  // Text dragged in from elsewhere is copied, never taken away from where it came from.
  TakeDropsAsCopies(heading_);
  TakeDropsAsCopies(alt_);

  // The heading is named for screen readers by its label; the other names come with the texts.
  headingLabel_->setBuddy(heading_);

  ShowTexts();
  resize(800, kHeight);
  LayoutParts();
  ShowEnabled();
}

TNews::~TNews() {
  // The viewer is a child; it goes first, so that its end reaches no part already gone.
  if (viewer_) {
    viewer_->disconnect(this);
    delete viewer_;
  }
}

// ---- Binding --------------------------------------------------------------------------------

void TNews::Bind(NewsArticle* article) {
  if (article == article_) {
    if (article_) Refresh();
    return;
  }
  CloseViewer();  // it belongs to the article shown before
  article_ = article;
  if (!article_) return;
  ShowTexts();
  {
    const QSignalBlocker blocker(heading_);
    shownHeading_ = article_->Heading();
    ShowLine(heading_, shownHeading_);
  }
  {
    const QSignalBlocker blocker(date_);
    shownDate_ = article_->NewsDate();
    date_->setDate(DateOf(shownDate_));
  }
  shownBody_ = article_->Body();
  body_->ShowBody(shownBody_);
  if (wordCount_->isVisible()) ShowWordCount();
  ShowEnabled();
  ShowPicturePart();
  ShowSettings();
}

void TNews::ShowSettings() {
  if (!article_) return;
  const bool usable = doc_.ExtensionsUsable();
  {
    const QSignalBlocker blocker(draftBox_);
    draftBox_->setChecked(article_->Draft());
  }
  draftBox_->setEnabled(usable);
  if (draftMark_->isVisibleTo(this) != article_->Draft()) {
    draftMark_->setVisible(article_->Draft());
    LayoutParts();
  }
  {
    const QSignalBlocker boxBlocker(hideBox_), dateBlocker(hideDate_);
    hideBox_->setChecked(article_->HideFrom() > 0);
    // Without a hide date the field offers a month after the article's date.
    hideDate_->setDate(
        DateOf(article_->HideFrom() > 0 ? article_->HideFrom() : article_->NewsDate() + 30));
  }
  hideBox_->setEnabled(usable);
  hideDate_->setEnabled(usable && article_->HideFrom() > 0);
}

void TNews::DraftToggled(bool checked) {
  if (!article_) return;
  {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.ChangeDraft(*article_, checked);
  }
  ShowSettings();
}

void TNews::HideEdited() {
  if (!article_) return;
  const QDate day = hideDate_->date();
  {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.ChangeHideFrom(*article_,
                        hideBox_->isChecked() && day.isValid() ? std::floor(WithDate(0, day)) : 0);
  }
  ShowSettings();
}

void TNews::Refresh() {
  if (!article_) return;
  if (article_->Heading() != shownHeading_) {
    const QSignalBlocker blocker(heading_);
    shownHeading_ = article_->Heading();
    ShowLine(heading_, shownHeading_);
  }
  if (article_->NewsDate() != shownDate_) {
    const QSignalBlocker blocker(date_);
    shownDate_ = article_->NewsDate();
    date_->setDate(DateOf(shownDate_));
  }
  if (article_->Body() != shownBody_) {
    shownBody_ = article_->Body();
    body_->ShowBody(shownBody_);
    if (wordCount_->isVisible()) ShowWordCount();
  }
  ShowEnabled();
  ShowPicturePart();
  ShowSettings();
}

void TNews::ShowTexts() {
  headingLabel_->setText(ToQt(Msg(MsgHeading)));
  headingLabel_->adjustSize();
  alt_->setToolTip(ToQt(Msg(MsgAltTextHint)));
  altLabel_->setToolTip(alt_->toolTip());
  pictureBox_->setText(ToQt(Msg(MsgAddImage)));
  draftMark_->setText(ToQt(Msg(MsgDraft)));
  draftBox_->setText(ToQt(Msg(MsgDraft)));
  hideBox_->setText(ToQt(Msg(MsgHideFromDate)));
  SetAccessibleTexts(hideDate_, ToQt(Msg(MsgHideFromDate)), {});
  altLabel_->setText(ToQt(Msg(MsgPictureText)));
  deleteMark_->setToolTip(ToQt(Msg(MsgDeleteArticleHint)));
  // Names for screen readers, in the language of the texts.
  QString pictureName = altLabel_->text();
  if (pictureName.endsWith(QLatin1Char(':'))) pictureName.chop(1);
  SetAccessibleTexts(date_, ToQt(Msg(MsgDateName)), {});
  SetAccessibleTexts(body_, ToQt(Msg(MsgArticleTextName)), {});
  SetAccessibleTexts(alt_, pictureName.trimmed(), alt_->toolTip());
  SetAccessibleTexts(deleteMark_, ToQt(Msg(MsgDeleteArticleName)), deleteMark_->toolTip());
}

void TNews::ShowEnabled() {
  const bool enabled = article_ && article_->NEnabled();
  if (heading_->isEnabled() == enabled && date_->isEnabled() == enabled) return;
  heading_->setEnabled(enabled);
  date_->setEnabled(enabled);
  body_->setEnabled(enabled);
}

void TNews::ShowPicturePart() {
  const bool can = article_ && article_->CanHaveBitmap();
  if (picturePart_->isVisibleTo(this) != can) {
    picturePart_->setVisible(can);
    LayoutParts();
  }
  if (!can) {
    CloseViewer();
    return;
  }
  const bool attached = article_->PictureAttached();
  if (!attached) CloseViewer();  // the picture was taken away (Undo of "Add Picture")
  SetBoxChecked(attached);
  if (article_->ImageAlt() != shownAlt_) {
    const QSignalBlocker blocker(alt_);
    shownAlt_ = article_->ImageAlt();
    ShowLine(alt_, shownAlt_);
  }
  alt_->setEnabled(attached);
  altLabel_->setEnabled(attached);
  ShowThumbnail();
}

void TNews::ShowThumbnail() {
  const bool hasPicture = article_ && article_->HasBitmap() && article_->Picture();
  if (!hasPicture) {
    thumbnail_->clear();
    thumbnail_->hide();
    thumbnailOf_ = nullptr;
    CloseViewer();
    return;
  }
  LayoutThumbnail();
  const QSize size = thumbnail_->size().expandedTo(QSize(1, 1));
  if (thumbnailOf_ != article_ || thumbnailVersion_ != article_->PictureVersion() ||
      thumbnailSize_ != size) {
    thumbnailOf_ = article_;
    thumbnailVersion_ = article_->PictureVersion();
    thumbnailSize_ = size;
    try {
      // The decoder's own scaling: never more pixels than the thumbnail needs.
      const Image image = DecodeJpegScaled(article_->Picture()->jpeg, size.width(), size.height());
      const QImage wrapped(image.rgb.data(), image.width, image.height, image.width * 3,
                           QImage::Format_RGB888);
      thumbnail_->setPixmap(QPixmap::fromImage(
          wrapped.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    } catch (const PictureError&) {
      thumbnail_->clear();  // a damaged picture shows no thumbnail; its web copy says why
    }
  }
  const QString tip = ToQt(article_->ImageAlt());
  thumbnail_->setToolTip(tip);
  thumbnail_->show();
  if (viewer_) viewer_->SetToolTip(tip);
}

void TNews::LayoutThumbnail() {
  if (!article_ || !article_->Picture()) return;
  const ThumbnailRect r =
      corvane::LayoutThumbnail(article_->Picture()->Width(), article_->Picture()->Height());
  thumbnail_->setGeometry(r.left, r.top, r.width, r.height);
}

void TNews::ApplyCharset(int charset) {
  // The News Editor applies the charset whenever it is shown: the same one changes nothing,
  // and the body keeps its cursor and undo history.
  if (charset == charset_) return;
  charset_ = charset;
  heading_->setFont(FontForCharset(SerifFont(11, true), charset));
  body_->setFont(FontForCharset(SerifFont(12), charset));
  const QFont base = QFont();
  date_->setFont(FontForCharset(base, charset));
  alt_->setFont(FontForCharset(base, charset));
  altLabel_->setFont(FontForCharset(base, charset));
  headingLabel_->setFont(FontForCharset(base, charset));
  pictureBox_->setFont(FontForCharset(base, charset));
  ShowTexts();
  LayoutParts();
  if (!article_) return;
  // The same bytes, read through the code page now chosen.
  {
    const QSignalBlocker blocker(heading_);
    ShowLine(heading_, shownHeading_);
  }
  {
    const QSignalBlocker blocker(alt_);
    ShowLine(alt_, shownAlt_);
  }
  body_->ShowBody(shownBody_);
  if (thumbnail_->isVisible()) thumbnail_->setToolTip(ToQt(article_->ImageAlt()));
}

// ---- Layout ---------------------------------------------------------------------------------

void TNews::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  LayoutParts();
}

void TNews::LayoutParts() {
  const int w = width(), h = height();
  const int barWidth = std::max(0, w - 2 * kSideBorder);
  topBar_->setGeometry(kSideBorder, kTopBorder, barWidth, kBarHeight);

  // The label stands level with the heading field's text, tall enough for accents (Ü).
  const QSize labelSize = headingLabel_->sizeHint();
  headingLabel_->setGeometry(0, std::max(0, (kBarHeight - labelSize.height()) / 2),
                             labelSize.width(), labelSize.height());
  deleteMark_->setGeometry(barWidth - kMarkSize, (kBarHeight - kMarkSize) / 2, kMarkSize,
                           kMarkSize);
  const int dateHeight = std::min(kBarHeight, date_->sizeHint().height());
  const int dateWidth = std::max(kDateWidth, date_->sizeHint().width());
  const int dateLeft = barWidth - kMarkSize - 4 - dateWidth;
  date_->setGeometry(dateLeft, (kBarHeight - dateHeight) / 2, dateWidth, dateHeight);
  // Before the date, right to left: the hide date, its box, the Draft box.
  const int hideWidth = std::max(kDateWidth, hideDate_->sizeHint().width());
  const int hideLeft = dateLeft - 8 - hideWidth;
  hideDate_->setGeometry(hideLeft, (kBarHeight - dateHeight) / 2, hideWidth, dateHeight);
  const QSize hideBoxSize = hideBox_->sizeHint();
  const int hideBoxLeft = hideLeft - 2 - hideBoxSize.width();
  hideBox_->setGeometry(hideBoxLeft, (kBarHeight - hideBoxSize.height()) / 2, hideBoxSize.width(),
                        hideBoxSize.height());
  const QSize draftSize = draftBox_->sizeHint();
  const int draftLeft = hideBoxLeft - 8 - draftSize.width();
  draftBox_->setGeometry(draftLeft, (kBarHeight - draftSize.height()) / 2, draftSize.width(),
                         draftSize.height());
  int headingEnd = draftLeft - 6;
  if (draftMark_->isVisibleTo(this)) {
    const QSize markSize = draftMark_->sizeHint();
    headingEnd -= markSize.width() + 4;
    draftMark_->setGeometry(headingEnd + 4, (kBarHeight - markSize.height()) / 2, markSize.width(),
                            markSize.height());
  }
  const int headingLeft = std::max(48, headingLabel_->sizeHint().width() + 4);
  const int headingHeight = std::min(kBarHeight, heading_->sizeHint().height());
  heading_->setGeometry(headingLeft, (kBarHeight - headingHeight) / 2,
                        std::max(20, headingEnd - headingLeft), headingHeight);

  const int top = kTopBorder + kBarHeight;
  const int partHeight = std::max(0, h - kTopBorder - top);
  // While the body has the focus its word count stands under it, in the body's own height.
  const int countHeight = wordCount_->isVisibleTo(this) ? wordCount_->sizeHint().height() : 0;
  const int bodyHeight = std::max(0, partHeight - countHeight);
  if (picturePart_->isVisibleTo(this)) {
    const int pictureWidth = std::clamp(w / 4, kPictureWidth, kPictureWidthMost);
    body_->setGeometry(kSideBorder, top,
                       std::max(0, w - kBodyLess - (pictureWidth - kPictureWidth)), bodyHeight);
    picturePart_->setGeometry(w - kSideBorder - pictureWidth, top, pictureWidth, partHeight);
    const int fieldHeight = 21;
    const int fieldWidth = pictureWidth - 10;
    const int labelHeight = altLabel_->sizeHint().height();
    altLabel_->setGeometry(5, partHeight - 38 - labelHeight, fieldWidth, labelHeight);
    alt_->setGeometry(5, partHeight - 38, fieldWidth, fieldHeight);
    // The check box's click area stays its caption's, not the whole width.
    pictureBox_->setGeometry(5, partHeight - 17,
                             std::min(fieldWidth, std::max(130, pictureBox_->sizeHint().width())),
                             17);
  } else {
    body_->setGeometry(kSideBorder, top, barWidth, bodyHeight);
  }
  if (countHeight > 0)
    wordCount_->setGeometry(body_->x(), top + bodyHeight, body_->width(), countHeight);
}

void TNews::ShowWordCount() {
  const QString text = body_->toPlainText();
  const TextCount count = CountText(
      {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())});
  wordCount_->setText(
      ToQt(Msg(MsgWordCount))
          .replace(QLatin1String("%1"), QLocale().toString(qulonglong(count.words)))
          .replace(QLatin1String("%2"), QLocale().toString(qulonglong(count.characters))));
}

// ---- Edits ----------------------------------------------------------------------------------

void TNews::HeadingEdited(const QString& text) {
  if (!article_) return;
  shownHeading_ = FromQt(text);
  std::lock_guard lock(doc_.PreviewLock());
  article_->SetHeading(shownHeading_);
}

void TNews::DateEdited(const QDate& date) {
  if (!article_ || !date.isValid()) return;
  shownDate_ = WithDate(article_->NewsDate(), date);
  std::lock_guard lock(doc_.PreviewLock());
  doc_.ChangeDate(*article_, shownDate_);
}

void TNews::BodyEdited() {
  if (wordCount_->isVisible()) countTimer_->start();
  if (!article_) return;
  shownBody_ = body_->BodyBytes();
  std::lock_guard lock(doc_.PreviewLock());
  article_->SetBody(shownBody_);
}

void TNews::AltEdited(const QString& text) {
  if (!article_) return;
  shownAlt_ = FromQt(text);
  {
    std::lock_guard lock(doc_.PreviewLock());
    article_->SetImageAlt(shownAlt_);
  }
  thumbnail_->setToolTip(text);
  if (viewer_) viewer_->SetToolTip(text);
}

void TNews::SetBoxChecked(bool checked) {
  if (pictureBox_->isChecked() == checked) return;
  guard_ = true;
  pictureBox_->setChecked(checked);
  guard_ = false;  // already cleared by the handler; kept false should the signal be blocked
}

void TNews::PictureBoxToggled(bool checked) {
  if (guard_) {
    guard_ = false;
    return;
  }
  NewsArticle* article = article_;
  if (!article) return;
  if (checked) {
    const std::optional<std::string> path = ui_.ChooseFile(FileDialog::OpenPicture);
    if (article_ != article) return;  // the panel shows another article now
    if (!path) {
      SetBoxChecked(false);
      std::lock_guard lock(doc_.PreviewLock());
      article->MarkChanged();
    } else {
      alt_->setEnabled(true);
      bool attached = false;
      {
        std::lock_guard lock(doc_.PreviewLock());
        attached = doc_.AttachPicture(*article, *path);
      }
      // A file that could not be loaded attached nothing: the box shows that.
      if (!attached) {
        SetBoxChecked(false);
        std::lock_guard lock(doc_.PreviewLock());
        article->MarkChanged();
      }
      ShowPicturePart();
    }
  } else {
    bool detached = false;
    {
      // The document marks the article changed, as one step of its Undo.
      std::lock_guard lock(doc_.PreviewLock());
      detached = doc_.DetachPicture(*article);
    }
    if (article_ != article) return;
    if (!detached) {
      SetBoxChecked(true);
      return;
    }
    CloseViewer();
    ShowPicturePart();
  }
}

void TNews::DeleteReleased() {
  NewsArticle* article = article_;
  if (!article) return;
  // The deletion runs in the document (onDelete), which tells the list; this panel is
  // unbound then and must not touch the article afterwards.
  std::lock_guard lock(doc_.PreviewLock());
  article->RequestDelete(ui_.HeldKeys());
}

// ---- Pictures dropped or pasted ---------------------------------------------------------------

bool TNews::HoldsPicture(const QMimeData& mime) {
  return !PictureFileOf(mime).isEmpty() || HoldsImageData(mime);
}

bool TNews::CanTakePicture(const QMimeData& mime) const {
  return article_ && article_->CanHaveBitmap() && HoldsPicture(mime);
}

void TNews::TakePicture(const QMimeData& mime) {
  NewsArticle* article = article_;
  if (!article || !article->CanHaveBitmap()) return;
  LoadedPicture loaded;
  const QString path = PictureFileOf(mime);
  if (!path.isEmpty()) {
    try {
      loaded = LoadPictureFile(path.toStdString());
    } catch (const PictureError& e) {
      ui_.ReportError(e.Message(), e.Detail());
      return;
    }
  } else if (HoldsImageData(mime)) {
    loaded.kind = PictureKind::Bitmap;
    loaded.image = FromQImage(qvariant_cast<QImage>(mime.imageData()));
    if (loaded.image.Empty()) return;
  } else {
    return;
  }
  {
    std::lock_guard lock(doc_.PreviewLock());
    // A picture attached already is removed first, with its question when it was uploaded.
    if (!doc_.ReplacePicture(*article, loaded)) return;
  }
  if (article_ != article) return;
  CloseViewer();
  SetBoxChecked(true);
  ShowPicturePart();
}

// A dropped picture file is copied into the article: the person's file stays where it was,
// whatever the file manager proposes.
void TNews::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && CanTakePicture(*event->mimeData()))
    AcceptAsCopy(event);
  else
    event->ignore();
}

void TNews::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData() && CanTakePicture(*event->mimeData()))
    AcceptAsCopy(event);
  else
    event->ignore();
}

void TNews::dropEvent(QDropEvent* event) {
  if (!event->mimeData() || !CanTakePicture(*event->mimeData())) {
    event->ignore();
    return;
  }
  if (AcceptAsCopy(event)) TakePicture(*event->mimeData());
}

// ---- Viewer -----------------------------------------------------------------------------------

TImageViewer* TNews::Viewer() const {
  return viewer_;
}

std::vector<QWidget*> TNews::FocusParts() const {
  // The delete button comes after the fields, so that Tab from the date goes on to the text.
  return {heading_, date_, body_, draftBox_, hideBox_, hideDate_, alt_, pictureBox_, deleteMark_};
}

QWidget* TNews::FirstFocusPart() const {
  if (article_ && article_->Heading().empty() && body_->document()->isEmpty()) return heading_;
  return body_;
}

void TNews::ShowViewer() {
  if (viewer_) {
    CloseViewer();
    return;
  }
  if (!article_ || !article_->HasBitmap() || !article_->Picture()) return;
  QImage picture;
  try {
    picture = ToQImage(article_->Picture()->Decode());  // the full size only for the viewer
  } catch (const PictureError& e) {
    ui_.ReportError(e.Message(), e.Detail());
    return;
  }
  viewer_ = new TImageViewer(picture, ToQt(article_->ImageAlt()), this);
  pictureBox_->setEnabled(false);
  connect(viewer_, &QObject::destroyed, this, [this] { pictureBox_->setEnabled(true); });
  viewer_->show();
}

void TNews::CloseViewer() {
  if (!viewer_) return;
  TImageViewer* viewer = viewer_;
  viewer_ = nullptr;
  pictureBox_->setEnabled(true);
  viewer->close();  // deletes itself
}

// ---- Events of the parts ----------------------------------------------------------------------

bool TNews::eventFilter(QObject* watched, QEvent* event) {
  if (watched == thumbnail_) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      ShowViewer();
      return true;
    }
    return false;
  }
  if (watched == body_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // A menu opened over the body (its right-click menu) leaves the count where it is.
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) return false;
    const bool in = event->type() == QEvent::FocusIn;
    if (in)
      ShowWordCount();
    else
      countTimer_->stop();
    if (wordCount_->isVisibleTo(this) != in) {
      wordCount_->setVisible(in);
      LayoutParts();
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::KeyPress: {
      // Tab leaves the date for the next field, as it leaves the heading; the date's parts are
      // reached with the arrow keys.
      auto* key = static_cast<QKeyEvent*>(event);
      if (watched == date_ && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
          (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(!back);
        return true;
      }
      // Pasting a picture into a field of the panel attaches it, as pasting it into the body does.
      if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        if (mime && CanTakePicture(*mime)) {
          TakePicture(*mime);
          return true;
        }
      }
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData() && CanTakePicture(*drag->mimeData())) {
        AcceptAsCopy(drag);
        return true;
      }
      return false;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData() && CanTakePicture(*drop->mimeData())) {
        if (AcceptAsCopy(drop)) TakePicture(*drop->mimeData());
        return true;
      }
      return false;
    }
    default: return false;
  }
}

}  // namespace corvane::ui
