/*
 * Builds the Template and Settings pages and keeps their widgets in step with the site document.
 * Each field's widget is handed to FieldBinder::Bind, which connects its change signal and shows
 * the stored value. A person's edit goes through Edited into the document, and Show then puts back
 * whatever the document holds, so a refused or altered value is seen at once. Changes that start
 * in the document come in through FieldPages::FieldChanged, which shows the field and refreshes
 * what is derived from the document: enabled states, the feed line and the place of the picture
 * group. The flag showing_ keeps values written by Show from being taken for edits.
 */
#include "ui/field_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/messages.h"
#include "html/news_feed.h"
#include "ui/editor_helpers.h"
#include "ui/localize_windows.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// The field's own name becomes its widget's object name. CustomAboutControls finds widgets by such
// names, so a renamed field must be renamed there too.
QString NameOf(Field f) {
  return QString::fromLatin1(InfoOf(f).name);
}

QPlainTextEdit* LinesEdit(Field f, int lines = 4) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName(NameOf(f));
  // HTML reads best in the desktop's fixed-width font.
  edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setTabChangesFocus(true);
  const int line = edit->fontMetrics().lineSpacing();
  // The font must be set before this, as the height is counted in its lines: 4 lines of 16 pixels
  // with a frame of 1 make 64 + 2 + 8 = 74 pixels.
  edit->setFixedHeight(line * lines + 2 * edit->frameWidth() + 8);
  return edit;
}

QLineEdit* LineEdit(Field f, bool masked = false) {
  auto* edit = new QLineEdit;
  edit->setObjectName(NameOf(f));
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QCheckBox* CheckBox(Field f, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption));
  box->setObjectName(NameOf(f));
  return box;
}

QLabel* Label(const char* caption, const char* name = nullptr) {
  auto* label = new QLabel(QString::fromUtf8(caption));
  // Captions are text, never markup: "<Img> elements:" shows as it reads.
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Child widgets inherit a group's font, so a bold group would make its fields bold as well; the
// style sheet limits the weight to the title.
QGroupBox* Group(const char* caption, const char* name, bool bold) {
  auto* group = new QGroupBox(QString::fromUtf8(caption));
  group->setObjectName(QString::fromLatin1(name));
  if (bold) {
    QFont f = group->font();
    f.setBold(true);
    group->setFont(f);
    // The fields inside keep the normal weight.
    group->setStyleSheet(
        QStringLiteral("QGroupBox { font-weight: bold; } "
                       "QGroupBox * { font-weight: normal; }"));
  }
  return group;
}

// A one-line field for a port: as wide as five digits, not the page.
QLineEdit* PortEdit(Field f) {
  QLineEdit* edit = LineEdit(f);
  // Six zeros are measured, one more than the five digits of the largest port, 65535. A port is a
  // line edit and not a number box, so it reaches the document as text, and the document decides
  // what to make of it.
  const int digits = edit->fontMetrics().horizontalAdvance(QStringLiteral("000000"));
  edit->setMaximumWidth(digits + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 12);
  return edit;
}

QScrollArea* ScrollPage(const char* name, QWidget* content) {
  auto* area = new QScrollArea;
  area->setObjectName(QString::fromLatin1(name));
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The area takes ownership of the content. Call this when the content already has its layout, as
  // QScrollArea asks for. With no horizontal bar, the content is fitted to the width of the area.
  area->setWidget(content);
  return area;
}

}  // namespace

// The position in this list is the stored value, because the binder passes the combo box's index
// to the document and back: picking the third text stores 2. New texts belong at the end;
// inserting or reordering would change what existing documents select.
QStringList SslVersionTexts() {
  return {QStringLiteral("TLS 1.2 or later"),
          QStringLiteral("TLS 1.2 or later (stored as SSL v23)"),
          QStringLiteral("TLS 1.2 or later (stored as SSL v3)"),
          QStringLiteral("TLS 1.2 or later (stored as TLS v1)"),
          QStringLiteral("TLS 1.2 or later (stored blank)")};
}

// ---- FieldBinder -------------------------------------------------------------------------

FieldBinder::FieldBinder(SiteDocument& doc, QObject* parent) : QObject(parent), doc_(doc) {}

