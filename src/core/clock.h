// Time and dates: the date-time of the document (days since 1899-12-30 as a double, the
// fraction being the time of day, local time), an injectable clock, and the date text that
// the pages show.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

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

// The short numeric date of the user's locale (LC_TIME) with a four-digit year, date only;
// or the strftime format set with SetDateFormat (the command-line tool's --date-format).
Bytes FormatDate(double value);
void SetDateFormat(std::optional<std::string> strftimeFormat);

}  // namespace corvane
