// Server-side includes for the preview: the directives of a page are replaced by the files
// they name (expanded in turn), by the generated news page, or by an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

// How deep includes may nest: a page that includes itself, directly or through others,
// ends here, and the directive beyond it becomes an error text.
inline constexpr int kMaxIncludeDepth = 16;
// How many includes one expansion may make; a page that includes itself several times
// would otherwise grow exponentially with the depth.
inline constexpr int kMaxIncludes = 10000;
// The largest expanded page: an include that would make the page larger becomes an error
// text instead, and later includes of that page add nothing. A file to be expanded that is
// larger than this is not read.
inline constexpr std::size_t kMaxExpandedPage = 16 * 1024 * 1024;

// An open file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  std::uint64_t Size() const { return size_; }
  // Hands the descriptor over; the handle is closed afterwards.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens a local file for reading without ever blocking on it (a FIFO or a device put in
// place of a file opens at once and is refused): only a regular file. With a size cap, a
// larger file is refused too. Throws CorvaneError with the reason.
FileHandle OpenRegularFile(const std::string& path, std::uint64_t maxSize = UINT64_MAX);

// A file of WorkDir that the preview may serve: an existing regular file whose real
// location, with every symbolic link resolved, lies inside WorkDir. The check is made on
// the opened file, so a file swapped between the check and the use is never the one
// served. Empty when there is no such file.
std::optional<FileHandle> OpenWorkDirFile(const std::string& path);

// The whole content of an open file, at most maxSize bytes (CorvaneError beyond it, or on
// a read error; the path names the file in the message).
Bytes ReadOpenFile(const FileHandle& file, const std::string& path,
                   std::uint64_t maxSize = kMaxExpandedPage);

// The whole content of a local file, byte for byte. Throws CorvaneError when it cannot be
// read, is not a regular file, or is larger than kMaxExpandedPage.
Bytes GetFileInString(const std::string& path);

// The text with every path separator ("/" or backslash) turned into the local one.
Bytes ToLocalSeparators(BytesView text);

// Whether a local path names an existing regular file inside WorkDir (links resolved).
bool FileExists(const std::string& path);

// The news page as the preview shows it: CachedNewsPage, regenerated first when
// NewsPageStale is set. Takes PreviewLock; the generating thread runs at raised priority.
Bytes CurrentNewsPage(SiteDocument& doc);

// Expands every "<!--#include" directive of a text (case-sensitive). Each directive is
// looked at through the 500 characters that begin with it: it ends after the first "-->"
// there (or is only its first two characters when there is none); without "VIRTUAL=" or
// "FILE=" it vanishes; otherwise the name between the first two double quotes is mapped
// into WorkDir and the directive becomes that file expanded, the generated news page when
// the mapped path contains HTMFileName, the front-page snippet when it contains FrontName,
// or "<b>SSI Error = File Not Found: PATH</b>". The result stays within kMaxExpandedPage.
// Text put in by the expansion is not scanned again, so the work is linear in the size of
// the result.
Bytes SSI_Parse(SiteDocument& doc, BytesView text);

// A file of WorkDir expanded by SSI_Parse. At most kMaxExpandedPage bytes of it are read;
// a page that reaches the cap ends there with "<b>SSI Error = Page too large: PATH</b>".
Bytes ExpandFile(SiteDocument& doc, const FileHandle& file, const std::string& path);

// A file of WorkDir (a path from GetDirName) expanded as ExpandFile does it; null when
// OpenWorkDirFile finds no such file. The page is kept and given again while every file and
// folder it was made of (looked at with stat, links and missing names included), the news
// page it included and the include settings are as they were, so a change shows on the next
// request. Pages with the front-page snippet, links on the way or files changed a moment
// ago are made afresh each time.
std::shared_ptr<const Bytes> ExpandWorkDirPage(SiteDocument& doc, const std::string& path);

}  // namespace corvane