// The widget's class decides which kind of value passes through: Bytes for line and plain-text
// edits, bool for check boxes, int for number boxes and lists. The field's stored type must match,
// since Show reads it with std::get, which throws on any other type. Bind ends by showing the
// field, so the widget must be filled and ready beforehand.
void FieldBinder::Bind(Field field, QWidget* widget, QLabel* label) {
  widgets_[field] = widget;
  if (label) {
    labels_[field] = label;
    label->setBuddy(widget);
  }
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    connect(line, &QLineEdit::textEdited, this, [this, field] { LineEdited(field); });
  } else if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
    // textChanged, like a number box's valueChanged below, also fires when the program sets the
    // value, so both test showing_. The signals used for the other widgets (textEdited, clicked,
    // activated) come from the person's own action and need no such test.
    connect(lines, &QPlainTextEdit::textChanged, this, [this, field, lines] {
      if (!showing_) Edited(field, LinesFromQt(lines->toPlainText()));
    });
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    connect(box, &QCheckBox::clicked, this, [this, field](bool on) { Edited(field, on); });
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    const FieldInfo& info = InfoOf(field);
    // The range is set before the signal is connected, so a value clamped by it isn't taken for an
    // edit, and before Show, because a new QSpinBox spans 0 to 99 and a stored 800 would appear as
    // 99.
    spin->setRange(info.min, info.max);
    // As wide as its largest value, not the page.
    spin->setSizePolicy(QSizePolicy::Fixed, spin->sizePolicy().verticalPolicy());
    TakeWheelOnlyWithFocus(spin);
    connect(spin, &QSpinBox::valueChanged, this, [this, field](int value) {
      if (!showing_) Edited(field, value);
    });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    connect(combo, &QComboBox::activated, this, [this, field](int index) { Edited(field, index); });
    TakeWheelOnlyWithFocus(combo);
    // As wide as its longest entry, also after a translation changed the entries.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->setSizePolicy(QSizePolicy::Fixed, combo->sizePolicy().verticalPolicy());
  }
  // This filter is how leaving a field is noticed; see eventFilter.
  widget->installEventFilter(this);
  // Text dragged in from elsewhere is copied (a plain-text field takes drops on its viewport).
  if (auto* lines = qobject_cast<QPlainTextEdit*>(widget))
    TakeDropsAsCopies(lines->viewport());
  else if (qobject_cast<QLineEdit*>(widget))
    TakeDropsAsCopies(widget);
  Show(field);
}

// Typing in either box runs the same comparison in LineEdited. Only the first box's text is ever
// stored; the second just has to equal it. The Show at the end copies the stored password into the
// second box, so an untouched pair agrees from the start.
void FieldBinder::Confirm(Field field, QLineEdit* confirm, QLabel* differ) {
  confirms_[field] = {confirm, differ};
  connect(confirm, &QLineEdit::textEdited, this, [this, field] { LineEdited(field); });
  differ->hide();
  Show(field);
}

// Bound to line edits alone, which makes the cast valid. For a confirmed field, with "abc" in the
// first box and "ab" in the second, the warning appears and nothing is stored; typing the "c"
// makes them equal, and "abc" goes to the document. A field without a confirmation is stored at
// each keystroke.
void FieldBinder::LineEdited(Field field) {
  auto* line = static_cast<QLineEdit*>(widgets_.at(field));
  const auto it = confirms_.find(field);
  if (it != confirms_.end()) {
    const Confirmation& c = it->second;
    // Text set from elsewhere than the keyboard (a localization file) needs no second typing.
    if (!line->hasFocus() && !c.confirm->hasFocus()) c.confirm->setText(line->text());
    const bool same = line->text() == c.confirm->text();
    c.differ->setVisible(!same);
    // The document keeps the password it had until the two agree.
    if (!same) return;
  }
  Edited(field, FromQt(line->text()));
}

void FieldBinder::Edited(Field field, FieldValue value) {
  try {
    // The preview lock covers just the change itself. It is released when the try block ends, also
    // by an exception, so neither the error report nor the Show below runs while it is held.
    std::lock_guard lock(doc_.PreviewLock());
    doc_.Set(field, std::move(value));
  } catch (const CorvaneError& e) {
    doc_.Ui().ReportError(e.Message(), e.Detail());
  }
  // The document may have refused or changed the value (a port put back, a question
  // answered No): show what it holds.
  Show(field);
}

// Does nothing for a field that was not bound. showing_ is put back to its earlier value and not
// simply cleared, so a Show that runs inside another one leaves the outer one still protected from
// its own signals.
void FieldBinder::Show(Field field) {
  const auto it = widgets_.find(field);
  if (it == widgets_.end()) return;
  QWidget* widget = it->second;
  const FieldValue& value = doc_.Value(field);
  const bool wasShowing = showing_;
  showing_ = true;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    // The field the person is typing in keeps its cursor when it already shows the value.
    if (FromQt(line->text()) != std::get<Bytes>(value)) line->setText(ToQt(std::get<Bytes>(value)));
    if (const auto c = confirms_.find(field); c != confirms_.end()) {
      // A value the document took (or holds anew, after an open) is confirmed.
      if (c->second.confirm->text() != line->text()) c->second.confirm->setText(line->text());
      c->second.differ->hide();
    }
  } else if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
    // Setting the text again would lose the cursor and the undo history, and Show runs after every
    // keystroke, so the text is replaced only when it really differs.
    if (LinesFromQt(lines->toPlainText()) != std::get<Bytes>(value))
      lines->setPlainText(LinesToQt(std::get<Bytes>(value)));
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    // setChecked does not raise clicked, so this can't come back as an edit.
    box->setChecked(std::get<bool>(value));
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    if (spin->value() != std::get<int>(value)) spin->setValue(std::get<int>(value));
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // As with setChecked, the signal that Bind listens to, activated, stays silent here.
    combo->setCurrentIndex(std::get<int>(value));
  }
  showing_ = wasShowing;
}

