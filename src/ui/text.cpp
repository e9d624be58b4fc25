/*
 * Converts document bytes to QString and back by way of UTF-8, reading one process-wide charset
 * number afresh at each conversion.
 */
#include "ui/text.h"

#include <atomic>

#include "core/codec.h"

namespace corvane::ui {

namespace {
std::atomic<int> charset{0};
}

int CurrentCharset() {
  return charset.load();
}
void SetCurrentCharset(int value) {
  charset.store(value);
}

QString ToQt(BytesView bytes) {
  return QString::fromStdString(BytesToUtf8(bytes, CurrentCharset()));
}

Bytes FromQt(const QString& text) {
  return Utf8ToBytes(text.toStdString(), CurrentCharset());
}

QString LinesToQt(BytesView bytes) {
  QString text = ToQt(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text;
}

Bytes LinesFromQt(const QString& text) {
  QString lines = text;
  // Existing pairs shrink to \n first; otherwise the next replacement would turn "a\r\nb" into
  // "a\r\r\nb".
  lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return FromQt(lines);
}

}  // namespace corvane::ui
