// The news feed: an Atom feed (RFC 4287) of the articles the news page shows, newest first,
// published, previewed and built beside the news page when the document asks for it
// (FeedCheckBox). The feed is always UTF-8; the document's texts are converted from its
// code page (SiteDocument::CodePage).
#pragma once

#include <string>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

// The document publishes a feed: the extensions can be used and FeedCheckBox is ticked.
bool FeedWanted(const SiteDocument& doc);

// The feed's title in the document's bytes: FeedTitle, else the text of the news page's
// <title> in Htm1, else URLlink, else "News".
Bytes FeedTitleText(const SiteDocument& doc);

// The line to copy into the page head, as the style-sheet line: <link rel="alternate"
// type="application/atom+xml" title="..." href="FeedName" />.
Bytes FeedLinkLine(const SiteDocument& doc);

// The address of the site folder: URLlink with "http://" in front when it names no scheme,
// ending in "/"; empty while URLlink is empty.
std::string SiteBaseUrl(const SiteDocument& doc);
// `reference` made absolute against `base` (an absolute address), as a browser would.
std::string ResolveUrl(std::string_view reference, std::string_view base);
// Every href="..." and src="..." value of `html` made absolute against `base`.
Bytes AbsoluteLinks(BytesView html, std::string_view base);

// The stable id of an article: a tag: URI from the site's host, the article's date and time
// and its heading. `occurrence` counts earlier articles with the same date-time and heading
// (1 for the first), so two such articles still differ.
std::string FeedEntryId(const SiteDocument& doc, const NewsArticle& article, int occurrence = 1);

// RFC 3339 text of a document date-time with the local offset at that date.
std::string Rfc3339(double dateTime);

// The whole feed, UTF-8. Brings the news page up to date first (GetNewsPage), so the feed
// always belongs to the current page. Throws as GetNewsPage does.
std::string GetFeed(SiteDocument& doc);
// GetFeed appended to the stream.
void GetFeedStream(SiteDocument& doc, Bytes& stream);

}  // namespace corvane
