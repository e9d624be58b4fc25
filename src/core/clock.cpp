#include "core/clock.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace corvane {

namespace {

// The mutex and the two overrides are function-local statics, so they exist at their first use,
// even if that comes while other globals are being initialised.
std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}
std::function<double()>& ClockOverride() {
  static std::function<double()> f;
  return f;
}
std::optional<std::string>& DateFormatOverride() {
  static std::optional<std::string> f;
  return f;
}

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the year's
  // end. 2000-03-01 gives era 5, yoe 0, doy 0, so 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil: 11017 gives era 5 and doe 0, hence mp 0, which is March, and
// 2000-03-01 again.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Comes to -25569, so subtracting it moves a day count from 1970 to the document's epoch and
// adding it moves back.
const long long kEpochOffset = DaysFromCivil(1899, 12, 30);  // 1899-12-30 from 1970-01-01

// The person's time locale (from the environment), made once: making it loads the locale's
// files, which costs more than formatting the dates of a whole news page. Null when the
// environment names no locale the system has.
locale_t TimeLocale() {
  static const locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  return loc;
}

// The locale's date format with a four-digit year.
std::string LocaleDateFormat() {
  std::string format = "%m/%d/%Y";
  if (const locale_t loc = TimeLocale()) {
    const char* f = nl_langinfo_l(D_FMT, loc);
    if (f && *f) format = f;
  }
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      // Reads the percent sign and its letter as a pair, so "%d.%m.%y" becomes "%d.%m.%Y" while
      // the y in "%%y" stays plain text.
      char c = format[i + 1];
      if (c == 'y') c = 'Y';
      if (c == 'D') {  // %D is %m/%d/%y
        out += "%m/%d/%Y";
      } else {
        out += '%';
        out += c;
      }
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

double ToDateTime(const CivilDate& date) {
  const long long days =
      DaysFromCivil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)) -
      kEpochOffset;
  const double fraction = (date.hour * 3600.0 + date.minute * 60.0 + date.second) / 86400.0;
  // Before the epoch the fraction counts away from zero, as the date-time type has it.
  return days >= 0 ? days + fraction : days - fraction;
}

CivilDate FromDateTime(double value) {
  CivilDate c;
  // NaN, infinities and huge values give the default 1899-12-30 at midnight; the casts to integers
  // below need a value in range.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return c;  // far outside any calendar
  const double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  CivilFromDays(static_cast<long long>(whole) + kEpochOffset, c.year, c.month, c.day);
  long long seconds = std::llround(fraction * 86400.0);
  // A fraction just short of a whole day can round up to 86400 seconds; it is held at 23:59:59,
  // since the date has already been fixed.
  if (seconds >= 86400) seconds = 86399;
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  return c;
}

std::tm ToTm(const CivilDate& date) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = date.hour;
  tm.tm_min = date.minute;
  tm.tm_sec = date.second;
  // Day 0 was a Thursday: (0 + 11) % 7 = 4. Adding 11 also keeps the sum positive for days before
  // 1970, where the remainder goes down to -6.
  tm.tm_wday = static_cast<int>(((DaysFromCivil(date.year, date.month, date.day) % 7) + 11) % 7);
  return tm;
}

double Now() {
  {
    std::lock_guard lock(ClockMutex());
    // The replacement clock runs with the mutex held, so it must not call Now, SetClock,
    // SetDateFormat or FormatDate, which would lock it again.
    if (ClockOverride()) return ClockOverride()();
  }
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return ToDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec});
}

void SetClock(std::function<double()> clock) {
  std::lock_guard lock(ClockMutex());
  ClockOverride() = std::move(clock);
}

void SetDateFormat(std::optional<std::string> strftimeFormat) {
  std::lock_guard lock(ClockMutex());
  DateFormatOverride() = std::move(strftimeFormat);
}

std::string DateTextFormat() {
  std::lock_guard lock(ClockMutex());
  return DateFormatOverride() ? *DateFormatOverride() : LocaleDateFormat();
}

Bytes DateText(double value) {
  const std::string format = DateTextFormat();
  const std::tm tm = ToTm(FromDateTime(value));
  char buffer[256];
  const locale_t loc = TimeLocale();
  const std::size_t n = loc ? strftime_l(buffer, sizeof buffer, format.c_str(), &tm, loc)
                            : std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
  return Bytes(buffer, n);
}

}  // namespace corvane

namespace corvane {

std::string QtDateFormat(std::string_view format) {
  std::string out;
  std::string literal;
  // Text between the fields, quoted when it holds a letter (which Qt would read as a field)
  // or a quote; a quote inside is doubled.
  auto flush = [&] {
    if (literal.empty()) return;
    bool quote = false;
    for (char c : literal) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '\'' || u >= 0x80) quote = true;
    }
    if (quote) {
      out += '\'';
      for (char c : literal) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
    } else {
      out += literal;
    }
    literal.clear();
  };
  auto field = [&](std::string_view qt) {
    flush();
    out += qt;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      literal += format[i];
      continue;
    }
    char c = format[++i];
    // Flags and modifiers of the C library (%-d, %Ey, %Od); "-" leaves a number unpadded.
    bool unpadded = false;
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') &&
           i + 1 < format.size()) {
      unpadded = unpadded || c == '-';
      c = format[++i];
    }
    switch (c) {
      case 'd': field(unpadded ? "d" : "dd"); break;
      case 'e': field("d"); break;
      case 'm': field(unpadded ? "M" : "MM"); break;
      case 'Y':
      case 'G': field("yyyy"); break;
      case 'y':
      case 'g': field("yy"); break;
      case 'b':
      case 'h': field("MMM"); break;
      case 'B': field("MMMM"); break;
      case 'a': field("ddd"); break;
      case 'A': field("dddd"); break;
      case 'F': field("yyyy-MM-dd"); break;
      case 'D': field("MM/dd/yy"); break;
      case 'n': literal += '\n'; break;
      case 't': literal += '\t'; break;
      case '%': literal += '%'; break;
      default: break;  // times, week numbers, time zones: the field shows none
    }
  }
  flush();
  return out;
}

std::string DateTextQtFormat() {
  return QtDateFormat(DateTextFormat());
}

}  // namespace corvane
