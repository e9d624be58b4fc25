// Time and dates: the date-time of the document (days since 1899-12-30 as a double, the
// fraction being the time of day, local time), an injectable clock, and the date text that
// the pages show.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace corvane {

struct CivilDate {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

double ToDateTime(const CivilDate& date);
CivilDate FromDateTime(double value);

// `date` as the C library's broken-down time, with its day of the week; no daylight saving
// time is said (tm_isdst 0), so a caller that wants mktime to find it sets tm_isdst to -1.
std::tm ToTm(const CivilDate& date);

// The present moment, local time. Tests pin it with SetClock.
double Now();
void SetClock(std::function<double()> clock);  // an empty function restores the real clock

// The one short date format of the pages and of the editor's date field: the strftime
// format set with SetDateFormat (the command-line tool's --date-format), or else the short
// date of the person's locale (LC_TIME) with a four-digit year, date only.
std::string DateTextFormat();
// `value` in DateTextFormat under the person's locale: the date the pages show.
Bytes DateText(double value);
void SetDateFormat(std::optional<std::string> strftimeFormat);

// A strftime date format as a Qt date display format: %d → dd, %e → d, %m → MM, %Y → yyyy,
// %y → yy, %b → MMM, %B → MMMM, %a → ddd, %A → dddd, %F and %D spelled out, %-d and %-m
// unpadded, text between them quoted; conversions that are no part of a date are left out.
std::string QtDateFormat(std::string_view strftimeFormat);
// QtDateFormat of DateTextFormat: the editor's date field shows what the pages show.
std::string DateTextQtFormat();

}  // namespace corvane
