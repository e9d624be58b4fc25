// The archive pages: which articles go where, their names and their HTML.
#include "html/archive.h"

#include <algorithm>
#include <mutex>

#include "core/clock.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "html/page_assembly.h"
#include "html/rtf_to_html.h"

namespace corvane {

// The pages are consecutive slices of the input, so its order carries over and an article lands in
// one place at most. With 8 published, a display count of 3 and a page size of 2, the news page
// gets the first 3 and the archive pages get 2, 2 and 1.
ArchiveSplit SplitForArchive(const std::vector<int>& published, int displayCount, int pageSize) {
  ArchiveSplit split;
  // A negative count becomes 0 before the cast; cast as it is, it would turn into a huge unsigned
  // number and put every article on the news page.
  const std::size_t shown =
      std::min(published.size(), static_cast<std::size_t>(std::max(0, displayCount)));
  split.shown.assign(published.begin(), published.begin() + static_cast<std::ptrdiff_t>(shown));
  // This also protects the loop below, which would never advance with a step of 0.
  if (pageSize <= 0) return split;
  for (std::size_t k = shown; k < published.size(); k += static_cast<std::size_t>(pageSize)) {
    const std::size_t end = std::min(published.size(), k + static_cast<std::size_t>(pageSize));
    split.pages.emplace_back(published.begin() + static_cast<std::ptrdiff_t>(k),
                             published.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return split;
}

bool ArchiveWanted(const SiteDocument& doc) {
  return doc.ExtensionsUsable() && doc.Flag(Field::ArchiveCheckBox);
}

int ArchivePageSize(const SiteDocument& doc) {
  const int size = doc.Int(Field::ArchivePageSize);
  // The result must not be 0, since SplitForArchive reads that as no archive: with both settings
  // at 0, each page gets one article.
  return std::max(1, size > 0 ? size : doc.Int(Field::SpinEdit1));
}

ArchiveSplit CurrentSplit(const SiteDocument& doc) {
  // The split is worked out afresh from the current time on each call, so a caller that needs a
  // consistent page count and contents should keep one result.
  return SplitForArchive(PublishedArticles(doc, Now()), doc.Int(Field::SpinEdit1),
                         ArchiveWanted(doc) ? ArchivePageSize(doc) : 0);
}

std::vector<int> ArticlesOf(const ArchiveSplit& split) {
  std::vector<int> all = split.shown;
  for (const auto& page : split.pages) all.insert(all.end(), page.begin(), page.end());
  return all;
}

std::vector<int> ArticlesOnSite(const SiteDocument& doc) {
  return ArticlesOf(CurrentSplit(doc));
}

bool ArchiveNameUsable(BytesView pattern) {
  if (pattern.empty() || pattern.find_first_of("/\\") != BytesView::npos) return false;
  if (pattern.find('\0') != BytesView::npos || pattern == "." || pattern == "..") return false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
  // refused as control characters.
  for (char c : pattern)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return pattern.rfind('N') != BytesView::npos;
}

Bytes ArchivePageName(const SiteDocument& doc, int number) {
  Bytes pattern = doc.Text(Field::ArchiveName);
  if (!ArchiveNameUsable(pattern)) pattern = kDefaultArchiveName;
  // The search finds an "N" in either case, since the default name has one too. Only the last
  // capital counts: "News-N.htm" gives "News-2.htm" for page 2.
  const std::size_t at = pattern.rfind('N');
  return pattern.substr(0, at) + std::to_string(number) + pattern.substr(at + 1);
}

namespace {

// The folder of the news page below the base folder, with a "/" at its end; empty when it
// is in the base folder itself.
Bytes NewsFolder(const SiteDocument& doc) {
  const Bytes news = NormalizeRemoteDir(doc.Text(Field::HTMFileName));
  const std::size_t slash = news.rfind('/');
  return slash == Bytes::npos ? Bytes() : news.substr(0, slash + 1);
}

// The last part of a path, after its last "/" or "\".
BytesView LastPart(BytesView path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == BytesView::npos ? path : path.substr(slash + 1);
}

// A file name in the same folder as an href: what an address cannot hold as it is goes
// as %XX (the bytes as the server stores them).
Bytes Href(BytesView name) {
  return PercentEncode(name, "&'");
}

}  // namespace

Bytes ArchivePagePath(const SiteDocument& doc, int number) {
  return NewsFolder(doc) + ArchivePageName(doc, number);
}

// Reverses ArchivePageName, so both must choose the pattern and its "N" in the same way.
std::optional<int> ArchivePageOf(const SiteDocument& doc, BytesView path) {
  if (!ArchiveWanted(doc)) return std::nullopt;
  const BytesView last = LastPart(path);
  const Bytes pattern = ArchiveNameUsable(doc.Text(Field::ArchiveName))
                            ? doc.Text(Field::ArchiveName)
                            : Bytes(kDefaultArchiveName);
  const std::size_t at = pattern.rfind('N');
  const BytesView before = BytesView(pattern).substr(0, at);
  const BytesView after = BytesView(pattern).substr(at + 1);
  // The size test leaves at least one character for the number, which the front() below relies on,
  // and keeps the two fixed parts from overlapping.
  if (last.size() <= before.size() + after.size() || last.substr(0, before.size()) != before ||
      last.substr(last.size() - after.size()) != after)
    return std::nullopt;
  const BytesView digits = last.substr(before.size(), last.size() - before.size() - after.size());
  // Six digits cannot overflow the int, and refusing a leading zero leaves each page one spelling:
  // "news-archive-02.htm" names nothing.
  if (digits.size() > 6 || digits.front() == '0') return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > static_cast<int>(CurrentSplit(doc).pages.size())) return std::nullopt;
  return number;
}

Bytes ArchiveLinks(const SiteDocument& doc, int number, int pageCount) {
  if (pageCount <= 0 || number < 0 || number > pageCount) return {};
  const auto link = [&](int target, MsgId text) {
    // Target 0 is the news page, so the "Newer" link of archive page 1 leads back there.
    const Bytes name = target == 0
                           ? Bytes(LastPart(NormalizeRemoteDir(doc.Text(Field::HTMFileName))))
                           : ArchivePageName(doc, target);
    return "<a href=\"" + Href(name) + "\">" + EscapeHtml(Msg(text), 0) + "</a>";
  };
  Bytes links = "<p class=\"news-archive-links\">";
  if (number > 0) links += link(number - 1, MsgArchiveNewer);
  // The separator is for pages with both links: of 3 pages, 1 and 2 have it, while 0 and 3 have a
  // single link.
  if (number > 0 && number < pageCount) links += " | ";
  if (number < pageCount) links += link(number + 1, MsgArchiveOlder);
  return links + "</p>";
}

Bytes GetArchivePage(SiteDocument& doc, int number) {
  std::lock_guard lock(doc.PreviewLock());
  // The range check, the articles and the links all use this one split, so they agree with each
  // other.
  const ArchiveSplit split = CurrentSplit(doc);
  const int count = static_cast<int>(split.pages.size());
  if (number < 1 || number > count)
    throw CorvaneError("There is no archive page " + std::to_string(number),
                       "the archive has " + std::to_string(count) + " pages");
  return AssemblePage(doc, split.pages[static_cast<std::size_t>(number - 1)],
                      ArchiveLinks(doc, number, count));
}

}  // namespace corvane