void FieldBinder::ShowAll() {
  for (const auto& [field, widget] : widgets_) Show(field);
}

// The label is greyed with its widget. The document alone decides, from its present values, which
// fields can be used, so this has to run again after a change to any field that others depend on.
void FieldBinder::RefreshEnabled() {
  for (const auto& [field, widget] : widgets_) {
    const bool on = doc_.FieldEnabled(field);
    widget->setEnabled(on);
    if (const auto label = labels_.find(field); label != labels_.end())
      label->second->setEnabled(on);
  }
}

QWidget* FieldBinder::WidgetOf(Field field) const {
  const auto it = widgets_.find(field);
  return it == widgets_.end() ? nullptr : it->second;
}

// Raises fieldLeft when a bound widget loses the focus, whether or not its value changed. The base
// class's answer is returned, so the widget still gets the event itself. Only the registered
// widget is matched; the second password box has no such filter.
bool FieldBinder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    for (const auto& [field, widget] : widgets_)
      if (widget == watched) {
        emit fieldLeft(field);
        break;
      }
  }
  return QObject::eventFilter(watched, event);
}

// ---- FieldPages --------------------------------------------------------------------------

FieldPages::FieldPages(SiteDocument& doc, QWidget* owner)
    : QObject(owner), doc_(doc), binder_(doc, this) {
  // Both pages must be built before the three calls below. RefreshFeed writes to a line on the
  // Template page and a note on the Settings page, RefreshEnabled covers the fields of both, and
  // PlaceBitmapGroup needs the Template page's layout.
  template_ = BuildTemplate();
  settings_ = BuildSettings();
  RefreshFeed();
  binder_.RefreshEnabled();
  PlaceBitmapGroup();
}

