/*
 * Turns a page name into the address of a wrapper page, and serves that wrapper with the site page
 * in a frame and a script listening for changes. The page name travels percent-encoded in the
 * query: FollowingAddress writes it, QueryValue decodes it and FramedPage encodes it again for the
 * frame. The change count takes a similar round trip, from ServeOwnPage into the stream's address
 * and back through KnownChange. The functions share no state; each result depends on the arguments
 * alone.
 */
#include "preview/follow_page.h"

#include <charconv>
#include <string>

namespace corvane {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" gives "%41", not "A". A "%" without two hex digits after it
// stays as it is: "100%" comes out unchanged.
Bytes PercentDecode(BytesView text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      c = static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

// Characters a page path keeps as they are inside the frame's address; every other byte is
// percent-encoded, so no quote, angle bracket, blank or control character reaches the page.
bool KeptInAddress(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '?':
    case '#': return true;
    default: return false;
  }
}

// Blanks around the number are allowed, but the rest must be digits to the end: "12x", "-1" and a
// value beyond 64 bits give nullopt, not a partial count.
std::optional<std::uint64_t> ParseCount(BytesView text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool IsPreviewOwnPath(BytesView path) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    std::size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const BytesView segment = path.substr(i, end - i);
    i = end;
    // Skipped segments don't end the search, so "//./.corvane/x" is an own path, while
    // "/a/.corvane" stops at "a" and is not.
    if (segment.empty() || segment == "." || segment == "..") continue;
    return segment == kOwnFolder;
  }
  return false;
}

std::optional<Bytes> QueryValue(BytesView query, BytesView name) {
  std::size_t start = 0;
  // With "<=", an empty query is still looked at once, as one empty pair; start then passes the
  // size and the loop ends.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == BytesView::npos) end = query.size();
    const BytesView pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // Names are compared decoded and the first match wins. "page" without "=" counts as present
    // with an empty value.
    if (PercentDecode(pair.substr(0, eq)) == name)
      return eq == BytesView::npos ? Bytes() : PercentDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return std::nullopt;
}

// One byte of an address: as it is where `kept` says so, otherwise percent-encoded.
template <typename Kept>
void AppendForAddress(Bytes& out, char ch, Kept kept) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // A plain char may be negative, which would index before kDigits. As unsigned, byte 0xE9 splits
  // into 14 and 9 and gives "%E9".
  const auto c = static_cast<unsigned char>(ch);
  if (kept(c)) {
    out.push_back(ch);
  } else {
    out.push_back('%');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
}

// "?" and "#" stay, so a page keeps its own query and fragment: the value "a%20b.htm%3Fx=1"
// decodes to "a b.htm?x=1" and becomes "/a%20b.htm?x=1".
Bytes FramedPage(BytesView query) {
  Bytes page = QueryValue(query, "page").value_or(Bytes());
  // Only a path on this server: leading slashes (and backslashes, which browsers read as
  // slashes) go, so the address never names another host or a scheme.
  const std::size_t first = page.find_first_not_of("/\\");
  page = first == Bytes::npos ? Bytes() : page.substr(first);
  if (page.empty()) page = "velm.htm";
  Bytes out = "/";
  for (const char ch : page) {
    if (ch == '&')
      out += "&amp;";
    else
      AppendForAddress(out, ch, KeptInAddress);
  }
  return out;
}

// Expects a page name not yet encoded, since "%" itself becomes "%25". An empty name leaves
// "page=" empty, for which FramedPage picks its default.
Bytes FollowingAddress(BytesView port, BytesView page) {
  const std::size_t first = page.find_first_not_of('/');
  const BytesView name = first == BytesView::npos ? BytesView() : page.substr(first);
  Bytes out = "http://localhost:" + Bytes(port) + kFollowPagePath + "?page=";
  // A query value: what would end it or read as a space is escaped too.
  const auto kept = [](unsigned char c) {
    return KeptInAddress(c) && c != '?' && c != '#' && c != '+' && c != '=';
  };
  for (const char ch : name) AppendForAddress(out, ch, kept);
  return out;
}

void ServeOwnPage(BytesView path, BytesView query, std::uint64_t changeCount,
                  PreviewResponse& response) {
  // Set before the path check so the 404 carries it too. A stored follow page would start its
  // stream from an outdated count.
  response.noStore = true;
  if (path != kFollowPagePath) {
    response.status = 404;
    response.body = "<h1>404 Not Found</h1>";
    return;
  }
  // The frame's page keeps its own title in the window's title and tab.
  response.body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Corvane preview</title>\n"
      "<style>html,body{margin:0;height:100%;overflow:hidden}"
      "iframe{display:block;border:0;width:100%;height:100%}</style>\n"
      "</head><body><iframe id=\"page\" src=\"" +
      FramedPage(query) +
      "\"></iframe>\n<script>\n(function(){\n"
      "var frame=document.getElementById('page');\n"
      "frame.addEventListener('load',function(){try{var t=frame.contentDocument.title;"
      "if(t)document.title=t;}catch(e){}});\n"
      "if(!window.EventSource)return;\n"
      "var changes=new EventSource('" +
      Bytes(kEventsPath) + "?since=" + std::to_string(changeCount) +
      "');\n"
      "changes.onmessage=function(){try{frame.contentWindow.location.reload();}"
      "catch(e){frame.src=frame.src;}};\n"
      "})();\n</script></body></html>\n";
}

std::optional<std::uint64_t> KnownChange(BytesView lastEventId, BytesView query) {
  // A header that is missing or not a count falls through to "since". With header 9 and since=7
  // the result is 9, because a reconnecting stream keeps its original address.
  if (auto id = ParseCount(lastEventId)) return id;
  if (auto since = QueryValue(query, "since")) return ParseCount(*since);
  return std::nullopt;
}

Bytes EventStreamAnswer(std::optional<std::uint64_t> count, bool announce, int retryMs) {
  Bytes out = "retry: " + std::to_string(retryMs) + "\n";
  if (count) {
    out += "id: " + std::to_string(*count) + "\n";
    if (announce) out += "data: " + std::to_string(*count) + "\n";
  } else {
    out += ": nothing new\n";
  }
  // The blank line completes the event; without it the browser discards the id and data at the end
  // of the answer.
  out += "\n";
  return out;
}

}  // namespace corvane
