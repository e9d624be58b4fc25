// The one short date of the pages and the editor: DateText in DateTextFormat, and the same
// format as the Qt display format the editor's date field takes.
#include <gtest/gtest.h>

#include "core/clock.h"

namespace corvane {
namespace {

TEST(DateText, QtDateFormatSpellsTheSameFields) {
  struct Case {
    const char* strftime;
    const char* qt;
  };
  const Case cases[] = {
      {"%m/%d/%Y", "MM/dd/yyyy"},
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%d/%m/%y", "dd/MM/yy"},
      {"%F", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},
      {"%e %B %Y", "d MMMM yyyy"},
      {"%A, %d %b %Y", "dddd, dd MMM yyyy"},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5",
       "yyyy'\xe5\xb9\xb4'MM'\xe6\x9c\x88'dd'\xe6\x97\xa5'"},
      {"%d de %B de %Y", "dd' de 'MMMM' de 'yyyy"},  // letters between fields are text
      {"It's %d", "'It''s 'dd"},
      {"%-d.%-m.%Y", "d.M.yyyy"},  // numbers without padding
      {"%d%%", "dd%"},
      {"%d %H:%M", "dd :"},  // no time in a date field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strftime);
    EXPECT_EQ(QtDateFormat(c.strftime), c.qt);
  }
}

TEST(DateText, FollowsTheFormatSetForASiteAndElseTheLocale) {
  const double lastDay = ToDateTime({2026, 12, 31, 18, 30, 0});
  SetDateFormat("%d.%m.%Y");
  EXPECT_EQ(DateTextFormat(), "%d.%m.%Y");
  EXPECT_EQ(DateText(lastDay), "31.12.2026");
  EXPECT_EQ(DateTextQtFormat(), "dd.MM.yyyy");
  SetDateFormat(std::nullopt);
  // The locale's own short date, with a four-digit year, in both forms.
  const std::string locale = DateTextFormat();
  EXPECT_EQ(locale.find("%y"), std::string::npos) << locale;
  EXPECT_NE(DateText(lastDay).find("2026"), std::string::npos);
  EXPECT_NE(DateTextQtFormat().find("yyyy"), std::string::npos);
  EXPECT_EQ(DateTextQtFormat(), QtDateFormat(locale));
}

}  // namespace
}  // namespace corvane