QScrollArea* FieldPages::BuildTemplate() {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  templateLayout_ = v;
  // Puts a caption above a box of several lines and binds the two. Without a label name, the label
  // is called after its field, with "Label" at the end.
  auto addLines = [&](QBoxLayout* layout, Field f, const char* caption,
                      const char* labelName = nullptr, int lines = 4) {
    auto* label = Label(caption, labelName);
    if (!labelName) label->setObjectName(NameOf(f) + QStringLiteral("Label"));
    auto* edit = LinesEdit(f, lines);
    layout->addWidget(label);
    layout->addWidget(edit);
    binder_.Bind(f, edit, label);
  };

  addLines(v, Field::Htm1, "HTML from the beginning of the page to the news section:", nullptr, 6);
  QLabel* colorsNote = Label("Copy the following to the Header to enable colors:", "ColorsNote");
  v->addWidget(colorsNote);
  styleSheetInclude_ = new QLineEdit;
  colorsNote->setBuddy(styleSheetInclude_);  // names the field for screen readers
  styleSheetInclude_->setObjectName(QStringLiteral("HTStyleSheetInclude"));
  styleSheetInclude_->setReadOnly(true);
  // This line is computed and belongs to no field, so the binder does not refresh it; FieldChanged
  // sets it anew when the style sheet's name changes.
  styleSheetInclude_->setText(ToQt(doc_.HTStyleSheetInclude()));
  v->addWidget(styleSheetInclude_);
  QLabel* feedNote = Label("Copy the following to the Header to offer the news feed:", "FeedNote");
  v->addWidget(feedNote);
  // Stays empty until RefreshFeed fills it at the end of the constructor.
  feedInclude_ = new QLineEdit;
  feedNote->setBuddy(feedInclude_);
  feedInclude_->setObjectName(QStringLiteral("HTFeedInclude"));
  feedInclude_->setReadOnly(true);
  v->addWidget(feedInclude_);

  auto* index = Group(" Index (Optional) ", "GroupBox1", false);
  auto* iv = new QVBoxLayout(index);
  auto* inCheck =
      CheckBox(Field::InCheckBox, "Put an index of all news report Titles above the news reports.");
  iv->addWidget(inCheck);
  binder_.Bind(Field::InCheckBox, inCheck);
  addLines(iv, Field::InHtm1, "HTML before the Index Titles.", "Label9", 2);
  addLines(iv, Field::InHtm2, "HTML after the Index Titles:", "Label24", 2);
  addLines(iv, Field::InHtm3, "HTML after the Index:", "Label25", 2);
  v->addWidget(index);

  addLines(v, Field::Htm2, "HTML before the news Heading:");
  addLines(v, Field::Htm3, "HTML between the Heading and the Date:");
  addLines(v, Field::Htm4, "HTML between the Date and the News Body:");
  auto* noDate = CheckBox(Field::HtmNoDate, "Don't insert Date");
  v->addWidget(noDate);
  binder_.Bind(Field::HtmNoDate, noDate);

  // Caption and box share one widget so that PlaceBitmapGroup can move them together. The picture
  // group must be added to the layout straight after this block, as the swap counts on the two
  // being neighbours.
  htm5Block_ = new QWidget;
  auto* h5 = new QVBoxLayout(htm5Block_);
  h5->setContentsMargins(0, 0, 0, 0);
  addLines(h5, Field::Htm5, "HTML at the end of the News Body:");
  v->addWidget(htm5Block_);

  bitmapGroup_ = Group(" Bitmap (Optional) ", "GroupBox2", false);
  auto* bv = new QVBoxLayout(bitmapGroup_);
  auto* bitCheck =
      CheckBox(Field::BitCheckBox, "Enable the option to add a bitmap image to the article");
  bv->addWidget(bitCheck);
  binder_.Bind(Field::BitCheckBox, bitCheck);
  addLines(bv, Field::BmpHtm01, "HTML before the bitmap:", nullptr, 2);
  addLines(bv, Field::BmpHtm02, "HTML after the bitmap:", nullptr, 2);
  addLines(bv, Field::BmpHtm03, "HTML if no bitmap is chosen:", nullptr, 2);
  auto* form = new QFormLayout;
  auto addForm = [&](QFormLayout* f, Field field, const char* caption, QWidget* widget) {
    auto* label = Label(caption);
    label->setObjectName(NameOf(field) + QStringLiteral("Label"));
    f->addRow(label, widget);
    binder_.Bind(field, widget, label);
  };
  addForm(form, Field::ImgElements, "<Img> elements:", LineEdit(Field::ImgElements));
  auto* maxW = new QSpinBox;
  // No range is set here; Bind takes it from the field's description, as it does for the other
  // number boxes.
  maxW->setObjectName(QStringLiteral("MaxWidth"));
  addForm(form, Field::MaxWidth, "Max. Width:", maxW);
  auto* maxH = new QSpinBox;
  maxH->setObjectName(QStringLiteral("MaxHeight"));
  addForm(form, Field::MaxHeight, "Max. Height:", maxH);
  auto* jpeg = new QSpinBox;
  jpeg->setObjectName(QStringLiteral("JpegCompression"));
  addForm(form, Field::JpegCompression, "Jpeg quality rate:", jpeg);
  form->addRow(QString(), Label("100=highest quality, 1=highest compression", "JpegQualityNote"));
  bv->addLayout(form);
  auto* before = CheckBox(Field::ImgBeforeBody, "Place before News Body");
  bv->addWidget(before);
  binder_.Bind(Field::ImgBeforeBody, before);
  v->addWidget(bitmapGroup_);

  addLines(v, Field::Htm6,
           "HTML from the end of the news section until the end of the page:", nullptr, 6);
  auto* urlForm = new QFormLayout;
  addForm(urlForm, Field::HtmUrlAtt, "Detected URL's attributes:", LineEdit(Field::HtmUrlAtt));
  v->addLayout(urlForm);
  auto* cc = CheckBox(Field::HtmDisableCC,
                      "Disable HTML Code conversion for support of multibyte Unicode Charsets.");
  v->addWidget(cc);
  binder_.Bind(Field::HtmDisableCC, cc);

  auto* front = Group(" Front Page Date (Optional) ", "GroupBox3", false);
  auto* fv = new QVBoxLayout(front);
  auto* frontCheck =
      CheckBox(Field::FrontCheckBox, "Put the date of the last update on the front page");
  fv->addWidget(frontCheck);
  binder_.Bind(Field::FrontCheckBox, frontCheck);
  addLines(fv, Field::fHtm1, "Front page before Date:", "Label21", 2);
  addLines(fv, Field::fHtm2, "Front Page after Date:", "Label22", 2);
  v->addWidget(front);

  auto* passForm = new QFormLayout;
  auto* pass = LineEdit(Field::EditPass, true);
  auto* passRow = new QWidget;
  auto* ph = new QHBoxLayout(passRow);
  ph->setContentsMargins(0, 0, 0, 0);
  ph->addWidget(pass);
  ph->addWidget(Label("(Leave empty for no password)", "NoPasswordNote"));
  auto* passLabel = Label("Edit HTML / Settings password", "EditPassLabel");
  passForm->addRow(passLabel, passRow);
  // The binder gets the password box itself, not the row around it, since it chooses its handling
  // by the widget's class.
  binder_.Bind(Field::EditPass, pass, passLabel);
  // The settings password is typed twice: a mistyped one would lock the site's own developer
  // out. These texts are message texts, so the localization walk leaves them out.
  auto* confirm = new QLineEdit;
  confirm->setObjectName(QStringLiteral("EditPassConfirm"));
  confirm->setEchoMode(QLineEdit::Password);
  confirm->setProperty(kMessageTextControl, true);
  passConfirmLabel_ = new QLabel;
  passConfirmLabel_->setTextFormat(Qt::PlainText);
  passConfirmLabel_->setProperty(kMessageTextControl, true);
  passConfirmLabel_->setBuddy(confirm);
  passDiffer_ = new QLabel;
  passDiffer_->setTextFormat(Qt::PlainText);
  passDiffer_->setProperty(kMessageTextControl, true);
  QPalette red = passDiffer_->palette();
  red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
  passDiffer_->setPalette(red);
  auto* confirmRow = new QWidget;
  confirmRow->setProperty(kMessageTextControl, true);
  auto* ch = new QHBoxLayout(confirmRow);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->addWidget(confirm);
  ch->addWidget(passDiffer_);
  passForm->addRow(passConfirmLabel_, confirmRow);
  binder_.Confirm(Field::EditPass, confirm, passDiffer_);
  // Fills the two password texts just created. BuildSettings calls it again for the controls it
  // adds.
  ShowMessageTexts();
  addForm(passForm, Field::AltNewsBrowse, "Alternative newspage preview start",
          LineEdit(Field::AltNewsBrowse));
  v->addLayout(passForm);
  v->addStretch(1);
  return ScrollPage("TemplateScroll", content);
}

