/*
 * Moves drafts, hide dates and the last update time between the document and the text in
 * ReservedStrings[2], and works out which articles are shown at a given time. Reading turns the
 * pairs into one Entry per id, and three passes, strictest first, hand each entry to at most one
 * article. Storing builds the article pairs anew and writes them only when they differ from the
 * old ones. Record text that does not parse is left as it is.
 */
#include "document/article_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "articles/news_article.h"
#include "core/clock.h"
#include "document/extension_record.h"
#include "document/site_document.h"

namespace corvane {

namespace {

constexpr const char* kArticlePrefix = "article.";
constexpr const char* kLastUpdateKey = "publish.last-update";

// FNV-1a over 64 bits: XOR first, then multiply. The result is stored in documents, so a change
// here would keep saved entries from matching by heading.
std::uint64_t HeadingHash(BytesView bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string HashText(BytesView heading) {
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(HeadingHash(heading)));
  return hash;
}

// What the record says about one id.
struct Entry {
  int id = 0;
  std::string stamp, hash;
  int position = -1;
  bool draft = false;
  double hideFrom = 0;
};

// "article.<id>.<name>": the id and the name; nullopt for other keys.
std::optional<std::pair<int, std::string>> SplitKey(BytesView key) {
  const BytesView prefix(kArticlePrefix);
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  BytesView rest = key.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  // At most nine digits, so the largest id, 999999999, fits an int and the sum below cannot
  // overflow. "article.12.draft" has its dot at 2 and gives 12 and "draft".
  if (dot == 0 || dot == BytesView::npos || dot > 9) return std::nullopt;
  int id = 0;
  for (char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // 0 stands for no id in settingsId, so it is refused here too.
  if (id <= 0) return std::nullopt;
  return std::pair{id, std::string(rest.substr(dot + 1))};
}

std::vector<Entry> EntriesOf(const ExtensionPairs& pairs) {
  std::map<int, Entry> byId;
  for (const auto& [key, value] : pairs) {
    const auto split = SplitKey(key);
    if (!split) continue;
    Entry& e = byId[split->first];
    e.id = split->first;
    if (split->second == "match") {
      // "stamp hash position"
      const std::size_t a = value.find(' ');
      const std::size_t b = a == Bytes::npos ? Bytes::npos : value.find(' ', a + 1);
      if (b == Bytes::npos) continue;
      e.stamp = value.substr(0, a);
      e.hash = value.substr(a + 1, b - a - 1);
      try {
        e.position = std::stoi(value.substr(b + 1));
      } catch (const std::exception&) {
        e.position = -1;
      }
    } else if (split->second == "draft") {
      e.draft = value == "1";
    } else if (split->second == "hide-from") {
      e.hideFrom = ParseRecordDay(value).value_or(0);
    }
  }
  std::vector<Entry> out;
  // Without a stamp no pass could match the entry, so its other settings go with it.
  for (auto& [id, e] : byId)
    if (!e.stamp.empty()) out.push_back(std::move(e));
  return out;
}

bool HasSettings(const NewsArticle& a) {
  return a.Draft() || a.HideFrom() > 0;
}

ExtensionPairs ArticlePairs(SiteDocument& doc, bool assignIds) {
  // Ids stay with their articles; an article that needs one takes the next free number.
  int next = 0;
  // The highest id in use must be known before any is given out: with ids 0 and 4 in list order,
  // the first article gets 5 and the second keeps 4.
  for (const auto& a : doc.Articles())
    if (HasSettings(*a)) next = std::max(next, a->settingsId);
  ExtensionPairs pairs;
  for (int k = 0; k < doc.ArticleCount(); ++k) {
    NewsArticle& a = doc.Article(k);
    if (!HasSettings(a)) continue;
    int id = a.settingsId;
    if (id <= 0) id = ++next;
    if (assignIds) a.settingsId = id;
    const std::string prefix = kArticlePrefix + std::to_string(id) + ".";
    pairs.emplace_back(prefix + "match", RecordStamp(a.NewsDate()) + " " + HashText(a.Heading()) +
                                             " " + std::to_string(k));
    if (a.Draft()) pairs.emplace_back(prefix + "draft", "1");
    if (a.HideFrom() > 0) pairs.emplace_back(prefix + "hide-from", RecordDay(a.HideFrom()));
  }
  return pairs;
}

}  // namespace

bool IsArticleSettingKey(BytesView key) {
  return SplitKey(key).has_value();
}

std::string RecordStamp(double when) {
  const CivilDate d = FromDateTime(when);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return stamp;
}

// The length alone would let "2024035T0708091" through, 15 characters with a one-digit day; there
// tail takes the last 1, sscanf returns 7 and the text is refused.
std::optional<double> ParseRecordStamp(BytesView text) {
  CivilDate d;
  char tail = 0;
  if (text.size() != 15 || std::sscanf(std::string(text).c_str(), "%4d%2d%2dT%2d%2d%2d%c", &d.year,
                                       &d.month, &d.day, &d.hour, &d.minute, &d.second, &tail) != 6)
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
      d.second > 59)
    return std::nullopt;
  return ToDateTime(d);
}

std::string RecordDay(double day) {
  const CivilDate d = FromDateTime(std::floor(day));
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::optional<double> ParseRecordDay(BytesView text) {
  CivilDate d;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &d.year,
                                       &d.month, &d.day, &tail) != 3)
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
  return ToDateTime(d);
}

