// Turns the open document into the news page, the front-page snippet and the style sheet,
// with the caches that keep generation cheap. Callers hold the document's PreviewLock
// while they generate (the functions take it themselves too; it is re-entrant).
#pragma once

#include <vector>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

// The news page: from the cache unless NewsPageStale. Throws CorvaneError when an
// article body cannot be converted (the stale flag is already cleared then).
// The page shows the articles of ShownArticles (core/article_settings.h) at this moment: an
// article that became due or was hidden since the page was made makes it anew.
Bytes GetNewsPage(SiteDocument& doc);
// Whether GetNewsPage would hand out the cached page as it is.
bool NewsPageCurrent(const SiteDocument& doc);
// The page the preview shows: GetNewsPage, and with PreviewDrafts also the articles the site
// does not show (drafts, not due yet, hidden), greyed under the label "Draft"; never cached.
Bytes GetPreviewNewsPage(SiteDocument& doc);
// A page of the template with the given articles (indices, in the order they appear) and
// `links` at the end of the news section: the news page's, or an archive page's. Throws
// CorvaneError as GetNewsPage.
Bytes AssemblePage(SiteDocument& doc, const std::vector<int>& articles, BytesView links);
// One article's HTML; number is its list position, or -1 when no index is made.
Bytes BuildFragment(SiteDocument& doc, NewsArticle& article, int number);
Bytes IndexTitle(const SiteDocument& doc, const NewsArticle& article);
// ImageDir relative to the folder of the news page.
Bytes RelativeImageDir(const SiteDocument& doc);
// fHtm1, the date of the newest article the site shows, fHtm2.
Bytes GetFrontPage(const SiteDocument& doc);

// The text's bytes up to (not including) its first zero byte, appended to the stream.
void GetTextStream(Bytes& stream, BytesView text);
void GetNewsStream(SiteDocument& doc, Bytes& stream);
void GetFrontStream(const SiteDocument& doc, Bytes& stream);
// The current CachedStyleSheet; generates nothing.
void GetCssStream(const SiteDocument& doc, Bytes& stream);

}  // namespace corvane
