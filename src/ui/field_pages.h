// The Template and Settings pages: laid out from one list of (field, caption, kind of
// widget) in the order the window shows them, and bound to the document's fields by one
// binder, so that no field has glue of its own. Every widget carries its field's name.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QScrollArea>
#include <map>
#include <vector>

#include "document/site_document.h"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace corvane::ui {

// The entries of the SSL version list, by the index the document stores: what each one makes
// an FTP over TLS transfer use.
QStringList SslVersionTexts();

class FieldBinder : public QObject {
  Q_OBJECT
 public:
  explicit FieldBinder(SiteDocument& doc, QObject* parent = nullptr);

  // Binds a widget (QLineEdit, QPlainTextEdit, QCheckBox, QSpinBox, QComboBox) to a field:
  // it shows the field's value and every edit of the person goes through the document's
  // setter. `label`, when given, is enabled and disabled with the widget.
  void Bind(Field field, QWidget* widget, QLabel* label = nullptr);

  // Shows a field's value again (the document changed it).
  void Show(Field field);
  void ShowAll();
  // Enables every bound widget as the document's rules say (index fields follow their
  // check box, Htm4 follows "Don't insert Date", …).
  void RefreshEnabled();

  QWidget* WidgetOf(Field field) const;
  const std::map<Field, QWidget*>& Widgets() const { return widgets_; }

  // A bound text field that takes what is typed only once the same text is typed again in
  // `confirm` (a password that locks the person out if mistyped); `differ` shows while the
  // two differ.
  void Confirm(Field field, QLineEdit* confirm, QLabel* differ);

 signals:
  // The person left a field (CssName and JpegCompression act on leaving).
  void fieldLeft(corvane::Field field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Edited(Field field, FieldValue value);
  void LineEdited(Field field);

  struct Confirmation {
    QLineEdit* confirm;
    QLabel* differ;
  };
  std::map<Field, Confirmation> confirms_;

  SiteDocument& doc_;
  std::map<Field, QWidget*> widgets_;
  std::map<Field, QLabel*> labels_;
  bool showing_ = false;
};

// The two pages with their widgets; built once with the window.
class FieldPages : public QObject {
  Q_OBJECT
 public:
  FieldPages(SiteDocument& doc, QWidget* owner);

  QScrollArea* TemplatePage() const { return template_; }
  QScrollArea* SettingsPage() const { return settings_; }
  FieldBinder& Binder() { return binder_; }

  // The read-only line with the style sheet link; follows CssName.
  QLineEdit* StyleSheetInclude() const { return styleSheetInclude_; }
  // The read-only line with the news feed's link; follows the feed settings.
  QLineEdit* FeedInclude() const { return feedInclude_; }
  // Shows the feed's link line and why the extensions are off, when they are.
  void RefreshFeed();
  // Texts of the pages that come from the message texts (a localization file replaces them).
  void ShowMessageTexts();
  // "Browse Disk and Load Image" of the custom About group.
  QPushButton* LoadLogoButton() const { return loadLogo_; }

  // A field changed in the document: shows it, moves the picture group, follows the
  // enabling rules.
  void FieldChanged(Field field);
  // The picture group stands above "HTML at the end of the News Body:" exactly while the
  // picture goes before the body.
  void PlaceBitmapGroup();
  // Every widget of TemplateControls, then of SettingsControls (they take the charset).
  std::vector<QWidget*> TemplateControls() const;
  std::vector<QWidget*> SettingsControls() const;
  // The custom About group and the 20 controls in it (the group itself among them); they are
  // enabled or disabled together.
  std::vector<QWidget*> CustomAboutControls() const;
  void CAboutAble(bool enable);

 private:
  QScrollArea* BuildTemplate();
  QScrollArea* BuildSettings();

  SiteDocument& doc_;
  FieldBinder binder_;
  QScrollArea* template_ = nullptr;
  QScrollArea* settings_ = nullptr;
  QLineEdit* feedInclude_ = nullptr;
  QLabel* feedOffReason_ = nullptr;
  QSpinBox* archivePageSize_ = nullptr;
  QLineEdit* styleSheetInclude_ = nullptr;
  QPushButton* loadLogo_ = nullptr;
  QBoxLayout* templateLayout_ = nullptr;
  QWidget* htm5Block_ = nullptr;
  QGroupBox* bitmapGroup_ = nullptr;
  QLabel* passConfirmLabel_ = nullptr;
  QCheckBox* showFromDate_ = nullptr;
  QLabel* passDiffer_ = nullptr;
};

}  // namespace corvane::ui
