// The Atom feed of the shown articles. The article bodies are converted like the page's (with
// colour classes turned into inline colours, since a feed reader has no style sheet), their
// links made absolute from the site address, and every text turned into UTF-8.
#include "html/news_feed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "core/clock.h"
#include "core/codec.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "html/page_assembly.h"
#include "html/rtf_to_html.h"

namespace corvane {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t FindNoCase(BytesView text, BytesView what, std::size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return BytesView::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return BytesView::npos;
}

// Text for XML: the five special characters escaped, the control characters XML 1.0 does
// not allow dropped.
std::string XmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  for (char ch : utf8) {
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would compare as
    // negative and be dropped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += ch;
    }
  }
  return out;
}

// HTML text (for an attribute value inside the HTML of the content): & < > " escaped.
std::string HtmlAttribute(std::string_view utf8) {
  // XmlText escapes the result once more when the content is written, so a reader gets this HTML
  // back after decoding the XML.
  std::string out;
  for (char ch : utf8) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// A file name as part of an address: the blanks, quotes, angle brackets, percent signs and
// bytes beyond ASCII (of its UTF-8 form) written as %XX.
std::string UrlPath(BytesView name, int codePage) {
  return PercentEncode(BytesToUtf8(name, codePage), "\\");
}

// True when a letter, then only letters, digits, +, - or ., lead up to a colon. "mailto:x" has a
// scheme; "img/a:b" has none, because the slash comes before the colon.
bool HasScheme(std::string_view ref) {
  if (ref.empty() || !((ref[0] >= 'a' && ref[0] <= 'z') || (ref[0] >= 'A' && ref[0] <= 'Z')))
    return false;
  for (std::size_t i = 1; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c == ':') return true;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

// The folders "." and ".." of a path taken out, never above its root.
std::string RemoveDotSegments(std::string_view path) {
  // Works as a stack: a name is pushed, ".." pops one if there is one, "." does nothing.
  // "/news/../img/a.png" leaves img and a.png and gives "/img/a.png".
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) start = 1;
  bool endsInFolder = false;
  // The <= lets the empty part after a final slash be pushed, which keeps that slash: "/a/b/"
  // gives a, b and an empty part.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    endsInFolder = part == "." || part == "..";
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // A path ending in a dot segment names a folder: "/a/b/.." leaves only a and comes out as "/a/".
  // The root already ends in a slash.
  if (endsInFolder && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

// 64-bit FNV-1a; the multiplication is meant to wrap. The hash is part of each entry id, so a
// change here would make feed readers take old articles for new ones.
std::uint64_t Fnv1a(BytesView bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The host of the site address, lower case: the authority of the entries' tag: URIs.
std::string SiteHost(const SiteDocument& doc) {
  std::string url = TrimBlanks(doc.Text(Field::URLlink));
  // The order matters: path and query go before user name and port are looked for, so an @ or :
  // inside them is not mistaken for theirs. "me@Host:8080/a:b" ends as "host".
  if (const auto scheme = url.find("://"); scheme != std::string::npos) url.erase(0, scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string::npos) url.erase(0, at + 1);
  if (!url.empty() && url[0] != '[') url = url.substr(0, url.find(':'));
  std::string host;
  for (char c : url) {
    const char l = Lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '.') host += l;
  }
  return host.empty() ? "localhost" : host;
}

std::string TwoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Keeps the year within the four digits that the date texts count on: earlier dates become the
// first second of year 1, later ones the last second of year 9999.
CivilDate ClampedDate(double value) {
  CivilDate d = FromDateTime(value);
  if (d.year < 1) d = {1, 1, 1, 0, 0, 0};
  if (d.year > 9999) d = {9999, 12, 31, 23, 59, 59};
  return d;
}

std::string DatePart(const CivilDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// The article's body as the feed shows it: colour classes as inline colours.
Bytes FeedBody(const SiteDocument& doc, const NewsArticle& article) {
  TColorStyleArr styles = doc.ColorStyles;  // the page's class numbering, left untouched
  // Converted as for the page: the characters of any code page become entities or
  // references; with "Disable HTML Code conversion" the bytes are taken to UTF-8 as they stand.
  Bytes html = RtfToHtml(article.Body(), doc.Text(Field::HtmUrlAtt), styles,
                         doc.Flag(Field::HtmDisableCC), doc.CodePage);
  for (const auto& style : styles) {
    const Bytes from = "<span class=\"" + style.Name + "\">";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(style.Color)));
    const Bytes to = "<span style=\"color: #" + Bytes(hex) + "\">";
    for (std::size_t at = html.find(from); at != Bytes::npos; at = html.find(from, at + to.size()))
      html.replace(at, from.size(), to);
  }
  return html;
}

}  // namespace

bool FeedWanted(const SiteDocument& doc) {
  return doc.ExtensionsUsable() && doc.Flag(Field::FeedCheckBox);
}

Bytes FeedTitleText(const SiteDocument& doc) {
  if (!TrimBlanks(doc.Text(Field::FeedTitle)).empty()) return doc.Text(Field::FeedTitle);
  const Bytes& head = doc.Text(Field::Htm1);
  // Searched for without its closing bracket, so the tag may have attributes. An unclosed or blank
  // title falls through to the site address.
  const std::size_t open = FindNoCase(head, "<title");
  if (open != Bytes::npos) {
    const std::size_t start = head.find('>', open);
    const std::size_t end = start == Bytes::npos ? Bytes::npos : FindNoCase(head, "</title", start);
    if (end != Bytes::npos) {
      const Bytes title = TrimBlanks(BytesView(head).substr(start + 1, end - start - 1));
      if (!title.empty()) return title;
    }
  }
  const Bytes site = TrimBlanks(doc.Text(Field::URLlink));
  return site.empty() ? Bytes("News") : site;
}

Bytes FeedLinkLine(const SiteDocument& doc) {
  Bytes title;
  for (char c : FeedTitleText(doc)) {
    if (c == '"')
      title += "&quot;";
    else if (c == '&')
      title += "&amp;";
    else if (c == '<')
      title += "&lt;";
    else
      title += c;
  }
  return "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" + title + "\" href=\"" +
         doc.Text(Field::FeedName) + "\" />";
}

std::string SiteBaseUrl(const SiteDocument& doc) {
  std::string url = BytesToUtf8(TrimBlanks(doc.Text(Field::URLlink)), doc.CodePage);
  if (url.empty()) return url;
  for (char& c : url)
    if (c == '\\') c = '/';
  if (url.find("://") == std::string::npos) url = "http://" + url;
  if (url.back() != '/') url += '/';
  return url;
}

// Takes the forms of a reference in turn: with a scheme, with a host, empty, fragment, query, path
// from the root, path from the page's folder. The order matters, since refPath[0] may be read only
// after the empty path has been dealt with.
std::string ResolveUrl(std::string_view reference, std::string_view base) {
  std::string ref(TrimBlanks(reference));
  // Without a site address there is nothing to make it absolute against.
  const std::size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string_view::npos || HasScheme(ref)) return ref;
  const std::string scheme(base.substr(0, schemeEnd));
  if (ref.rfind("//", 0) == 0) return scheme + ":" + ref;
  const std::size_t hostStart = schemeEnd + 3;
  std::size_t pathStart = base.find('/', hostStart);
  if (pathStart == std::string_view::npos) pathStart = base.size();
  const std::string origin(base.substr(0, pathStart));
  std::string basePath(base.substr(pathStart));
  // A slash inside the base's query or fragment would otherwise be taken for the end of its
  // folder.
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  if (basePath.empty()) basePath = "/";
  if (ref.empty()) return origin + basePath;
  if (ref[0] == '#') return origin + basePath + ref;
  const std::size_t tail = ref.find_first_of("?#");
  const std::string refPath = ref.substr(0, tail);
  const std::string rest = tail == std::string::npos ? "" : ref.substr(tail);
  if (refPath.empty()) return origin + basePath + rest;  // "?query"
  if (refPath[0] == '/') return origin + RemoveDotSegments(refPath) + rest;
  // With the base path /news/index.html the folder is /news/, so ../img/a.png becomes
  // /news/../img/a.png and then /img/a.png.
  const std::string folder = basePath.substr(0, basePath.rfind('/') + 1);
  return origin + RemoveDotSegments(folder + refPath) + rest;
}

