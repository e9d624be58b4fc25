// The edge between document bytes and Qt's text: every text a widget shows or takes goes
// through the code page of the character set chosen in "Use Charset".
#pragma once

#include <QString>

#include "core/bytes.h"

namespace corvane::ui {

// The character set the window uses now (a "Use Charset" number).
int CurrentCharset();
void SetCurrentCharset(int charset);

QString ToQt(BytesView bytes);
Bytes FromQt(const QString& text);

// Multi-line fields hold CR LF between lines; widgets hold "\n".
QString LinesToQt(BytesView bytes);
Bytes LinesFromQt(const QString& text);

}  // namespace corvane::ui
