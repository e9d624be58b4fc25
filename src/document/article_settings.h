// Settings of single articles (drafts, "Hide from date") and the rule that decides which
// articles the site shows. The WSU article record has no room for them: the document keeps
// them in its extension record, under keys that start with "article.<id>.", where <id> is a
// number the record gives the article:
//
//   article.<id>.match      the article's date-time (YYYYMMDDTHHMMSS), the FNV-1a hash of
//                           its heading (16 hexadecimal digits) and its position in the list
//                           (0 the oldest), separated by spaces
//   article.<id>.draft      1: the article is a draft
//   article.<id>.hide-from  YYYY-MM-DD: the article is hidden from that day on
//
// Reading a file gives each id to the article with the same date-time and heading hash
// (the one at the recorded position first when there are several); an id left over goes to
// the article with the same date-time at the recorded position (its heading was changed by a
// program that does not know these keys), else to the only unclaimed article with that
// date-time. Ids that find no article are dropped at the next save. Saving writes the keys of
// the articles that have a setting, oldest first; an article without one writes nothing.
// Programs that do not know the keys carry the record as it is and show every article.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace corvane {

class SiteDocument;
class NewsArticle;

// After the extension record was read: the articles take the settings it holds for them.
void ReadArticleSettings(SiteDocument& doc);
// Before saving: the article keys of the extension record follow the articles. The record's
// bytes stay as they are when its article keys already say the same (and while the record is
// not one of ours).
void StoreArticleSettings(SiteDocument& doc);
// Whether a key of the extension record is one of the article keys.
bool IsArticleSettingKey(BytesView key);

// Whether the site shows the article at `now`: not a draft, not before its date while "Show
// articles from their date on" is on, and not on or after its "Hide from date".
bool ArticlePublished(const SiteDocument& doc, const NewsArticle& article, double now);
// The articles the site shows at `now`, as positions in the document's list, newest first,
// before the display count ("Display N News articles") is applied.
std::vector<int> PublishedArticles(const SiteDocument& doc, double now);
// The first SpinEdit1 of PublishedArticles: the articles on the news page, in the front
// snippet and the feed, and whose pictures go up.
std::vector<int> ShownArticles(const SiteDocument& doc, double now);

// The moment of the last complete site update, kept in the extension record under
// "publish.last-update" (YYYYMMDDTHHMMSS, local time); nullopt before the first one.
std::optional<double> LastUpdateTime(const SiteDocument& doc);
// Records it; false (nothing changed) while the record is not one of ours.
bool SetLastUpdateTime(SiteDocument& doc, double when);
// Whether some article that is no draft became due (its date, while "Show articles from
// their date on" is on) or was hidden (its "Hide from date") after `since` and up to `now`.
bool ArticleBecameDueOrHidden(const SiteDocument& doc, double since, double now);

// The date-time as the record writes it (YYYYMMDDTHHMMSS) and back.
std::string RecordStamp(double when);
std::optional<double> ParseRecordStamp(BytesView text);
// A day as YYYY-MM-DD and back (midnight of that day).
std::string RecordDay(double day);
std::optional<double> ParseRecordDay(BytesView text);

}  // namespace corvane