Bytes AbsoluteLinks(BytesView html, std::string_view base) {
  if (base.empty()) return Bytes(html);
  Bytes out;
  out.reserve(html.size() + 64);
  std::size_t pos = 0;
  for (;;) {
    // Picks whichever attribute comes first after pos, so the text is copied from left to right
    // and no link is jumped over.
    std::size_t best = BytesView::npos, nameLen = 0;
    for (BytesView attr : {BytesView("href=\""), BytesView("src=\"")}) {
      const std::size_t at = FindNoCase(html, attr, pos);
      if (at != BytesView::npos && at < best) {
        best = at;
        nameLen = attr.size();
      }
    }
    if (best == BytesView::npos) break;
    const std::size_t valueStart = best + nameLen;
    const std::size_t valueEnd = html.find('"', valueStart);
    if (valueEnd == BytesView::npos) break;
    out.append(html.substr(pos, valueStart - pos));
    // Only an attribute name standing after a blank, not the end of another word (data-src).
    const bool attribute = best > 0 && (html[best - 1] == ' ' || html[best - 1] == '\t' ||
                                        html[best - 1] == '\n' || html[best - 1] == '\r');
    const BytesView value = html.substr(valueStart, valueEnd - valueStart);
    out += attribute ? ResolveUrl(value, base) : Bytes(value);
    pos = valueEnd;
  }
  out.append(html.substr(pos));
  return out;
}