void ReadArticleSettings(SiteDocument& doc) {
  const auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  if (!pairs) return;
  const std::vector<Entry> entries = EntriesOf(*pairs);
  if (entries.empty()) return;
  const int n = doc.ArticleCount();
  std::vector<std::string> stamps(static_cast<std::size_t>(n)), hashes(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    stamps[static_cast<std::size_t>(k)] = RecordStamp(doc.Article(k).NewsDate());
    hashes[static_cast<std::size_t>(k)] = HashText(doc.Article(k).Heading());
  }
  // A pass goes through all entries before the next, looser one starts. Otherwise an entry whose
  // article got a new heading could claim an article that a later entry matches exactly.
  std::vector<bool> taken(static_cast<std::size_t>(n), false);
  std::vector<bool> placed(entries.size(), false);
  const auto give = [&](std::size_t e, int k) {
    NewsArticle& a = doc.Article(k);
    a.settingsId = entries[e].id;
    a.SetDraft(entries[e].draft);
    a.SetHideFrom(entries[e].hideFrom);
    taken[static_cast<std::size_t>(k)] = true;
    placed[e] = true;
  };
  // The position comes from the file and may be -1 or past the end, so the range is checked before
  // taken is read.
  const auto free = [&](int k) { return k >= 0 && k < n && !taken[static_cast<std::size_t>(k)]; };
  // Date-time and heading, the recorded position first.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    int found = -1;
    for (int k = 0; k < n; ++k) {
      if (!free(k) || stamps[static_cast<std::size_t>(k)] != entry.stamp ||
          hashes[static_cast<std::size_t>(k)] != entry.hash)
        continue;
      // The first match stands unless the recorded position matches too: with matches at 2, 5 and
      // 7 and position 5 the result is 5, with position 9 it is 2.
      if (found < 0 || k == entry.position) found = k;
    }
    if (found >= 0) give(e, found);
  }
  // The heading changed: date-time and position.
  for (std::size_t e = 0; e < entries.size(); ++e)
    if (!placed[e] && free(entries[e].position) &&
        stamps[static_cast<std::size_t>(entries[e].position)] == entries[e].stamp)
      give(e, entries[e].position);
  // Heading and position changed: the only article left with that date-time.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (placed[e]) continue;
    int found = -1, count = 0;
    for (int k = 0; k < n; ++k)
      if (free(k) && stamps[static_cast<std::size_t>(k)] == entries[e].stamp) {
        found = k;
        ++count;
      }
    // Two or more candidates leave the entry unplaced, as nothing tells them apart. After a claim,
    // a later entry with the same date-time finds count 0.
    if (count == 1) give(e, found);
  }
  // Draft and hide date decide which panels are enabled, so this runs once after all entries are
  // placed.
  doc.SpinEdit1Change();
}

void StoreArticleSettings(SiteDocument& doc) {
  auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  if (!pairs) return;  // not ours: never touched
  ExtensionPairs old, others;
  for (auto& pair : *pairs) (IsArticleSettingKey(pair.first) ? old : others).push_back(pair);
  ExtensionPairs now = ArticlePairs(doc, true);
  // The comparison covers positions too, so moving an article with settings causes a rewrite.
  // Returning here keeps the exact bytes, which composing could change, such as lower-case
  // hexadecimal digits.
  if (now == old) return;
  for (auto& pair : now) others.push_back(std::move(pair));
  doc.ReservedStrings[2] = ComposeExtensionRecord(others);
}

// Both limits belong to the later state: at exactly NewsDate the article is shown, at exactly
// HideFrom it is hidden. The news date counts only with ShowFromDate on, the hide date regardless.
bool ArticlePublished(const SiteDocument& doc, const NewsArticle& article, double now) {
  if (article.Draft()) return false;
  if (doc.Flag(Field::ShowFromDate) && article.NewsDate() > now) return false;
  if (article.HideFrom() > 0 && now >= article.HideFrom()) return false;
  return true;
}

std::vector<int> PublishedArticles(const SiteDocument& doc, double now) {
  std::vector<int> out;
  for (int k = doc.ArticleCount() - 1; k >= 0; --k)
    if (ArticlePublished(doc, doc.Article(k), now)) out.push_back(k);
  return out;
}

std::vector<int> ShownArticles(const SiteDocument& doc, double now) {
  std::vector<int> out = PublishedArticles(doc, now);
  const auto shown = static_cast<std::size_t>(std::max(0, doc.Int(Field::SpinEdit1)));
  if (out.size() > shown) out.resize(shown);
  return out;
}

std::optional<double> LastUpdateTime(const SiteDocument& doc) {
  const auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  if (!pairs) return std::nullopt;
  for (const auto& [key, value] : *pairs)
    if (key == kLastUpdateKey) return ParseRecordStamp(value);
  return std::nullopt;
}

bool SetLastUpdateTime(SiteDocument& doc, double when) {
  auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  if (!pairs) return false;
  const std::string stamp = RecordStamp(when);
  bool found = false;
  for (auto& [key, value] : *pairs) {
    if (key != kLastUpdateKey) continue;
    // The same second is already recorded: the record stays as it is and the caller gets false, as
    // for a record that does not parse.
    if (value == stamp) return false;
    value = stamp;
    found = true;
  }
  if (!found) pairs->emplace_back(kLastUpdateKey, stamp);
  doc.ReservedStrings[2] = ComposeExtensionRecord(*pairs);
  return true;
}

// The span leaves out `since` and includes `now`, so checks that pass the last `now` as the next
// `since` leave no gap. With since 100 and now 110, a date of 100 does not count and 110 does.
bool ArticleBecameDueOrHidden(const SiteDocument& doc, double since, double now) {
  const bool fromDate = doc.Flag(Field::ShowFromDate);
  for (const auto& a : doc.Articles()) {
    if (a->Draft()) continue;
    if (fromDate && a->NewsDate() > since && a->NewsDate() <= now) return true;
    if (a->HideFrom() > 0 && a->HideFrom() > since && a->HideFrom() <= now) return true;
  }
  return false;
}

}  // namespace corvane
