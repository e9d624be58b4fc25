// The About box: built once, shown and hidden; the developer's page follows the document.
#include "ui/about_box.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "articles/picture.h"
#include "core/program.h"
#include "core/project_urls.h"
#include "document/site_document.h"
#include "preview/request_handler.h"
#include "ui/editor_helpers.h"
#include "ui/icons.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// The box keeps its own light grey whatever the desktop's colours are, so its black values
// and dark grey names stay readable.
const QColor kBackground(212, 208, 200);
const QColor kNameColour(64, 64, 64);

// The bug page comes from kProjectBugsPage, so the text names the same address as the rest of the
// build. It is read as Latin-1.
QString Credits() {
  return QStringLiteral(
             "Corvane keeps the news page of a small web site up to date.\n"
             "\n"
             "Please report any bugs.\n"
             "Bug reports and questions: ") +
         QString::fromLatin1(kProjectBugsPage) + QStringLiteral("\n\n") +
         QStringLiteral(
             "Corvane is built with:\n"
             "- Qt, for its windows.\n"
             "- Boost.Asio and Boost.Beast, for the internal web server and the FTP transfers.\n"
             "- libjpeg-turbo, for JPEG pictures. This software is based in part on the work of "
             "the "
             "Independent JPEG Group.\n"
             "- stb_image, for other pictures.\n"
             "- libwmf, libemf2svg and librsvg, for Windows metafiles.\n"
             "\n"
             "Many thanks to all contributors for your excellent work!");
}

// The parent owns the label. The colour is set on the label's own palette, so it wins over the
// black WindowText that the box hands down to its children.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  const QColor& colour) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  return label;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QLatin1String(name));
  memo->setGeometry(geometry);
  memo->setReadOnly(true);
  // Read-only, yet it takes the keyboard: the typed characters feed the hidden unlock.
  memo->setFocusPolicy(Qt::StrongFocus);
  // A scroll bar that is always there keeps the wrapping width the same for short and long texts.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Base, SilverBase(p));
  memo->setPalette(p);
  return memo;
}

}  // namespace