// Reads the texts from the message table each time, so a later call puts new wording into widgets
// that already stand. The tests for null let it run from BuildTemplate, before the Settings page
// has made the last two controls.
void FieldPages::ShowMessageTexts() {
  if (passConfirmLabel_) passConfirmLabel_->setText(ToQt(Msg(MsgConfirmNewPassword)));
  if (passDiffer_) passDiffer_->setText(ToQt(Msg(MsgPasswordsDiffer)));
  if (showFromDate_) showFromDate_->setText(ToQt(Msg(MsgShowFromDate)));
  // A number box shows this text in place of the number when it stands at its minimum, so the
  // lowest page size reads as words.
  if (archivePageSize_) archivePageSize_->setSpecialValueText(ToQt(Msg(MsgArchivePageSizeAuto)));
}

QScrollArea* FieldPages::BuildSettings() {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  // `row` is what the form shows beside the caption when it is more than the field's widget.
  auto addForm = [&](QFormLayout* f, Field field, const char* caption, QWidget* widget,
                     QWidget* row = nullptr) {
    auto* label = Label(caption);
    label->setObjectName(NameOf(field) + QStringLiteral("Label"));
    f->addRow(label, row ? row : widget);
    binder_.Bind(field, widget, label);
    return label;
  };
  auto addCheck = [&](QFormLayout* f, Field field, const char* caption) {
    auto* box = CheckBox(field, caption);
    f->addRow(QString(), box);
    binder_.Bind(field, box);
  };

  auto* ftp = Group(" FTP Settings ", "FTPSettings", true);
  auto* ff = new QFormLayout(ftp);
  // The note about sftp:// sits right under the host in the field's own column: a form
  // row of its own would be as tall as the note wrapped narrow, whatever its real width.
  auto* hostBox = new QWidget;
  auto* hostColumn = new QVBoxLayout(hostBox);
  hostColumn->setContentsMargins(0, 0, 0, 0);
  auto* host = LineEdit(Field::FtpHost);
  hostColumn->addWidget(host);
  auto* sftp = Label(
      "sftp://host selects SFTP (port 22 when Port is 21; with an empty password a key from "
      "ssh-agent or ~/.ssh logs in)",
      "SftpNote");
  sftp->setWordWrap(true);
  hostColumn->addWidget(sftp);
  // The form shows the column with the note, while the binder and the label's buddy get the line
  // edit inside it.
  addForm(ff, Field::FtpHost, "FTP host:", host, hostBox);
  addForm(ff, Field::FtpPort, "Port:", PortEdit(Field::FtpPort));
  addCheck(ff, Field::FtpPassive, "Passive");
  addCheck(ff, Field::TemporaryNames, "Upload to temporary names and rename");
  addForm(ff, Field::UserName, "Username:", LineEdit(Field::UserName));
  addForm(ff, Field::PassWord, "Password:", LineEdit(Field::PassWord, true));
  addForm(ff, Field::BaseDir, "Base Dir:", LineEdit(Field::BaseDir));
  addForm(ff, Field::HTMFileName, "HTM File:", LineEdit(Field::HTMFileName));
  addForm(ff, Field::URLlink, "URL dest:", LineEdit(Field::URLlink));
  addCheck(ff, Field::CheckSite, "Check the site after updating");
  addForm(ff, Field::FrontName, "FrontPage:", LineEdit(Field::FrontName));
  addForm(ff, Field::ImageDir, "Image Dir:", LineEdit(Field::ImageDir));
  addForm(ff, Field::ImagePrefix, "Image Prefix:", LineEdit(Field::ImagePrefix));
  addForm(ff, Field::CssName, "CSS file:", LineEdit(Field::CssName));
  // FTP over TLS. The list keeps the document's stored entries, but shows what each one
  // makes the transfer do: every entry connects with TLS 1.2 or later (the SSL versions and
  // TLS 1.0 that older documents name are broken and never offered).
  auto* ssl = Group(" SSL settings ", "SSLSettings", false);
  auto* sf = new QFormLayout(ssl);
  addCheck(sf, Field::UseSSL, "Use SSL");
  auto* sslVersion = new QComboBox;
  sslVersion->setObjectName(QStringLiteral("SSLVersion"));
  // The entries must be there before Bind, which selects the stored index at once; an empty list
  // has nothing to select.
  sslVersion->addItems(SslVersionTexts());
  sf->addRow(QString(), sslVersion);
  binder_.Bind(Field::SSLVersion, sslVersion);
  auto* sslNote = Label(
      "FTP over TLS (AUTH TLS) with TLS 1.2 or later; a server without it is refused.", "SslNote");
  sslNote->setWordWrap(true);
  sf->addRow(sslNote);
  ff->addRow(ssl);

  ff->addRow(Label("Proxy settings ", "ProxyHeading"));
  auto* proxyType = new QComboBox;
  proxyType->setObjectName(QStringLiteral("ProxyType"));
  // As with the SSL list, the position of an entry is the value stored, so the order must not
  // change.
  proxyType->addItems({QStringLiteral("No Proxy"), QStringLiteral("HTTP Proxy with FTP Support"),
                       QStringLiteral("Open"), QStringLiteral("Site"),
                       QStringLiteral("Transparent"), QStringLiteral("User Pass"),
                       QStringLiteral("User Site")});
  ff->addRow(QString(), proxyType);
  binder_.Bind(Field::ProxyType, proxyType);
  // The search succeeds because the form belongs to this group box, so addRow has already made the
  // heading its child.
  ftp->findChild<QLabel*>(QStringLiteral("ProxyHeading"))->setBuddy(proxyType);  // its name
  addForm(ff, Field::ProxyHost, "Proxy host:", LineEdit(Field::ProxyHost));
  addForm(ff, Field::ProxyPort, "Port:", PortEdit(Field::ProxyPort));
  addForm(ff, Field::ProxyName, "Username:", LineEdit(Field::ProxyName));
  addForm(ff, Field::ProxyPass, "Password:", LineEdit(Field::ProxyPass, true));

  ff->addRow(Label("Server Backup ", "BackupHeading"));
  addCheck(ff, Field::MkBackup, "Save a copy of the WSU file on the server");
  addForm(ff, Field::BackupName, "Path- and filename:", LineEdit(Field::BackupName));
  addCheck(ff, Field::RetShow, "Show Retrieve option in users menu");
  addCheck(ff, Field::AutoSync, "Auto Synchronize");
  addCheck(ff, Field::AutoROM, "Only when run from a Read-Only device");
  addCheck(ff, Field::DontSaveNow, "Disable quick Save function (not Save As...)");
  v->addWidget(ftp);

  auto* browser = Group(" Internal Browser Settings ", "GroupBox5", true);
  auto* bf = new QFormLayout(browser);
  addForm(bf, Field::ServerPort, "Internal webserver portnumber:", PortEdit(Field::ServerPort));
  auto* extLabel =
      Label("Serve files with these extensions as HTML (and parse for SSI)", "HtmExtensionsLabel");
  auto* ext = LinesEdit(Field::HtmExtensions, 2);
  bf->addRow(extLabel);
  bf->addRow(ext);
  binder_.Bind(Field::HtmExtensions, ext, extLabel);
  v->addWidget(browser);

  auto* feed = Group(" News Feed ", "FeedGroup", true);
  auto* nf = new QFormLayout(feed);
  addCheck(nf, Field::FeedCheckBox, "Publish a news feed");
  addForm(nf, Field::FeedName, "Feed file:", LineEdit(Field::FeedName));
  addForm(nf, Field::FeedTitle, "Feed title:", LineEdit(Field::FeedTitle));
  nf->addRow(QString(), Label("(Leave empty for the title of the news page)", "FeedTitleNote"));
  // Created empty; RefreshFeed gives it the document's reason, or hides it when there is none.
  feedOffReason_ = Label("", "FeedOffReason");
  feedOffReason_->setWordWrap(true);
  nf->addRow(feedOffReason_);
  v->addWidget(feed);

  // When articles appear: with the box ticked an article dated in the future waits for its date.
  auto* articles = Group(" Articles ", "ArticlesGroup", true);
  auto* arf = new QFormLayout(articles);
  showFromDate_ = CheckBox(Field::ShowFromDate, "Show articles from their date on");
  arf->addRow(QString(), showFromDate_);
  binder_.Bind(Field::ShowFromDate, showFromDate_);
  v->addWidget(articles);
  // The articles past the display count, on pages of their own.
  auto* archive = Group(" Archive ", "ArchiveGroup", true);
  auto* acf = new QFormLayout(archive);
  addCheck(acf, Field::ArchiveCheckBox, "Keep older articles on archive pages");
  // Must exist before ShowMessageTexts runs below, which gives it the text for its lowest value.
  archivePageSize_ = new QSpinBox;
  archivePageSize_->setObjectName(QStringLiteral("ArchivePageSize"));
  addForm(acf, Field::ArchivePageSize, "Articles per archive page:", archivePageSize_);
  addForm(acf, Field::ArchiveName, "Archive file:", LineEdit(Field::ArchiveName));
  auto* archiveNote = Label(
      "N stands for the page number: the newest archive page is 1. The pages go into the "
      "folder of the news page.",
      "ArchiveNote");
  archiveNote->setWordWrap(true);
  acf->addRow(QString(), archiveNote);
  ShowMessageTexts();
  v->addWidget(archive);

  auto* about = Group(" Custom About Box ", "CustomAbout", true);
  auto* af = new QFormLayout(about);
  auto* textLabel = Label("About Box Text:", "Label30");
  auto* text = LinesEdit(Field::CTextEdit, 3);
  // This is ordinary text, not HTML, so the application's normal font replaces the fixed-width
  // one. The height keeps the three lines LinesEdit measured with the old font.
  text->setFont(QFont());
  af->addRow(textLabel, text);
  binder_.Bind(Field::CTextEdit, text, textLabel);
  // Adds one row of the About box. Field::Count_ as the last argument stands for "no link": the
  // customer's name gets no check box, while the other four rows get a "Link" box bound to a field
  // of its own.
  auto addLinked = [&](Field field, const char* caption, const char* labelName, Field link) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* edit = LineEdit(field);
    h->addWidget(edit, 1);
    auto* label = Label(caption, labelName);
    af->addRow(label, row);
    binder_.Bind(field, edit, label);
    if (link != Field::Count_) {
      auto* box = CheckBox(link, "Link");
      h->addWidget(box);
      binder_.Bind(link, box);
    }
  };
  addLinked(Field::CNEdit, "Customer's Name:", "Label31", Field::Count_);
  addLinked(Field::CDEdit, "Customer's Email:", "Label32", Field::CDL);
  addLinked(Field::CSEdit, "Customer's Site:", "Label36", Field::CSL);
  addLinked(Field::SDEdit, "Your Email:", "Label33", Field::SDL);
  addLinked(Field::SWEdit, "Your Site:", "Label37", Field::SWL);
  auto* logo = Group(" Custom Logo ", "GroupBox4", false);
  auto* lv = new QVBoxLayout(logo);
  auto* note =
      Label("JPEG, BMP, EMF, WMF or ICO file of 337x113 Pixels. It will be stored in the WSU file.",
            "Label7");
  note->setWordWrap(true);
  lv->addWidget(note);
  loadLogo_ = new QPushButton(QStringLiteral("Browse Disk and Load Image"));
  loadLogo_->setObjectName(QStringLiteral("Button2"));
  lv->addWidget(loadLogo_, 0, Qt::AlignLeft);
  af->addRow(logo);
  v->addWidget(about);
  v->addStretch(1);
  return ScrollPage("SettingsScroll", content);
}

