#include "ui/localize_windows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "core/codec.h"

namespace corvane::ui {

QString LocTextCodec::ToQt(BytesView bytes) const {
  if (utf8) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString::fromStdString(BytesToUtf8(bytes, charset));
}

Bytes LocTextCodec::FromQt(const QString& text) const {
  if (utf8) return text.toStdString();
  return Utf8ToBytes(text.toStdString(), charset);
}

namespace {

// How a control uses the three values of an entry.
enum class Kind {
  Caption,   // window, label, button, check box, group box, panel, page, tool bar
  LineEdit,  // single-line edit: hint and text
  Combo,     // combo box: hint and text
  Memo,      // multi-line edit: caption and text both replace the lines
  HintOnly,  // page control, scroll box, list box, number box, progress bar
};

// The tab page a widget is, with its page control.
QTabWidget* PageControlOf(QWidget* w) {
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  if (!stack) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  return tabs && tabs->indexOf(w) >= 0 ? tabs : nullptr;
}

// A page out of its page control for now: it keeps its caption in a property.
bool IsParkedPage(QWidget* w) {
  return w->property(kParkedPageCaption).isValid() && !PageControlOf(w);
}

Kind KindOf(QWidget* w) {
  if (w->isWindow()) return Kind::Caption;
  if (qobject_cast<QLineEdit*>(w)) return Kind::LineEdit;
  if (qobject_cast<QComboBox*>(w)) return Kind::Combo;
  if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) return Kind::Memo;
  if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
      qobject_cast<QGroupBox*>(w) || qobject_cast<QToolBar*>(w) || qobject_cast<QMenuBar*>(w) ||
      PageControlOf(w) || IsParkedPage(w))
    return Kind::Caption;
  if (qobject_cast<QTabWidget*>(w) || qobject_cast<QAbstractScrollArea*>(w) ||
      qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QProgressBar*>(w))
    return Kind::HintOnly;
  // A plain widget or frame is a panel.
  const QByteArray cls = w->metaObject()->className();
  if (cls == "QWidget" || cls == "QFrame") return Kind::Caption;
  return Kind::HintOnly;
}

// Drawn elements have no window of their own: they are compared, never walked into.
bool IsDrawn(QWidget* w) {
  if (qobject_cast<QLabel*>(w) || qobject_cast<QToolButton*>(w)) return true;
  if (auto* frame = qobject_cast<QFrame*>(w))
    return frame->metaObject()->className() == QByteArray("QFrame") &&
           (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine);
  return false;
}

QString Caption(QWidget* w) {
  if (w->isWindow()) return w->windowTitle();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (QTabWidget* tabs = PageControlOf(w)) return tabs->tabText(tabs->indexOf(w));
  if (IsParkedPage(w)) return w->property(kParkedPageCaption).toString();
  return w->windowTitle();
}

void SetCaption(QWidget* w, const QString& v) {
  if (w->isWindow())
    w->setWindowTitle(v);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(v);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(v);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(v);
  else if (QTabWidget* tabs = PageControlOf(w))
    tabs->setTabText(tabs->indexOf(w), v);
  else if (IsParkedPage(w))
    w->setProperty(kParkedPageCaption, v);
  else
    w->setWindowTitle(v);
}

QString MemoLines(QWidget* w) {
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  return static_cast<QTextEdit*>(w)->toPlainText();
}

void SetMemoLines(QWidget* w, QString v) {
  v.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (v == MemoLines(w)) return;
  if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlainText(v);
  else
    static_cast<QTextEdit*>(w)->setPlainText(v);
}

// A drop-down list's text is its items, one per line (the item chosen stays chosen); an
// editable box's text is what its edit holds.
QString ComboText(QComboBox* c) {
  if (c->isEditable()) return c->currentText();
  QStringList items;
  for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
  return items.join(QLatin1String("\r\n"));
}

void SetComboText(QComboBox* c, const QString& v) {
  if (c->isEditable()) {
    if (c->currentText() != v) c->setEditText(v);
    return;
  }
  const QStringList items =
      QString(v).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
  for (int i = 0; i < c->count() && i < items.size(); ++i) c->setItemText(i, items[i]);
}

LocalizationEntry Current(QWidget* w, const LocTextCodec& codec) {
  LocalizationEntry e;
  e.hint = codec.FromQt(w->toolTip());
  switch (KindOf(w)) {
    case Kind::Caption: e.caption = codec.FromQt(Caption(w)); break;
    case Kind::LineEdit: e.text = codec.FromQt(static_cast<QLineEdit*>(w)->text()); break;
    case Kind::Combo: e.text = codec.FromQt(ComboText(static_cast<QComboBox*>(w))); break;
    case Kind::Memo: {
      QString lines = MemoLines(w);
      lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
      e.caption = e.text = codec.FromQt(lines);
      break;
    }
    case Kind::HintOnly: break;
  }
  return e;
}