// Makes each part at its designed place, then lets FitToTexts place them again. FitToTexts follows
// the part pointers without checking them, so it has to run after the last part is made.
TAbout::TAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("About"));
  setWindowTitle(QStringLiteral("About"));
  // These flags replace the ones QDialog sets. With CustomizeWindowHint the title bar carries only
  // what is listed here: the title and the close button.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(false);
  // FitToTexts repeats these two numbers as the smallest size, and the places below as smallest
  // widths; change them in both.
  setFixedSize(349, 407);
  QPalette p = palette();
  p.setColor(QPalette::Window, kBackground);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Button, kBackground);
  p.setColor(QPalette::ButtonText, Qt::black);
  setPalette(p);
  setAutoFillBackground(true);

  panel1_ =
      MakeLabel(this, "Panel1", QStringLiteral("Version:"), QRect(196, 4, 60, 18), kNameColour);
  panel1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  aboutVersion_ =
      MakeLabel(this, "AboutVersion", ToQt(VersionText()), QRect(262, 4, 83, 18), Qt::black);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("PageControl2"));
  pages_->setGeometry(2, 4, 345, 361);
  // The two pages are made without a parent; addTab gives them to the tab widget, which then owns
  // them.
  developers_ = new QWidget;
  developers_->setObjectName(QStringLiteral("DevelopersSheet"));
  vendor_ = new QWidget;
  vendor_->setObjectName(QStringLiteral("VendorSheet"));
  pages_->addTab(developers_, QStringLiteral("Site Developer"));
  pages_->addTab(vendor_, QStringLiteral("Corvane"));
  pages_->setCurrentWidget(developers_);

  // The site developer's page.
  customImage_ = new QLabel(developers_);
  customImage_->setObjectName(QStringLiteral("CustomImage"));
  customImage_->setGeometry(0, 0, 337, 113);
  customImage_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  customText_ = MakeMemo(developers_, "CustomText", QRect(8, 117, 321, 105));
  struct Place {
    AboutLine line;
    const char* name;
    int x, y;
  };
  // Designed places on the page. Each line reaches to the same right edge, 329: a line at x 8 is
  // 321 wide, one at x 132 is 197 wide.
  const Place places[] = {{AboutLine::DeveloperEmail, "LEm", 8, 226},
                          {AboutLine::DeveloperSite, "LWs", 8, 243},
                          {AboutLine::CustomerName, "LCn", 132, 264},
                          {AboutLine::CustomerEmail, "LCd", 132, 281},
                          {AboutLine::CustomerSite, "LCw", 132, 298}};
  // The labels are stored by their AboutLine value, not by their place in this table. ShowDocument
  // and FitToTexts follow the pointer of each line in AboutLines(), so a new line needs an entry
  // here as well.
  for (const Place& place : places) {
    const std::size_t i = static_cast<std::size_t>(place.line);
    const int width = 329 - place.x;
    lines_[i] = MakeLabel(developers_, place.name,
                          QString::fromLatin1(AboutLineOf(place.line).initialCaption),
                          QRect(place.x, place.y, width, 16), Qt::black);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse button on it.
    lines_[i]->installEventFilter(this);
  }
  label28_ = MakeLabel(developers_, "Label28", QStringLiteral("Site developed for:"),
                       QRect(8, 264, 122, 16), kNameColour);

  // The program's own page.
  image1_ = new QLabel(vendor_);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setGeometry(4, 0, 329, 113);
  image1_->setAlignment(Qt::AlignCenter);
  image1_->setPixmap(AppIcon().pixmap(96, 96));
  corvaneInfo_ = MakeMemo(vendor_, "CorvaneInfo", QRect(8, 117, 321, 209));
  corvaneInfo_->setPlainText(Credits());
  // Both memos feed the one key buffer through eventFilter, so typing counts on either page.
  for (QPlainTextEdit* memo : {customText_, corvaneInfo_}) memo->installEventFilter(this);

  // Below the pages.
  label35_ = MakeLabel(this, "Label35", QStringLiteral("More Info at:"), QRect(8, 372, 84, 16),
                       kNameColour);
  label34_ = MakeLabel(this, "Label34", QString::fromLatin1(kProductHomePage),
                       QRect(94, 372, 168, 16), Qt::black);
  QFont linkFont = label34_->font();
  linkFont.setUnderline(true);
  label34_->setFont(linkFont);
  label34_->setCursor(Qt::PointingHandCursor);
  label34_->installEventFilter(this);
  button3_ = new QPushButton(QStringLiteral("OK."), this);
  button3_->setObjectName(QStringLiteral("Button3"));
  button3_->setGeometry(266, 372, 75, 25);
  // Hiding keeps the box and its contents alive for the next time it is shown.
  connect(button3_, &QPushButton::clicked, this, &QDialog::hide);

  FitToTexts();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// The designed places are the smallest: a caption longer than its place (a translation, a
