// The news page, the front-page snippet and the style sheet of the open document, with the
// page cache and the article fragment caches that keep generation cheap.
#include "html/page_assembly.h"

#include <algorithm>
#include <mutex>

#include "core/errors.h"
#include "core/text_utils.h"
#include "html/rtf_to_html.h"

namespace corvane {

namespace {

// Puts the pages together from the document's HTML pieces and its articles, working through two
// caches. GetNewsPage hands out the cached page until NewsPageStale is set; a rebuild calls
// BuildFragment for each shown article, which converts the body again only if hasChanged is set.
// The style sheet is made from ColorStyles after the bodies were converted with them, so
// GetCssStream is current only after GetNewsPage has run. Headings and alt texts are escaped here
// unless HtmDisableCC is set.
Bytes Escaped(const SiteDocument& doc, BytesView text) {
  return doc.Flag(Field::HtmDisableCC) ? Bytes(text) : EscapeHtml(text);
}

// The article's HTML from its date part to its end.
Bytes BuildRest(SiteDocument& doc, const NewsArticle& article) {
  Bytes date = doc.Text(Field::Htm3);
  if (!doc.Flag(Field::HtmNoDate)) date += article.DateText() + doc.Text(Field::Htm4);
  const Bytes body = RtfToHtml(article.Body(), doc.Text(Field::HtmUrlAtt), doc.ColorStyles,
                               doc.Flag(Field::HtmDisableCC));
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
  // A picture before the body comes ahead of Htm5; one after the body follows Htm5.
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

Bytes BuildFragment(SiteDocument& doc, NewsArticle& article, int number) {
  std::lock_guard lock(doc.PreviewLock());
  Bytes heading = Escaped(doc, article.Heading());
  if (number != -1) heading = "<a name=\"" + std::to_string(number) + "\">" + heading + "</a>";
  // Heading and anchor stay outside the cache, so a new list position needs no new conversion. A
  // changed field that BuildRest reads shows only once hasChanged is set. If BuildRest throws, the
  // flag stays set.
  if (article.hasChanged) {
    article.cachedFragment = BuildRest(doc, article);
    article.hasChanged = false;
  }
  return doc.Text(Field::Htm2) + heading + article.cachedFragment;
}

Bytes GetNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  if (!doc.NewsPageStale) return doc.CachedNewsPage;
  // The page is marked fresh only once it was built: after a failure the next call tries
  // again instead of handing out the old page as if it were current.
  const int n = doc.ArticleCount();
  const int s = std::max(0, n - doc.Int(Field::SpinEdit1));
  const bool index = doc.Flag(Field::InCheckBox);
  Bytes page = doc.Text(Field::Htm1);
  if (index) {
    // The number k in these links must match the one passed to BuildFragment below, which names
    // the anchors.
    for (int k = n - 1; k >= s; --k)
      page += doc.Text(Field::InHtm1) + "<a href=\"#" + std::to_string(k) + "\">" +
              IndexTitle(doc, doc.Article(k)) + "</a>" + doc.Text(Field::InHtm2);
    page += doc.Text(Field::InHtm3);
  }
  for (int k = n - 1; k >= s; --k) {
    try {
      page += BuildFragment(doc, doc.Article(k), index ? k : -1);
    } catch (const CorvaneError& e) {
      // The message is kept, and the article's position and the first 60 bytes of its heading go
      // in front of the detail. Articles already converted keep their fragments, so the next try
      // does not convert them again.
      const Bytes& heading = doc.Article(k).Heading();
      throw CorvaneError(e.Message(), "article " + std::to_string(k) + " \"" +
                                          heading.substr(0, 60) + "\": " + e.Detail());
    }
  }
  page += doc.Text(Field::Htm6);
  doc.CachedNewsPage = page;
  doc.CachedStyleSheet = MakeStyleSheet(doc.ColorStyles);
  doc.NewsPageStale = false;
  return page;
}

Bytes GetFrontPage(const SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  Bytes date;
  // The newest article is the last in the list; with no articles the date stays empty.
  if (doc.ArticleCount() > 0) date = doc.Article(doc.ArticleCount() - 1).DateText();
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
