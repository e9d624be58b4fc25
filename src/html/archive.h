// The archive: the articles past the news page's display count go, newest first, onto
// archive pages made from the news page's template, each linking to the newer and the older
// page. The choice of the articles on each page is one function, SplitForArchive, which takes
// the articles that are published at all.
#pragma once

#include <optional>
#include <vector>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

struct ArchiveSplit {
  std::vector<int> shown;               // the news page's articles, newest first
  std::vector<std::vector<int>> pages;  // the archive pages' articles, each newest first
};

// The published articles (indices, newest first) cut into the news page's `displayCount`
// and, after them, archive pages of `pageSize` articles (at least 1). Without an archive
// pass pageSize 0: the rest is left out.
ArchiveSplit SplitForArchive(const std::vector<int>& published, int displayCount, int pageSize);

// "Keep older articles on archive pages" is ticked (and the extension record is ours).
bool ArchiveWanted(const SiteDocument& doc);
// The articles on each archive page: the setting, or the display count where it is 0;
// at least 1.
int ArchivePageSize(const SiteDocument& doc);
// The document's split: the news page's articles and, with the archive on, its pages.
ArchiveSplit CurrentSplit(const SiteDocument& doc);
// The articles of a split, newest first: the news page's, then the archive pages'.
std::vector<int> ArticlesOf(const ArchiveSplit& split);
// The articles that reach the site, newest first: the news page's and the archive's.
std::vector<int> ArticlesOnSite(const SiteDocument& doc);

// The default of ArchiveName.
inline constexpr const char* kDefaultArchiveName = "news-archive-N.htm";
// Whether a name pattern can name the archive pages: a file name without folders whose
// last "N" stands for the page number.
bool ArchiveNameUsable(BytesView pattern);
// The file name of archive page `number` (from 1): the pattern with its last "N" replaced by
// the number. Without a usable pattern, the default's.
Bytes ArchivePageName(const SiteDocument& doc, int number);
// Where the archive page goes below the site's base folder: the news page's folder and the
// page's name.
Bytes ArchivePagePath(const SiteDocument& doc, int number);
// The number of the archive page the last part of a request path names; nothing when it
// names none of the current pages.
std::optional<int> ArchivePageOf(const SiteDocument& doc, BytesView path);

// Archive page `number` (from 1 to the number of pages). Takes PreviewLock. Throws
// CorvaneError when an article body cannot be converted or there is no such page.
Bytes GetArchivePage(SiteDocument& doc, int number);

// The links at the end of the news section of the news page (number 0) and of each archive
// page: "Newer" to the page before, "Older" to the one after; empty where there is neither.
Bytes ArchiveLinks(const SiteDocument& doc, int number, int pageCount);

}  // namespace corvane
