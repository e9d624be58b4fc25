#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>

namespace corvane::ui {

namespace {

// The name and description given here last: a control whose name still equals it takes a new
// one from its captions; one whose name differs was named by its window.
const char* const kGivenName = "corvaneGivenAccessibleName";
const char* const kGivenDescription = "corvaneGivenAccessibleDescription";

// A caption as it is read out: plain text, no mnemonic marks, no colon at its end.
QString Spoken(QString text) {
  if (Qt::mightBeRichText(text)) text = QTextDocumentFragment::fromHtml(text).toPlainText();
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  out = out.simplified();
  while (out.endsWith(QLatin1Char(':'))) out.chop(1);
  return out.trimmed();
}

bool IsControl(const QWidget* w) {
  if (qobject_cast<const QLabel*>(w)) return false;  // a label is read by its own text
  return w->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QMenu*>(w);
}

// Labels that name a control, by the control.
using Buddies = QHash<const QWidget*, const QLabel*>;

Buddies BuddiesOf(const QWidget* window) {
  Buddies buddies;
  for (const QLabel* label : window->findChildren<QLabel*>())
    if (label->buddy() && !buddies.contains(label->buddy())) buddies.insert(label->buddy(), label);
  return buddies;
}

// The control's own caption, where its kind has one.
QString CaptionOf(const QWidget* w) {
  if (w->isWindow() && !qobject_cast<const QMenu*>(w)) return w->windowTitle();
  if (const auto* menu = qobject_cast<const QMenu*>(w)) return menu->title();
  if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
    if (!tool->text().isEmpty()) return tool->text();
    if (tool->defaultAction()) return tool->defaultAction()->text();
    return {};
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return line->placeholderText();
  if (const auto* bar = qobject_cast<const QTabBar*>(w)) {
    // The row of page tabs is read as the pages it offers.
    QStringList tabs;
    for (int i = 0; i < bar->count(); ++i)
      if (bar->isTabVisible(i)) tabs << Spoken(bar->tabText(i));
    return tabs.join(QStringLiteral(", "));
  }
  if (const auto* pages = qobject_cast<const QTabWidget*>(w))
    return pages->tabText(pages->currentIndex());  // taken again when the page changes
  return {};
}

// The caption of the page of a tab widget that holds `w`: a scrolled area without a caption of
// its own (the list of articles, a page's scrolled content) is read as its page.
QString PageOf(const QWidget* w) {
  for (const QWidget* page = w; page && !page->isWindow(); page = page->parentWidget()) {
    const QWidget* stack = page->parentWidget();
    const auto* pages = stack ? qobject_cast<const QTabWidget*>(stack->parentWidget()) : nullptr;
    if (pages && pages->indexOf(const_cast<QWidget*>(page)) >= 0)
      return pages->tabText(pages->indexOf(const_cast<QWidget*>(page)));
  }
  return {};
}

// The caption of the nearest group box around `w`.
QString GroupOf(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
    if (const auto* group = qobject_cast<const QGroupBox*>(p)) return Spoken(group->title());
  return {};
}

// A part of a compound control (the text field of a number box or date, the visible area of
// a scrolled text) is read as the control it belongs to.
const QWidget* OwnerOf(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (!parent || w->isWindow()) return nullptr;
  if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent))
    if (area->viewport() == w) return parent;
  if (parent->focusProxy() == w || w->focusProxy() == parent) return parent;
  // The list that drops down from a drop-down list.
  if (const QWidget* popup = w->window(); popup != w && popup->parentWidget())
    if (const auto* combo = qobject_cast<const QComboBox*>(popup->parentWidget())) return combo;
  if (qobject_cast<const QLineEdit*>(w) && parent->focusPolicy() != Qt::NoFocus &&
      !qobject_cast<const QGroupBox*>(parent) && !parent->isWindow() &&
      parent->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).size() == 1 &&
      parent->metaObject()->className() != QByteArray("QWidget"))
    return parent;
  return nullptr;
}

QString NameFor(const QWidget* w, const Buddies& buddies, int depth = 0) {
  if (const QLabel* label = buddies.value(w)) {
    const QString text = Spoken(label->text());
    if (!text.isEmpty()) return text;
  }
  QString name = Spoken(CaptionOf(w));
  if (name.isEmpty()) name = Spoken(w->toolTip());
  if (name.isEmpty()) name = Spoken(w->statusTip());
  if (name.isEmpty() && depth < 3)
    if (const QWidget* owner = OwnerOf(w)) {
      name = owner->accessibleName();
      if (name.isEmpty()) name = NameFor(owner, buddies, depth + 1);
      if (name.isEmpty()) name = GroupOf(owner);
    }
  // A scrolled area without a caption of its own (the list of articles, a log) is read as its
  // page, or as its window.
  if (name.isEmpty() && qobject_cast<const QAbstractScrollArea*>(w)) name = Spoken(PageOf(w));
  if (name.isEmpty() && qobject_cast<const QAbstractScrollArea*>(w) && !w->isWindow())
    name = Spoken(w->window()->windowTitle());
  // Last, the group the control stands in (a drop-down list below the group's caption).
  if (name.isEmpty()) name = GroupOf(w);
  return name;
}

void NameOne(QWidget* w, const Buddies& buddies) {
  if (!IsControl(w)) return;
  if (auto* pages = qobject_cast<QTabWidget*>(w); pages && !pages->property(kGivenName).isValid())
    QObject::connect(pages, &QTabWidget::currentChanged, pages,
                     [pages] { NameOne(pages, BuddiesOf(pages->window())); });
  const QString given = w->property(kGivenName).toString();
  const QString current = w->accessibleName();
  if (current.isEmpty() || current == given) {
    const QString name = NameFor(w, buddies);
    w->setAccessibleName(name);
    w->setProperty(kGivenName, name);
  }
  const QString givenDescription = w->property(kGivenDescription).toString();
  const QString description = w->accessibleDescription();
  if (description.isEmpty() || description == givenDescription) {
    QString tip = Spoken(w->toolTip());
    if (tip == w->accessibleName()) tip.clear();
    w->setAccessibleDescription(tip);
    w->setProperty(kGivenDescription, tip);
  }
}

// Names each control as it is first shown, and a window's controls again whenever it is shown.
class NamingFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Show) return false;
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show) {
      if (w->isWindow()) NameAccessibly(w);
      return false;
    }
    if (IsControl(w)) NameOne(w, BuddiesOf(w->window()));
    return false;
  }
};

}  // namespace

void NameAccessibly(QWidget* root) {
  if (!root) return;
  const Buddies buddies = BuddiesOf(root->window());
  // Parents first, so that a part can take the name of the control it belongs to.
  NameOne(root, buddies);
  for (QWidget* w : root->findChildren<QWidget*>()) NameOne(w, buddies);
}

void InstallAccessibleNaming() {
  static NamingFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new NamingFilter(qApp);
  qApp->installEventFilter(filter);
}

void SetAccessibleTexts(QWidget* control, const QString& name, const QString& description) {
  control->setAccessibleName(name);
  control->setProperty(kGivenName, QVariant());
  if (!description.isEmpty()) {
    control->setAccessibleDescription(description);
    control->setProperty(kGivenDescription, QVariant());
  }
}

}  // namespace corvane::ui
