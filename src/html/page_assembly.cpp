// The news page, the front-page snippet and the style sheet of the open document, with the
// page cache and the article fragment caches that keep generation cheap.
#include "html/page_assembly.h"

#include <algorithm>
#include <mutex>

#include "core/clock.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "html/archive.h"
#include "html/rtf_to_html.h"

namespace corvane {

namespace {

Bytes Escaped(const SiteDocument& doc, BytesView text) {
  return doc.Flag(Field::HtmDisableCC) ? Bytes(text) : EscapeHtml(text, doc.CodePage);
}

// The article date for a page. It is the locale's text (UTF-8 under a UTF-8 locale), not the
// document's: its characters beyond ASCII are written as HtmlCharacter, so that a month name
// or a date mark reads right in a page of any charset. Text that is no UTF-8 (a locale of
// another encoding) and everything with "Disable HTML Code conversion" ticked pass unchanged.
Bytes DateForPage(const SiteDocument& doc, const Bytes& date) {
  if (doc.Flag(Field::HtmDisableCC)) return date;
  if (std::all_of(date.begin(), date.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return date;
  Bytes out;
  for (std::size_t i = 0; i < date.size();) {
    const auto c = static_cast<unsigned char>(date[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > date.size()) return date;
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto t = static_cast<unsigned char>(date[i + k]);
      if ((t & 0xC0) != 0x80) return date;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (length == 1) {
      out += static_cast<char>(c);
    } else {
      out += HtmlCharacter(cp);
    }
    i += length;
  }
  return out;
}

// Fragments made for another code page are made anew.
void FollowCodePage(SiteDocument& doc) {
  if (doc.CachedCodePage == doc.CodePage) return;
  doc.CachedCodePage = doc.CodePage;
  for (int k = 0; k < doc.ArticleCount(); ++k) doc.Article(k).hasChanged = true;
  doc.NewsPageStale = true;
}

// The article's HTML from its date part to its end.
Bytes BuildRest(SiteDocument& doc, const NewsArticle& article) {
  Bytes date = doc.Text(Field::Htm3);
  if (!doc.Flag(Field::HtmNoDate))
    date += DateForPage(doc, article.DateText()) + doc.Text(Field::Htm4);
  const Bytes body = RtfToHtml(article.Body(), doc.Text(Field::HtmUrlAtt), doc.ColorStyles,
                               doc.Flag(Field::HtmDisableCC), doc.CodePage);
  if (!article.CanHaveBitmap()) return date + body + doc.Text(Field::Htm5);
  Bytes picture;
  if (article.HasBitmap()) {
    const auto& p = article.Picture();
    picture = doc.Text(Field::BmpHtm01) + "<img src=\"" + RelativeImageDir(doc) + "/" +
              article.ImageFilename() + "\" width=\"" + std::to_string(p ? p->Width() : 0) +
              "\" height=\"" + std::to_string(p ? p->Height() : 0) + "\" alt=\"" +
              Escaped(doc, article.ImageAlt()) + "\" " + TrimBlanks(doc.Text(Field::ImgElements)) +
              " />" + doc.Text(Field::BmpHtm02);
  } else {
    picture = doc.Text(Field::BmpHtm03);
  }
  if (doc.Flag(Field::ImgBeforeBody)) return date + picture + body + doc.Text(Field::Htm5);
  return date + body + doc.Text(Field::Htm5) + picture;
}

}  // namespace

// For the pictures in "site/img" and the page "site/news/index.html" the shared "site/" is dropped
// from both; the one slash left in the page's path gives one "../", so the result is "../img".
Bytes RelativeImageDir(const SiteDocument& doc) {
  Bytes d = NormalizeRemoteDir(doc.Text(Field::ImageDir));
  Bytes p = NormalizeRemoteDir(doc.Text(Field::HTMFileName));
  // Drop the folders that the news page and the pictures share.
  for (;;) {
    const std::size_t i = p.find('/');
    if (i == Bytes::npos || d.find('/') != i || p.compare(0, i + 1, d, 0, i + 1) != 0) break;
    p.erase(0, i + 1);
    d.erase(0, i + 1);
  }
  Bytes up;
  for (char c : p)
    if (c == '/') up += "../";
  return up + d;
}

Bytes IndexTitle(const SiteDocument& doc, const NewsArticle& article) {
  return Escaped(doc, article.Heading());
}

namespace {

// BuildFragment, appended to `page`.
void AppendFragment(SiteDocument& doc, NewsArticle& article, int number, Bytes& page) {
  if (article.hasChanged) {
    article.cachedFragment = BuildRest(doc, article);
    article.hasChanged = false;
  }
  page += doc.Text(Field::Htm2);
  // The heading part is made anew every time: its anchor follows the article's position.
  if (number != -1) page += "<a name=\"" + std::to_string(number) + "\">";
  page += Escaped(doc, article.Heading());
  if (number != -1) page += "</a>";
  page += article.cachedFragment;
}

}  // namespace

Bytes BuildFragment(SiteDocument& doc, NewsArticle& article, int number) {
  std::lock_guard lock(doc.PreviewLock());
  FollowCodePage(doc);
  Bytes fragment;
  AppendFragment(doc, article, number, fragment);
  return fragment;
}

namespace {

// An article of the page, and whether the preview shows it as a draft.
struct PageArticle {
  int k;
  bool draft;
};

// The page around the articles, in the order given, with `links` at the end of the news
// section.
Bytes BuildPage(SiteDocument& doc, const std::vector<PageArticle>& list, BytesView links) {
  const bool index = doc.Flag(Field::InCheckBox);
  Bytes page;
  page.reserve(doc.CachedNewsPage.size() + 4096);
  page += doc.Text(Field::Htm1);
  if (index) {
    for (const PageArticle& p : list) {
      page += doc.Text(Field::InHtm1);
      page += "<a href=\"#" + std::to_string(p.k) + "\">";
      page += IndexTitle(doc, doc.Article(p.k));
      page += "</a>";
      page += doc.Text(Field::InHtm2);
    }
    page += doc.Text(Field::InHtm3);
  }
  for (const PageArticle& p : list) {
    const int k = p.k;
    try {
      // A draft in the preview: greyed, under its label.
      if (p.draft)
        page +=
            "<div class=\"corvane-draft\" style=\"opacity:0.5\"><p style=\"font:bold "
            "small sans-serif;color:#a00000;margin:0\">" +
            Escaped(doc, Msg(MsgDraft)) + "</p>";
      AppendFragment(doc, doc.Article(k), index ? k : -1, page);
      if (p.draft) page += "</div>";
    } catch (const CorvaneError& e) {
      const Bytes& heading = doc.Article(k).Heading();
      throw CorvaneError(e.Message(), "article " + std::to_string(k) + " \"" +
                                          heading.substr(0, 60) + "\": " + e.Detail());
    }
  }
  page += links;
  page += doc.Text(Field::Htm6);
  return page;
}

std::vector<PageArticle> Published(const std::vector<int>& articles) {
  std::vector<PageArticle> list;
  list.reserve(articles.size());
  for (const int k : articles) list.push_back({k, false});
  return list;
}

}  // namespace

Bytes AssemblePage(SiteDocument& doc, const std::vector<int>& articles, BytesView links) {
  std::lock_guard lock(doc.PreviewLock());
  FollowCodePage(doc);
  return BuildPage(doc, Published(articles), links);
}

bool NewsPageCurrent(const SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  return !doc.NewsPageStale && doc.CachedShownArticles == ArticlesOnSite(doc);
}

Bytes GetNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  FollowCodePage(doc);
  // An article that became due or was hidden since the page was made makes it anew.
  const ArchiveSplit split = CurrentSplit(doc);
  std::vector<int> onSite = ArticlesOf(split);
  if (!doc.NewsPageStale && onSite == doc.CachedShownArticles) return doc.CachedNewsPage;
  // The page is marked fresh only once it was built: after a failure the next call tries
  // again instead of handing out the old page as if it were current.
  Bytes page = BuildPage(doc, Published(split.shown),
                         ArchiveLinks(doc, 0, static_cast<int>(split.pages.size())));
  // The style sheet made with the page serves the archive pages too: their articles' colours
  // are met now (their fragments are cached for the pages).
  for (const auto& archived : split.pages) {
    for (const int k : archived) {
      NewsArticle& article = doc.Article(k);
      if (!article.hasChanged) continue;
      try {
        article.cachedFragment = BuildRest(doc, article);
        article.hasChanged = false;
      } catch (const CorvaneError& e) {
        throw CorvaneError(e.Message(), "article " + std::to_string(k) + " \"" +
                                            article.Heading().substr(0, 60) + "\": " + e.Detail());
      }
    }
  }
  doc.CachedNewsPage = std::move(page);
  doc.CachedStyleSheet = MakeStyleSheet(doc.ColorStyles);
  doc.CachedShownArticles = std::move(onSite);
  doc.NewsPageStale = false;
  return doc.CachedNewsPage;
}

Bytes GetPreviewNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  Bytes page = GetNewsPage(doc);
  if (!doc.PreviewDrafts) return page;
  // The drafts and the articles not due or hidden among the others, counting toward no
  // display number.
  const double now = Now();
  int left = std::max(0, doc.Int(Field::SpinEdit1));
  std::vector<PageArticle> list;
  for (int k = doc.ArticleCount() - 1; k >= 0; --k) {
    if (!ArticlePublished(doc, doc.Article(k), now)) {
      list.push_back({k, true});
    } else if (left > 0) {
      list.push_back({k, false});
      --left;
    }
  }
  return BuildPage(doc, list,
                   ArchiveLinks(doc, 0, static_cast<int>(CurrentSplit(doc).pages.size())));
}

Bytes GetFrontPage(const SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  Bytes date;
  // The newest article the site shows.
  const std::vector<int> published = PublishedArticles(doc, Now());
  if (!published.empty()) date = DateForPage(doc, doc.Article(published.front()).DateText());
  return doc.Text(Field::fHtm1) + date + doc.Text(Field::fHtm2);
}

void GetTextStream(Bytes& stream, BytesView text) {
  // Without a zero byte find gives npos, and substr then takes the whole text.
  const std::size_t zero = text.find('\0');
  stream.append(text.substr(0, zero));
}

void GetNewsStream(SiteDocument& doc, Bytes& stream) {
  GetTextStream(stream, GetNewsPage(doc));
}

void GetFrontStream(const SiteDocument& doc, Bytes& stream) {
  GetTextStream(stream, GetFrontPage(doc));
}

void GetCssStream(const SiteDocument& doc, Bytes& stream) {
  std::lock_guard lock(doc.PreviewLock());
  GetTextStream(stream, doc.CachedStyleSheet);
}

}  // namespace corvane