// larger font) widens its label, moves what follows it and widens the box.
void TAbout::FitToTexts() {
  // The larger of the designed width and the width the text asks for: a caption that needs 70 in a
  // place of 60 gets 70, one that needs 40 keeps 60.
  const auto need = [](const QWidget* w, int designed) {
    return std::max(designed, w->sizeHint().width());
  };
  // One height serves all the text lines, measured on a single caption and never below the
  // designed 16.
  const int rowHeight = std::max(16, label35_->sizeHint().height());
  const int versionWidth = need(aboutVersion_, 83);
  const int panelWidth = need(panel1_, 60);
  const int label35Width = need(label35_, 84);
  const int label34Width = need(label34_, 168);
  const int buttonWidth = need(button3_, 75);
  const int label28Width = need(label28_, 122);
  // The version sits at the right of the page tabs, never over them.
  const int tabsRight = 2 + pages_->tabBar()->sizeHint().width();
  // Tabs, a gap of 8, the "Version:" caption, a gap of 6, the version and a margin of 4. Tabs
  // ending at 182 with the designed widths need 182 + 8 + 60 + 6 + 83 + 4 = 343.
  const int topRow = tabsRight + 8 + panelWidth + 6 + versionWidth + 4;
  // The designed widths alone come to 8 + 84 + 6 + 168 + 4 + 75 + 8 = 353, so this row already
  // asks for more than 349 and the box grows by at least 4.
  const int bottomRow = 8 + label35Width + 6 + label34Width + 4 + buttonWidth + 8;
  const int w = std::max({349, topRow, bottomRow});
  const int grow = w - 349;
  const int h = 407 + std::max(0, rowHeight - 16);
  // This runs at each show, so an unchanged size must leave the box where the user moved it. A
  // visible box that does change size keeps its top left corner.
  if (size() != QSize(w, h)) {
    setFixedSize(w, h);
    // A box not on screen yet opens centred at its new size.
    if (!isVisible())
      if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
  }

  // The top row is placed from the right edge inwards: in a box 353 wide the version starts at 353
  // - 4 - 83 = 266 and its caption at 266 - 6 - 60 = 200.
  aboutVersion_->setGeometry(w - 4 - versionWidth, 4, versionWidth, 18);
  panel1_->setGeometry(aboutVersion_->x() - 6 - panelWidth, 4, panelWidth, 18);
  pages_->setGeometry(2, 4, w - 4, 361);
  // The pages' own parts: the texts and lines take the width the box grew by.
  customText_->setGeometry(8, 117, 321 + grow, 105);
  const int linesRight = 329 + grow;
  // Each line keeps its x here and is stretched to the common right edge. The three customer lines
  // get their final places further down, once the width of the caption beside them is known.
  for (const AboutLineInfo& info : AboutLines()) {
    QLabel* line = lines_[static_cast<std::size_t>(info.line)];
    line->setFixedHeight(rowHeight);
    line->setFixedWidth(std::max(0, linesRight - line->x()));
  }
  label28_->setGeometry(8, 264, label28Width, rowHeight);
  // The customer lines start 6 to the right of their caption: 8 + 122 + 6 = 136 for the designed
  // width, 164 for a caption 150 wide.
  const int customerLeft = std::max(132, 8 + label28Width + 6);
  int y = 264;
  for (AboutLine line :
       {AboutLine::CustomerName, AboutLine::CustomerEmail, AboutLine::CustomerSite}) {
    lines_[static_cast<std::size_t>(line)]->setGeometry(
        customerLeft, y, std::max(0, linesRight - customerLeft), rowHeight);
    // With rows of 16 the three lines stand at 264, 281 and 298, as designed; taller rows push the
    // later ones down.
    y += rowHeight + 1;
  }
  image1_->setGeometry(4, 0, 329 + grow, 113);
  corvaneInfo_->setGeometry(8, 117, 321 + grow, 209);
  label35_->setGeometry(8, 372, label35Width, rowHeight);
  label34_->setGeometry(8 + label35Width + 6, 372, label34Width, rowHeight);
  button3_->setGeometry(w - 8 - buttonWidth, 372, buttonWidth, 25);
}

void TAbout::ShowProjectAddresses() {
  // The link opens this address, so it shows this address too.
  label34_->setText(QString::fromLatin1(kProductHomePage));
  FitToTexts();
}

// The parts are placed before QDialog handles the event, and the event is still passed on, so the
// usual handling of showing and font changes is kept.
bool TAbout::event(QEvent* event) {
  // A translation or another font changes the captions' widths.
  if (event->type() == QEvent::Show || event->type() == QEvent::FontChange ||
      event->type() == QEvent::LanguageChange)
    FitToTexts();
  return QDialog::event(event);
}

