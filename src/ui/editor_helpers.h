// Small conversions the article editor needs at the edge between the library and Qt: the
// editor fonts and the character set's writing system, the document's date-time and QDate,
// and the library's RGB raster and QImage.
#pragma once

#include <QDate>
#include <QFont>
#include <QImage>
#include <QPalette>

class QDropEvent;
class QWidget;

#include "articles/picture.h"

namespace corvane::ui {

// The window's accent colours, fitted to the desktop's palette: navy for counts and silver
// behind the upload log on a light desktop; on a dark one the palette's link colour and a
// dark grey, so the text stays readable.
QColor NavyText(const QPalette& palette);
QColor SilverBase(const QPalette& palette);

// "Times New Roman" at the given size, or the desktop's serif where that family is missing.
QFont SerifFont(int pointSize, bool bold = false);

// `base` (one of the fonts above) when its family covers the writing system of a "Use
// Charset" number, else the first family that does, with `base`'s family behind it; `base`
// when none is installed.
QFont FontForCharset(const QFont& base, int charset);

// The calendar date of a date-time (days since 1899-12-30, the fraction the time of day).
QDate DateOf(double dateTime);
// `dateTime` with its date part replaced by `date`; the time of day stays as it was.
double WithDate(double dateTime, const QDate& date);

// A copy of an RGB raster as a QImage, and back (alpha dropped).
QImage ToQImage(const Image& image);
Image FromQImage(const QImage& image);

// Number boxes, drop-down lists and date fields take the mouse wheel only while they have
// the keyboard focus; otherwise the wheel goes on to the page behind them, which scrolls. The
// wheel no longer gives them the focus either.
void TakeWheelOnlyWithFocus(QWidget* widget);

// Takes a drop as a copy: the person's file or text stays where it came from. False (and the
// drop refused) when the source offers no copy.
bool AcceptAsCopy(QDropEvent* event);

// Text or files dragged onto the widget from elsewhere are taken as a copy, whatever the
// source proposes; a drag inside the widget itself moves as before.
void TakeDropsAsCopies(QWidget* widget);

}  // namespace corvane::ui