std::optional<LocControl> Node(QWidget* w, const LocTextCodec& codec,
                               std::vector<AppliedEntry>* applied, bool root) {
  // Other windows (the About box is the main window's child) are walked on their own; pop-up
  // menus are not controls.
  if (!root && (w->isWindow() || qobject_cast<QMenu*>(w))) return std::nullopt;
  if (w->property(kMessageTextControl).toBool()) return std::nullopt;
  LocControl node;
  node.windowed = !IsDrawn(w);
  const QString name = w->objectName();
  if (w->property(kUnnamedControl).toBool())
    node.name = Bytes();
  else if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
    node.name = name.toStdString();
  if (node.name) {
    QPointer<QWidget> target(w);
    node.apply = [target, codec, applied, name](const LocalizationEntry& entry) {
      if (!target) return;
      ApplyEntry(target, entry, codec);
      if (applied) applied->push_back({name, entry});
    };
    node.current = [target, codec] {
      return target ? Current(target, codec) : LocalizationEntry{};
    };
  }
  if (!node.windowed) return node;
  // The menu bar's entries are drawn parts without a name: each takes the caption of an
  // entry with an empty name, in menu order.
  if (auto* bar = qobject_cast<QMenuBar*>(w))
    for (QAction* a : bar->actions()) {
      if (!a->menu()) continue;
      LocControl entry;
      entry.name = Bytes();
      entry.windowed = false;
      QPointer<QMenu> menu(a->menu());
      entry.apply = [menu, codec](const LocalizationEntry& e) {
        if (!menu) return;
        menu->setTitle(codec.ToQt(e.caption));
        menu->menuAction()->setToolTip(codec.ToQt(e.hint));
      };
      entry.current = [menu, codec] {
        LocalizationEntry e;
        if (menu) e.caption = codec.FromQt(menu->title());
        return e;
      };
      node.children.push_back(std::move(entry));
    }
  std::vector<QWidget*> children;
  for (QObject* child : w->children())
    if (child->isWidgetType()) children.push_back(static_cast<QWidget*>(child));
  // Showing a page raises it among its siblings; pages keep the order of their tabs, and a
  // page out of its page control for now keeps the place it has in it.
  if (auto* stack = qobject_cast<QStackedWidget*>(w))
    std::stable_sort(children.begin(), children.end(), [stack](QWidget* a, QWidget* b) {
      const auto place = [stack](QWidget* page) {
        const int i = stack->indexOf(page);
        if (i < 0 && page->property(kParkedPageIndex).isValid())
          return static_cast<unsigned>(page->property(kParkedPageIndex).toInt());
        return static_cast<unsigned>(i);
      };
      return place(a) < place(b);
    });
  for (QWidget* child : children)
    if (auto sub = Node(child, codec, applied, false)) node.children.push_back(std::move(*sub));
  return node;
}

}  // namespace

void ApplyEntry(QWidget* w, const LocalizationEntry& entry, const LocTextCodec& codec) {
  const QString caption = codec.ToQt(entry.caption);
  const QString hint = codec.ToQt(entry.hint);
  const QString text = codec.ToQt(entry.text);
  const Kind kind = KindOf(w);
  if (kind == Kind::Caption && Caption(w) != caption) SetCaption(w, caption);
  if (kind == Kind::Memo) SetMemoLines(w, caption);
  if (w->toolTip() != hint) {
    w->setToolTip(hint);
    if (QTabWidget* tabs = PageControlOf(w)) tabs->setTabToolTip(tabs->indexOf(w), hint);
  }
  switch (kind) {
    case Kind::LineEdit: {
      auto* edit = static_cast<QLineEdit*>(w);
      if (edit->text() != text) {
        edit->setText(text);
        emit edit->textEdited(text);  // as if typed: the field takes it
      }
      break;
    }
    case Kind::Combo: SetComboText(static_cast<QComboBox*>(w), text); break;
    case Kind::Memo:
      SetMemoLines(w, text);  // the text value wins over the caption value
      break;
    default: break;
  }
}

LocControl ControlTree(QWidget* window, const LocTextCodec& codec,
                       std::vector<AppliedEntry>* applied) {
  return *Node(window, codec, applied, true);
}

void ApplyRecorded(QWidget* window, const std::vector<AppliedEntry>& applied,
                   const LocTextCodec& codec) {
  for (const AppliedEntry& a : applied) {
    QWidget* target =
        a.control == window->objectName() ? window : window->findChild<QWidget*>(a.control);
    if (target) ApplyEntry(target, a.entry, codec);
  }
}

}  // namespace corvane::ui
