// The About box: the site developer's page (the document's logo, text and contact lines, some
// of them links) and the program's own page with its credits, the version above both. It
// follows the document it is handed and holds the hidden unlock of the settings.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "app/about.h"
#include "core/bytes.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace corvane {
class SiteDocument;
}

namespace corvane::ui {

class TAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TAbout(QWidget* parent = nullptr);

  // Shows the document's custom About data: the text, the five lines, their link styles
  // and the logo.
  void ShowDocument(const SiteDocument& doc);

  // Opens a link's address in the browser (the address as one argument).
  std::function<void(const Bytes&)> openLink;
  // The settings password, for the hidden unlock; and what unlocking does.
  std::function<Bytes()> settingsPassword;
  std::function<void()> onUnlock;

  QTabWidget* PageControl2() const { return pages_; }
  QWidget* DevelopersSheet() const { return developers_; }
  QWidget* VendorSheet() const { return vendor_; }
  QLabel* CustomImage() const { return customImage_; }
  QPlainTextEdit* CustomText() const { return customText_; }
  QPlainTextEdit* CorvaneInfo() const { return corvaneInfo_; }
  QLabel* Line(AboutLine line) const { return lines_[static_cast<std::size_t>(line)]; }
  QLabel* Label34() const { return label34_; }
  QLabel* AboutVersion() const { return aboutVersion_; }
  QPushButton* Button3() const { return button3_; }
  // Places the captions so that each shows whole: the designed places, wider where a caption
  // needs it (a translation); the box grows with them. Runs whenever the box is shown.
  void FitToTexts();
  // The program's home page on the link below the pages, as this build names it, whatever a
  // localization wrote there (the link opens the build's address).
  void ShowProjectAddresses();
  // A line is shown as a link and answers clicks.
  bool IsLink(AboutLine line) const { return links_[static_cast<std::size_t>(line)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void SetLinkStyle(AboutLine line, bool link);
  void LEmClick(AboutLine line);
  void CustomTextKeyPress(const QString& text);
  void ShowLogo(const SiteDocument& doc);

  QTabWidget* pages_ = nullptr;
  QWidget* developers_ = nullptr;
  QWidget* vendor_ = nullptr;
  QLabel* customImage_ = nullptr;
  QPlainTextEdit* customText_ = nullptr;
  QPlainTextEdit* corvaneInfo_ = nullptr;
  std::array<QLabel*, kAboutLineCount> lines_{};
  std::array<bool, kAboutLineCount> links_{};
  QLabel* label34_ = nullptr;
  QLabel* label35_ = nullptr;
  QLabel* label28_ = nullptr;
  QLabel* panel1_ = nullptr;
  QLabel* image1_ = nullptr;
  QLabel* aboutVersion_ = nullptr;
  QPushButton* button3_ = nullptr;
  AboutFollower follower_;
  AboutKeyBuffer keyBuffer_;
  Bytes shownLogo_;  // the logo bytes on screen, so an unchanged logo is not decoded again
  bool logoShown_ = false;
};

}  // namespace corvane::ui
