/*
 * Gives the editor its fonts, palette colours, date and image conversions, and two event filters
 * that tame the mouse wheel and drops. Each filter is one shared object for the whole program, put
 * on a widget by TakeWheelOnlyWithFocus or TakeDropsAsCopies. The wheel filter turns events away
 * from boxes without the focus, while the drop filter sends the widget a copy-only twin of the
 * event and passes its answer back to the source. The conversions keep no state, except that
 * SerifFont looks up its family just once.
 */
#include "ui/editor_helpers.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>
#include <cstring>

#include "core/clock.h"

namespace corvane::ui {

namespace {

// Numbers not listed, such as 0 or 238, count as Latin, so FontForCharset then asks for no more
// than Latin letters.
QFontDatabase::WritingSystem WritingSystemOf(int charset) {
  switch (charset) {
    case 128: return QFontDatabase::Japanese;
    case 129:
    case 130: return QFontDatabase::Korean;
    case 134: return QFontDatabase::SimplifiedChinese;
    case 136: return QFontDatabase::TraditionalChinese;
    case 161: return QFontDatabase::Greek;
    case 163: return QFontDatabase::Vietnamese;
    case 177: return QFontDatabase::Hebrew;
    case 178: return QFontDatabase::Arabic;
    case 204: return QFontDatabase::Cyrillic;
    case 222: return QFontDatabase::Thai;
    case 2: return QFontDatabase::Symbol;
    default: return QFontDatabase::Latin;
  }
}

// Watches the wheel over the boxes it guards (and over their inner line edits).
class WheelGuard : public QObject {
 public:
  static WheelGuard& Instance() {
    static WheelGuard* guard = new WheelGuard;  // lives as long as the program
    return *guard;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // The guarded box is the watched widget or the box its inner line edit belongs to.
    QWidget* box = qobject_cast<QWidget*>(watched);
    // Over a spin box's inner line edit the climb ends at the spin box, whose focus decides. The
    // ignored event then goes to the spin box itself, which has the same filter, and from there to
    // the page.
    while (box && !qobject_cast<QAbstractSpinBox*>(box) && !qobject_cast<QComboBox*>(box))
      box = box->parentWidget();
    if (!box || box->hasFocus()) return false;
    // Not taken: the event goes on to the parents, up to the scroll area of the page.
    event->ignore();
    return true;
  }
};

// Hands a drag from elsewhere to the widget as one that offers only a copy, and reports the
// widget's answer back to the source as a copy.
class DropCopier : public QObject {
 public:
  static DropCopier& Instance() {
    static DropCopier* copier = new DropCopier;  // lives as long as the program
    return *copier;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // The type test must come before the cast, since only drag and drop events are QDropEvents.
    // While passing_ is set, the twin sent below goes through this same filter untouched; without
    // that it would be handled again.
    if (passing_ || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
      return false;
    auto* drop = static_cast<QDropEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* source = qobject_cast<QWidget*>(drop->source());
    // The source is null for a drag from another program, so that counts as coming from elsewhere.
    // Both directions are tested because a drag may start at a field's viewport or at the field.
    if (!widget || (source && (source == widget || widget->isAncestorOf(source) ||
                               source->isAncestorOf(widget))))
      return false;  // moved inside the field itself
    if (!(drop->possibleActions() & Qt::CopyAction)) {
      drop->ignore();
      return true;
    }
    // A source that offers copy alone needs no twin. One that offers copy and move gets past here,
    // and the widget is shown copy alone.
    if (drop->possibleActions() == Qt::CopyAction) return false;
    bool accepted = false;
    passing_ = true;
    if (type == QEvent::Drop) {
      QDropEvent copy(drop->position(), Qt::CopyAction, drop->mimeData(), drop->buttons(),
                      drop->modifiers());
      QCoreApplication::sendEvent(watched, &copy);
      accepted = copy.isAccepted();
    } else if (type == QEvent::DragEnter) {
      QDragEnterEvent copy(drop->position().toPoint(), Qt::CopyAction, drop->mimeData(),
                           drop->buttons(), drop->modifiers());
      QCoreApplication::sendEvent(watched, &copy);
      accepted = copy.isAccepted();
    } else {
      QDragMoveEvent copy(drop->position().toPoint(), Qt::CopyAction, drop->mimeData(),
                          drop->buttons(), drop->modifiers());
      QCoreApplication::sendEvent(watched, &copy);
      accepted = copy.isAccepted();
    }
    passing_ = false;
    if (accepted)
      AcceptAsCopy(drop);
    else
      drop->ignore();
    return true;
  }

 private:
  bool passing_ = false;
};

}  // namespace

void TakeDropsAsCopies(QWidget* widget) {
  if (widget) widget->installEventFilter(&DropCopier::Instance());
}

void TakeWheelOnlyWithFocus(QWidget* widget) {
  if (!widget) return;
  // StrongFocus still takes the focus by Tab and click, but not by the wheel.
  if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
  widget->installEventFilter(&WheelGuard::Instance());
  // Only children that exist now are guarded, so call this once the box is complete.
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (child->focusPolicy() == Qt::WheelFocus) child->setFocusPolicy(Qt::StrongFocus);
    child->installEventFilter(&WheelGuard::Instance());
  }
}

bool AcceptAsCopy(QDropEvent* event) {
  if (!(event->possibleActions() & Qt::CopyAction)) {
    event->ignore();
    return false;
  }
  // Accepting with accept() keeps the action set here; acceptProposedAction() would go back to
  // what the source proposed.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

QFont SerifFont(int pointSize, bool bold) {
  static const bool hasTimes = QFontDatabase::hasFamily(QStringLiteral("Times New Roman"));
  QFont font;
  font.setStyleHint(QFont::Serif);
  // fontconfig resolves "serif" to the desktop's serif family.
  font.setFamilies(hasTimes ? QStringList{QStringLiteral("Times New Roman")}
                            : QStringList{QStringLiteral("serif")});
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

namespace {
bool IsDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128;
}
}  // namespace

QColor NavyText(const QPalette& palette) {
  return IsDark(palette) ? palette.color(QPalette::Link) : QColor(0, 0, 128);
}

QColor SilverBase(const QPalette& palette) {
  return IsDark(palette) ? QColor(64, 64, 64) : QColor(192, 192, 192);
}

QFont FontForCharset(const QFont& base, int charset) {
  const auto system = WritingSystemOf(charset);
  const QString own = base.family();
  QFont font = base;
  // A name like "serif" is an alias, so the font it resolves to is asked for its writing systems.
  // Pass the plain font and not an earlier result, because family() gives just the first family,
  // which may by then be the substitute.
  const QFontInfo resolved{QFont(own)};
  if (QFontDatabase::writingSystems(resolved.family()).contains(system)) {
    font.setFamilies({own});
    return font;
  }
  const QStringList families = QFontDatabase::families(system);
  if (families.isEmpty()) {
    font.setFamilies({own});
    return font;
  }
  font.setFamilies({families.first(), own});
  return font;
}

QDate DateOf(double dateTime) {
  const CivilDate c = FromDateTime(dateTime);
  return QDate(c.year, c.month, c.day);
}

double WithDate(double dateTime, const QDate& date) {
  double fraction = 0;
  // For −1.25 the fraction is 0.25, six in the morning. Moved to day 45000 it gives 45000.25, and
  // moved to day −2 it gives −2.25. A date-time that is not finite counts as midnight.
  if (std::isfinite(dateTime)) fraction = std::fabs(dateTime - std::trunc(dateTime));
  const double days = ToDateTime({date.year(), date.month(), date.day(), 0, 0, 0});
  // Before 1899-12-30 the fraction counts away from zero, as the date-time type has it.
  return days >= 0 ? days + fraction : days - fraction;
}

QImage ToQImage(const Image& image) {
  if (image.Empty()) return {};
  // The wrapper borrows the raster's memory, hence the copy that is returned. The row length is
  // given because QImage otherwise expects rows padded to 4 bytes: 5 pixels take 15 bytes here,
  // not 16.
  QImage wrapped(image.rgb.data(), image.width, image.height, image.width * 3,
                 QImage::Format_RGB888);
  return wrapped.copy();
}

Image FromQImage(const QImage& source) {
  Image image;
  if (source.isNull()) return image;
  QImage rgb;
  if (source.hasAlphaChannel()) {
    // Transparent parts show on white, as on a page.
    rgb = QImage(source.size(), QImage::Format_RGB888);
    rgb.fill(Qt::white);
    QPainter painter(&rgb);
    painter.drawImage(0, 0, source);
  } else {
    rgb = source.convertToFormat(QImage::Format_RGB888);
  }
  image.width = rgb.width();
  image.height = rgb.height();
  // Widening before the multiplication keeps a large picture from overflowing int: 30000 × 30000 ×
  // 3 is 2.7 billion.
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Rows are copied singly, since QImage may pad each one while the raster has no gaps.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                rgb.constScanLine(y), static_cast<std::size_t>(image.width) * 3);
  return image;
}

}  // namespace corvane::ui
