// The preview's routing: the first rule that applies answers the request.
#include "preview/request_handler.h"

#include <array>
#include <mutex>
#include <utility>

#include "core/clock.h"
#include "core/program.h"
#include "document/article_settings.h"
#include "html/archive.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "preview/ssi.h"

namespace corvane {

namespace {

constexpr const char* kAltStartMissing =
    "<html><head><title>Corvane -&gt; 404 Not Found</title></head><body><h1>404 Error: Document "
    "not found</h1><p>The file specified in the template at &quot;alternate newspage preview "
    "start&quot; does not exist.</p></body></html>";

Bytes NotFoundPage() {
  return Bytes(
             "<html><head><title>Corvane -&gt; 404 Not Found</title></head><body><h1>404 Error: "
             "Document not found</h1><p>Place your documents in the WorkDir directory if you "
             "want them to be visible while previewing your site with <a href=\"") +
         kProductHomePage + "\">Corvane</a>.</p></body></html>";
}

// A setting matches a path when its text occurs in it; an empty setting never does.
bool Contains(BytesView path, BytesView setting) {
  // find() returns 0 for an empty needle, so without the first test an unset name would match
  // every path. The match is case-sensitive and may lie anywhere: "news.xml" matches
  // "/old/news.xml".
  return !setting.empty() && path.find(setting) != BytesView::npos;
}

// Rule 5: the picture of an article on the site (the news page's, then the archive's),
// newest first. Under PreviewLock.
bool ServePicture(SiteDocument& doc, BytesView path, PreviewResponse& response) {
  // With "Preview Drafts" the pictures of the articles the site does not show too.
  std::vector<int> shown = ArticlesOnSite(doc);
  // Drafts go behind the articles on the site, highest index first, so a published article wins
  // when both picture names occur in the path.
  if (doc.PreviewDrafts)
    for (int k = doc.ArticleCount() - 1; k >= 0; --k)
      if (!ArticlePublished(doc, doc.Article(k), Now())) shown.push_back(k);
  for (int i : shown) {
    const NewsArticle& a = doc.Article(i);
    if (a.CanHaveBitmap() && a.HasBitmap() && Contains(path, a.ImageFilename())) {
      a.WriteUploadPicture(response.body);
      // A body shorter than the eight signature bytes simply compares unequal, so everything that
      // is not a PNG is labelled JPEG.
      response.contentType =
          response.body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 ? "image/png" : "image/jpeg";
      return true;
    }
  }
  return false;
}

// Gives 0 to 15, or -1 for any other character; RequestPath relies on the sign to tell an escape
// from a plain percent sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only the ASCII letters, independent of the locale; other bytes must be identical.
bool EqualsNoCase(BytesView a, BytesView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

BytesView TrimSpaces(BytesView s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Both callers release PreviewLock before they come here.
void ServeNewsPage(SiteDocument& doc, PreviewResponse& response) {
  response.body = SSI_Parse(doc, CurrentNewsPage(doc));
}

// Returns at the first rule that matches, so moving a rule changes which paths it gets. The path
// comes decoded and without its query. An exception releases the lock on its way out, and
// Session::Answer turns it into a 500.
void IdHTTPServer1CommandGet(SiteDocument& doc, BytesView path, PreviewResponse& response) {
  // The rules that answer from the document are decided under one hold of the lock; what
  // the file rules need of the settings is copied out.
  std::unique_lock lock(doc.PreviewLock());
  // The feed comes first: its name may contain the news page's ("news" and "news.xml").
  if (FeedWanted(doc) && Contains(path, doc.Text(Field::FeedName))) {
    lock.unlock();
    response.contentType = "application/atom+xml";
    response.body = GetFeed(doc);
    return;
  }
  // An archive page is named exactly; it comes before the news page, whose name its own
  // may contain.
  if (const std::optional<int> number = ArchivePageOf(doc, path)) {
    lock.unlock();
    response.body = SSI_Parse(doc, GetArchivePage(doc, *number));
    return;
  }
  if (Contains(path, doc.Text(Field::HTMFileName))) {
    lock.unlock();
    return ServeNewsPage(doc, response);
  }
  if (path.find("velm.htm") != BytesView::npos) {
    // Copied while the lock is held, because the setting may change once it is released.
    const Bytes altNews = doc.Text(Field::AltNewsBrowse);
    lock.unlock();
    if (altNews.empty()) return ServeNewsPage(doc, response);
    const std::string file = GetDirName(altNews);
    if (auto opened = OpenWorkDirFile(file))
      response.body = ExpandFile(doc, *opened, file);
    else
      response.body = kAltStartMissing;
    return;
  }
  // This rule and the next two keep the lock until they return, since they read the document
  // itself while filling the body.
  if (Contains(path, doc.Text(Field::CssName))) {
    response.contentType = "text/css";
    response.body = doc.CachedStyleSheet;
    return;
  }
  if (Contains(path, doc.Text(Field::FrontName))) {
    response.body = GetFrontPage(doc);
    return;
  }
  if (ServePicture(doc, path, response)) return;
  const Bytes extensions = doc.Text(Field::HtmExtensions);
  lock.unlock();

  const std::string file = GetDirName(path);
  // A dot counts only after the last slash: "docs.v1/readme" has its dot at 4 and its slash at 7,
  // so no extension, while "a/x.tar.gz" gives "gz".
  const std::size_t slash = file.rfind('/');
  const std::size_t dot = file.rfind('.');
  const Bytes extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? Bytes()
                              : file.substr(dot + 1);
  // The extension is searched as a piece of the setting, so "htm" is also found in a setting of
  // "html". An empty one would be found in any setting, hence the first test.
  if (!extension.empty() && extensions.find(extension) != Bytes::npos) {
    // A page that cannot be expanded falls through to the 404; it is not tried as a plain file,
    // because that branch belongs to the outer condition.
    if (auto page = ExpandWorkDirPage(doc, file)) {
      response.page = std::move(page);
      return;
    }
  } else if (auto opened = OpenWorkDirFile(file)) {
    response.contentType = MimeTypeOf(extension);
    // Ownership of the open file passes to the response; Session::Answer then takes its handle and
    // sends from it.
    response.file = std::move(*opened);
    return;
  }
  response.status = 404;
  response.body = NotFoundPage();
}

std::string MimeTypeOf(BytesView extension) {
  // The size must equal the number of rows: a larger one would add null pairs, which the loop
  // below would read as strings.
  static constexpr std::array<std::pair<const char*, const char*>, 30> kTypes{{
      {"css", "text/css"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"png", "image/png"},
      {"bmp", "image/bmp"},
      {"txt", "text/plain"},
      {"shtml", "server-parsed-html"},
      {"js", "application/javascript"},
      {"json", "application/json"},
      {"xml", "text/xml"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"rtf", "application/rtf"},
      {"csv", "text/csv"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"swf", "application/x-shockwave-flash"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (EqualsNoCase(extension, ext)) return type;
  // Reached for an unknown extension and for an empty one.
  return "application/octet-stream";
}

std::optional<Bytes> RequestPath(BytesView target) {
  // An absolute form ("http://localhost:10088/x.htm") names the host before the path.
  if (target.size() > 7 && EqualsNoCase(target.substr(0, 7), "http://")) {
    const std::size_t slash = target.find('/', 7);
    target = slash == BytesView::npos ? BytesView("/") : target.substr(slash);
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Cut before decoding, so an escaped question mark stays in the name: "/a%3Fb" becomes "/a?b".
  const std::size_t query = target.find_first_of("?#");
  if (query != BytesView::npos) target = target.substr(0, query);
  Bytes path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    // A percent sign without two hex digits after it is kept as it stands, as in "/100%". Decoding
    // is a single pass: "%2541" becomes "%41" and stays so.
    if (c == '%' && i + 2 < target.size() && HexValue(target[i + 1]) >= 0 &&
        HexValue(target[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2]));
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    path.push_back(c);
  }
  return path;
}

// Splits "localhost:10088" into "localhost" and ":10088". The port is checked for form only, not
// against the one listened on, and an empty host is refused.
bool HostAllowed(BytesView host) {
  BytesView name = host;
  BytesView port;
  // A bracketed address holds colons of its own, so the port is sought after the bracket:
  // "[::1]:8080" gives "[::1]" and ":8080".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == BytesView::npos) return false;
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
  } else if (const std::size_t colon = host.find(':'); colon != BytesView::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty()) {
    // A colon with one to five digits; the colon test also refuses text straight after the
    // bracket, as in "[::1]x80".
    if (port.size() < 2 || port.size() > 6 || port.front() != ':') return false;
    for (char c : port.substr(1))
      if (c < '0' || c > '9') return false;
  }
  return EqualsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

std::optional<BytesView> AbsoluteFormHost(BytesView target) {
  if (target.size() <= 7 || !EqualsNoCase(target.substr(0, 7), "http://")) return std::nullopt;
  const BytesView rest = target.substr(7);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Has three outcomes: a refusal code, for which the session sends an error and closes; a finished
// response without a path; or a path still to be served. Callers must test refusal first, since
// response is not filled then.
RequestDecision DecideRequest(const PreviewRequest& request, std::size_t maxRequestLine,
                              PreviewResponse& response) {
  RequestDecision decision;
  // With a limit of 8192, a GET passes with a target of up to 8179 bytes: 3 + 8179 + 10 = 8192.
  if (request.method.size() + request.target.size() + 10 > maxRequestLine) {
    decision.refusal = 414;
    return decision;
  }
  if (request.hostFields > 1 || (request.version == 11 && request.hostFields == 0)) {
    decision.refusal = 400;
    return decision;
  }
  // An absolute form ("http://host/x.htm") names the host the request is for in place of
  // the Host field: a foreign one is refused like a foreign Host.
  const std::optional<BytesView> named = AbsoluteFormHost(request.target);
  // Where both names are given, both must pass: a local Host field does not excuse a foreign host
  // in the target.
  const bool hostAllowed =
      (request.hostFields == 0 || HostAllowed(request.host)) && (!named || HostAllowed(*named));
  // A request for a foreign host gets its refusal and the connection ends.
  decision.keepAlive = hostAllowed && KeepAliveRequested(request.connection);
  const BytesView method = request.method;
  if (!hostAllowed) {
    response.status = 403;
    response.body = "<h1>403 Forbidden</h1>";
  } else if (method != "GET" && method != "HEAD" && method != "POST") {
    response.status = 405;
    response.body = "<h1>405 Method Not Allowed</h1>";
    response.allow = true;
  } else if (!(decision.path = RequestPath(request.target))) {
    response.status = 400;
    response.body = "<h1>400 Bad Request</h1>";
  }
  return decision;
}

// The whole field must be this one token. An absent field arrives empty and means close, for
// version 1.1 too.
bool KeepAliveRequested(BytesView connection) {
  return EqualsNoCase(TrimSpaces(connection), "keep-alive");
}

// True for "chunked" exactly once and nothing else: "gzip, chunked" and "chunked, chunked" both
// fail, as does a list with only empty elements. The trailing comma the session adds is harmless.
bool TransferCodingsImplemented(BytesView codings) {
  int chunked = 0;
  int others = 0;
  while (!codings.empty()) {
    const std::size_t comma = codings.find(',');
    const BytesView coding = TrimSpaces(codings.substr(0, comma));
    codings = comma == BytesView::npos ? BytesView() : codings.substr(comma + 1);
    if (coding.empty()) continue;  // an empty element of the list
    if (EqualsNoCase(coding, "chunked"))
      ++chunked;
    else
      ++others;
  }
  return chunked == 1 && others == 0;
}

}  // namespace corvane