std::string Rfc3339(double dateTime) {
  const CivilDate d = ClampedDate(dateTime);
  std::tm tm = ToTm(d);
  tm.tm_isdst = -1;  // mktime finds whether summer time holds on that date
  long offset = 0;
  if (mktime(&tm) != static_cast<std::time_t>(-1)) offset = tm.tm_gmtoff;
  std::string out =
      DatePart(d) + "T" + TwoDigits(d.hour) + ":" + TwoDigits(d.minute) + ":" + TwoDigits(d.second);
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  out +=
      TwoDigits(static_cast<int>(minutes / 60)) + ":" + TwoDigits(static_cast<int>(minutes % 60));
  return out;
}

std::string FeedEntryId(const SiteDocument& doc, const NewsArticle& article, int occurrence) {
  // Body and picture are not part of the id, so editing them keeps it; a changed host, date or
  // heading makes a new one. The second of two equal articles ends in -2, the first has no suffix.
  const CivilDate d = ClampedDate(article.NewsDate());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(Fnv1a(article.Heading())));
  std::string id = "tag:" + SiteHost(doc) + "," + DatePart(d) + ":news/" + stamp + "-" + hash;
  if (occurrence > 1) id += "-" + std::to_string(occurrence);
  return id;
}

std::string GetFeed(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  GetNewsPage(doc);  // the feed belongs to the page as it is now
  const int cp = doc.CodePage;
  const int n = doc.ArticleCount();
  // The articles of the news page, newest first.
  const std::vector<int> shown = ShownArticles(doc, Now());
  const std::string base = SiteBaseUrl(doc);
  const std::string pageUrl = base + UrlPath(NormalizeRemoteDir(doc.Text(Field::HTMFileName)), cp);
  const std::string feedUrl = base + UrlPath(NormalizeRemoteDir(doc.Text(Field::FeedName)), cp);
  const bool anchors = doc.Flag(Field::InCheckBox);

  // Which of the articles with the same date-time and heading each one is, counted in list
  // order over all articles, so that showing fewer articles changes no id.
  std::vector<int> occurrence(static_cast<std::size_t>(n), 1);
  {
    std::map<std::pair<std::string, Bytes>, int> seen;
    for (int k = 0; k < n; ++k) {
      const NewsArticle& a = doc.Article(k);
      occurrence[static_cast<std::size_t>(k)] = ++seen[{Rfc3339(a.NewsDate()), a.Heading()}];
    }
  }

  double newest = 0;
  bool any = false;
  for (int k : shown) {
    newest = any ? std::max(newest, doc.Article(k).NewsDate()) : doc.Article(k).NewsDate();
    any = true;
  }
  const std::string title = BytesToUtf8(FeedTitleText(doc), cp);
  const Bytes author = TrimBlanks(doc.Text(Field::CNEdit));

  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  x += "  <title>" + XmlText(title) + "</title>\n";
  x += "  <id>" +
       XmlText(base.empty() ? "tag:" + SiteHost(doc) + ",2026:feed/" + feedUrl : feedUrl) +
       "</id>\n";
  x += "  <updated>" + Rfc3339(any ? newest : Now()) + "</updated>\n";
  if (!base.empty()) {
    x += "  <link rel=\"self\" type=\"application/atom+xml\" href=\"" + XmlText(feedUrl) + "\"/>\n";
    x += "  <link rel=\"alternate\" type=\"text/html\" href=\"" + XmlText(pageUrl) + "\"/>\n";
  }
  x += "  <author><name>" + XmlText(author.empty() ? title : BytesToUtf8(author, cp)) +
       "</name></author>\n";
  x += "  <generator>Corvane</generator>\n";
  for (int k : shown) {
    const NewsArticle& a = doc.Article(k);
    const std::string date = Rfc3339(a.NewsDate());
    x += "  <entry>\n";
    x += "    <title>" + XmlText(BytesToUtf8(a.Heading(), cp)) + "</title>\n";
    x += "    <id>" + XmlText(FeedEntryId(doc, a, occurrence[static_cast<std::size_t>(k)])) +
         "</id>\n";
    x += "    <published>" + date + "</published>\n";
    x += "    <updated>" + date + "</updated>\n";
    if (!base.empty()) {
      const std::string link = anchors ? pageUrl + "#" + std::to_string(k) : pageUrl;
      x += "    <link rel=\"alternate\" type=\"text/html\" href=\"" + XmlText(link) + "\"/>\n";
    }
    // The body with the picture, in the page's order, every address absolute.
    std::string content = BytesToUtf8(AbsoluteLinks(FeedBody(doc, a), pageUrl), cp);
    if (a.CanHaveBitmap() && a.HasBitmap()) {
      const auto& p = a.Picture();
      const std::string src = ResolveUrl(
          BytesToUtf8(RelativeImageDir(doc), cp) + "/" + UrlPath(a.ImageFilename(), cp), pageUrl);
      const std::string img = "<p><img src=\"" + HtmlAttribute(src) + "\" width=\"" +
                              std::to_string(p ? p->Width() : 0) + "\" height=\"" +
                              std::to_string(p ? p->Height() : 0) + "\" alt=\"" +
                              HtmlAttribute(BytesToUtf8(a.ImageAlt(), cp)) + "\" /></p>";
      content = doc.Flag(Field::ImgBeforeBody) ? img + content : content + img;
    }
    x += "    <content type=\"html\">" + XmlText(content) + "</content>\n";
    x += "  </entry>\n";
  }
  x += "</feed>\n";
  return x;
}

void GetFeedStream(SiteDocument& doc, Bytes& stream) {
  stream += GetFeed(doc);
}

}  // namespace corvane