// The follower is a member because it carries its state from one document to the next. Captions
// and link flags come back indexed by AboutLine, in step with lines_ and links_.
void TAbout::ShowDocument(const SiteDocument& doc) {
  const AboutContent content = follower_.Follow(doc);
  const QString text = LinesToQt(content.text);
  // Setting the text again would put the cursor and the scroll position back to the start, so an
  // unchanged text is left alone.
  if (customText_->toPlainText() != text) customText_->setPlainText(text);
  for (const AboutLineInfo& info : AboutLines()) {
    const std::size_t i = static_cast<std::size_t>(info.line);
    // Until the follower shows the document's fields, the captions are read as Latin-1, the way
    // the constructor reads the initial ones; after that ToQt converts them.
    lines_[i]->setText(follower_.FieldsShown() ? ToQt(content.captions[i])
                                               : QString::fromLatin1(content.captions[i].c_str()));
    SetLinkStyle(info.line, content.links[i]);
  }
  ShowLogo(doc);
}

// Decodes only when the bytes differ from those shown last, since ShowDocument may be called again
// with the same logo.
void TAbout::ShowLogo(const SiteDocument& doc) {
  const std::optional<Logo>& logo = doc.GetLogo();
  if (!logo) {
    customImage_->clear();
    // Forgetting the bytes as well makes the same logo decode and show again if it comes back
    // later.
    shownLogo_.clear();
    logoShown_ = false;
    return;
  }
  // The flag tells "no logo yet" from a logo of zero bytes, which would otherwise compare equal to
  // the empty shownLogo_.
  if (logoShown_ && shownLogo_ == logo->data) return;
  // Remembered before decoding, so a logo that fails to decode is not tried again at each call.
  shownLogo_ = logo->data;
  logoShown_ = true;
  try {
    customImage_->setPixmap(QPixmap::fromImage(ToQImage(DecodePicture(logo->data).image)));
  } catch (const PictureError&) {
    // A logo that cannot be decoded is kept in the document and written back unchanged;
    // there is just nothing to draw.
    customImage_->clear();
  }
}

void TAbout::SetLinkStyle(AboutLine line, bool link) {
  const std::size_t i = static_cast<std::size_t>(line);
  // eventFilter reads this flag to decide whether a click opens the line, so the look and the
  // behaviour change together here.
  links_[i] = link;
  // Starting from the label's own font keeps its family and size; only the style flags are set.
  QFont font = lines_[i]->font();
  font.setUnderline(link);
  font.setBold(false);
  font.setItalic(false);
  font.setStrikeOut(false);
  lines_[i]->setFont(font);
  if (link)
    lines_[i]->setCursor(Qt::PointingHandCursor);
  else
    lines_[i]->unsetCursor();
}

// The target is worked out from the caption on screen, so a click opens what the user reads.
// Without an openLink callback nothing happens.
void TAbout::LEmClick(AboutLine line) {
  if (!openLink) return;
  const std::size_t i = static_cast<std::size_t>(line);
  openLink(AboutLinkTarget(line, FromQt(lines_[i]->text())));
}

// Keys that give no text, such as the arrows, never reach the buffer. The password is asked for at
// each key, so a changed one counts from the next key on. On a match onUnlock runs first and the
// box hides after it.
void TAbout::CustomTextKeyPress(const QString& text) {
  if (text.isEmpty() || !settingsPassword) return;
  if (keyBuffer_.KeyPress(FromQt(text), settingsPassword())) {
    if (onUnlock) onUnlock();
    hide();
  }
}

bool TAbout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == customText_ || watched == corvaneInfo_)) {
    CustomTextKeyPress(static_cast<QKeyEvent*>(event)->text());
    return false;  // read-only memos still scroll and select with the keys
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The address comes from the constant, not from the label, whose text a localization may have
    // replaced.
    if (watched == label34_) {
      if (openLink) openLink(Bytes(kProductHomePage));
      return true;
    }
    for (const AboutLineInfo& info : AboutLines()) {
      const std::size_t i = static_cast<std::size_t>(info.line);
      // A line that is not a link at the moment falls through to the ordinary handling, so
      // clicking it does nothing special.
      if (watched == lines_[i] && links_[i]) {
        LEmClick(info.line);
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace corvane::ui
