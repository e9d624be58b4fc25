// The news page, the front-page snippet and the style sheet of the open document, with the
// page cache and the article fragment caches that keep generation cheap.
#include "html/page_assembly.h"

#include <algorithm>
#include <mutex>

#include "core/errors.h"
#include "core/text_utils.h"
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
  if (std::all_of(date.begin(), date.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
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

Bytes NormalizeRemoteDir(BytesView dir) {
  std::size_t b = 0, e = dir.size();
  while (b < e && (dir[b] == '/' || dir[b] == '\\')) ++b;
  while (e > b && (dir[e - 1] == '/' || dir[e - 1] == '\\')) --e;
  Bytes out(dir.substr(b, e - b));
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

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

Bytes AssemblePage(SiteDocument& doc, const std::vector<int>& articles, BytesView links) {
  std::lock_guard lock(doc.PreviewLock());
  FollowCodePage(doc);
  const bool index = doc.Flag(Field::InCheckBox);
  Bytes page;
  page.reserve(doc.CachedNewsPage.size() + 4096);
  page += doc.Text(Field::Htm1);
  if (index) {
    for (const int k : articles) {
      page += doc.Text(Field::InHtm1);
      page += "<a href=\"#" + std::to_string(k) + "\">";
      page += IndexTitle(doc, doc.Article(k));
      page += "</a>";
      page += doc.Text(Field::InHtm2);
    }
    page += doc.Text(Field::InHtm3);
  }
  for (const int k : articles) {
    try {
      AppendFragment(doc, doc.Article(k), index ? k : -1, page);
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

Bytes GetNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  FollowCodePage(doc);
  if (!doc.NewsPageStale) return doc.CachedNewsPage;
  // The page is marked fresh only once it was built: after a failure the next call tries
  // again instead of handing out the old page as if it were current.
  const ArchiveSplit split = CurrentSplit(doc);
  Bytes page = AssemblePage(doc, split.shown,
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
  doc.NewsPageStale = false;
  return doc.CachedNewsPage;
}

Bytes GetFrontPage(const SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  Bytes date;
  if (doc.ArticleCount() > 0) date = DateForPage(doc, doc.Article(doc.ArticleCount() - 1).DateText());
  return doc.Text(Field::fHtm1) + date + doc.Text(Field::fHtm2);
}

void GetTextStream(Bytes& stream, BytesView text) {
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