// The way in for a field changed in the document. Besides the field itself, the feed texts and
// enabled states are refreshed whichever field it was, because both are worked out from the
// document as a whole. The style sheet line and the order of the blocks each hang on one field and
// are touched for that one only.
void FieldPages::FieldChanged(Field field) {
  binder_.Show(field);
  if (field == Field::CssName) styleSheetInclude_->setText(ToQt(doc_.HTStyleSheetInclude()));
  if (field == Field::ImgBeforeBody) PlaceBitmapGroup();
  RefreshFeed();
  binder_.RefreshEnabled();
}

void FieldPages::RefreshFeed() {
  feedInclude_->setText(ToQt(FeedLinkLine(doc_)));
  // The line stays readable while no feed is wanted, but greyed.
  feedInclude_->setEnabled(FeedWanted(doc_));
  const std::string reason = doc_.ExtensionsOffReason();
  feedOffReason_->setText(QString::fromStdString(reason));
  // An empty reason hides the note, so it takes no room in the form.
  feedOffReason_->setVisible(!reason.empty());
}

// Puts the picture group before or after the news body's closing HTML, to match the "Place before
// News Body" box. With the closing block at 10 and the group at 11, ticking the box finds 11 < 10
// false and swaps them; a second call finds them in order and returns, so calling it again does no
// harm.
void FieldPages::PlaceBitmapGroup() {
  const int h5 = templateLayout_->indexOf(htm5Block_);
  const int bmp = templateLayout_->indexOf(bitmapGroup_);
  const bool before = doc_.Flag(Field::ImgBeforeBody);
  if (before == (bmp < h5)) return;  // they already stand so
  // Swap the two places.
  const int first = std::min(h5, bmp);
  QWidget* a = templateLayout_->itemAt(first)->widget();
  QWidget* b = templateLayout_->itemAt(first + 1)->widget();
  // Both are taken out before either goes back in, so that first and first + 1 are again the two
  // free places. removeWidget takes a widget out of the layout without deleting it, and
  // insertWidget puts it back.
  templateLayout_->removeWidget(a);
  templateLayout_->removeWidget(b);
  templateLayout_->insertWidget(first, b);
  templateLayout_->insertWidget(first + 1, a);
}

// Collects the group, its labels, fields, link boxes and logo button by object name. A name that
// isn't found is left out without notice, so the list never holds a null but may be shorter than
// the names given.
std::vector<QWidget*> FieldPages::CustomAboutControls() const {
  std::vector<QWidget*> list;
  for (const char* name :
       {"CustomAbout", "Label30", "CTextEdit", "Label31", "CNEdit",    "CDEdit",  "CSEdit",
        "SDEdit",      "SWEdit",  "Label32",   "Label33", "Label36",   "Label37", "Label7",
        "CDL",         "CSL",     "SDL",       "SWL",     "GroupBox4", "Button2"})
    if (auto* w = settings_->findChild<QWidget*>(QLatin1String(name))) list.push_back(w);
  return list;
}

// Each control is switched singly, not just the group, because a child disabled on its own stays
// so when its parent is enabled. RefreshEnabled later sets the bound fields anew, but not the
// group box, and a disabled group keeps all its children disabled.
void FieldPages::CAboutAble(bool enable) {
  for (QWidget* w : CustomAboutControls()) w->setEnabled(enable);
}

// The text fields of the Template page, except the settings password. WidgetOf returns nullptr for
// an unbound field and the result is added unchecked, so name only fields that one of the two
// builders binds.
std::vector<QWidget*> FieldPages::TemplateControls() const {
  std::vector<QWidget*> list;
  for (Field f :
       {Field::Htm1, Field::InHtm1, Field::InHtm2, Field::InHtm3, Field::Htm2, Field::Htm3,
        Field::Htm4, Field::Htm5, Field::Htm6, Field::fHtm1, Field::fHtm2, Field::BmpHtm01,
        Field::BmpHtm02, Field::BmpHtm03, Field::ImgElements, Field::AltNewsBrowse})
    list.push_back(binder_.WidgetOf(f));
  return list;
}

// EditPass is listed here although its box stands on the Template page; the binder serves both
// pages, so the lookup finds it all the same. Number boxes, check boxes and drop-down lists are
// left out, as in TemplateControls.
std::vector<QWidget*> FieldPages::SettingsControls() const {
  std::vector<QWidget*> list;
  for (Field f : {Field::FtpHost,   Field::UserName,    Field::PassWord,   Field::BaseDir,
                  Field::URLlink,   Field::HTMFileName, Field::FrontName,  Field::EditPass,
                  Field::ImageDir,  Field::ImagePrefix, Field::ProxyName,  Field::ProxyPass,
                  Field::ProxyHost, Field::ServerPort,  Field::BackupName, Field::CNEdit,
                  Field::CDEdit,    Field::CSEdit,      Field::SDEdit,     Field::SWEdit,
                  Field::CTextEdit})
    list.push_back(binder_.WidgetOf(f));
  return list;
}

}  // namespace corvane::ui
