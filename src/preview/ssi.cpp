// Server-side include expansion and the file helpers of the preview.
#include "preview/ssi.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/program.h"
#include "html/archive.h"
#include "html/page_assembly.h"

namespace corvane {

namespace {

constexpr BytesView kDirectiveStart = "<!--#include";
constexpr std::size_t kWindow = 500;

// A forward search that stays fast on HTML, where the first byte of the directive, "<",
// is everywhere.
std::size_t Find(BytesView text, BytesView what, std::size_t from) {
  if (from >= text.size()) return BytesView::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, what.data(), what.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
             : BytesView::npos;
}

Bytes UpperAscii(BytesView text) {
  Bytes out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Raises the calling thread to the highest priority it may take while it generates the
// news page, and puts it back afterwards. The system may refuse; then nothing changes.
class RaisedPriority {
 public:
  RaisedPriority() {
    tid_ = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int old = ::getpriority(PRIO_PROCESS, tid_);
    if (errno != 0) return;
    if (::setpriority(PRIO_PROCESS, tid_, -20) == 0) old_ = old, raised_ = true;
  }
  ~RaisedPriority() {
    if (raised_) ::setpriority(PRIO_PROCESS, tid_, old_);
  }
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;

 private:
  id_t tid_ = 0;
  int old_ = 0;
  bool raised_ = false;
};

// What the file system said about a path: enough to see any change to the file or to what
// the name stands for (another file, a link, a file that came or went).
struct Stamp {
  int error = 0;  // errno of the stat call; 0 when it found something
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    return error == o.error && dev == o.dev && ino == o.ino && mode == o.mode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp TakeStamp(const std::string& path, bool followLinks) {
  struct stat st {};
  Stamp stamp;
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    stamp.error = errno;
    return stamp;
  }
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.mode = st.st_mode;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  return stamp;
}

// The ingredients of an expanded page: every name it looked up in WorkDir (with the folders
// on the way and WorkDir itself) and the news page it included. The page may be used again
// while all of them are as they were.
class PageRecipe {
 public:
  // A file changed this recently may change again within the file system's timestamp
  // granularity without a visible difference: such a page is not kept.
  static constexpr std::chrono::milliseconds kSettleTime{200};

  explicit PageRecipe(std::string workDir) : workDir_(std::move(workDir)) {
    ::clock_gettime(CLOCK_REALTIME, &now_);
    Note(workDir_, true);
    Note(workDir_, false);
  }

  // Before the name is looked at.
  void NoteFile(const std::string& path) {
    const std::string root = workDir_ + '/';
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
      keep_ = false;
      return;
    }
    for (std::size_t slash = path.find('/', root.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const Stamp& folder = Note(path.substr(0, slash), false);
      if (folder.error == 0 && !S_ISDIR(folder.mode)) keep_ = false;  // a link on the way
    }
    const Stamp& name = Note(path, false);
    if (name.error == 0 && S_ISLNK(name.mode)) keep_ = false;
    Note(path, true);
  }
  void NoteNews(const Bytes& page) { news_ = std::make_shared<const Bytes>(page); }
  // Generated text other than the news page (the front-page snippet): made fresh each time.
  void NoteUnkept() { keep_ = false; }

  bool Keep() const { return keep_; }
  const std::string& WorkDir() const { return workDir_; }
  const std::shared_ptr<const Bytes>& News() const { return news_; }

  // Whether every name still gives what it gave.
  bool Unchanged() const {
    for (const auto& entry : entries_) {
      if (entry.follow && StandsForFollowed(entry)) continue;
      if (!(TakeStamp(entry.path, entry.follow) == entry.stamp)) return false;
    }
    return true;
  }

 private:
  struct Entry {
    std::string path;
    bool follow;
    Stamp stamp;
  };

  // Whether the name's own look-up, which Unchanged checks as well, also answers for the
  // look-up that follows links. When both gave the same (a name that is no link, or that is
  // not there; a link's own stamp has its own mode and inode), they give the same again as
  // long as the name's own look-up does.
  bool StandsForFollowed(const Entry& followed) const {
    for (const auto& entry : entries_)
      if (!entry.follow && entry.path == followed.path) return entry.stamp == followed.stamp;
    return false;
  }

  const Stamp& Note(const std::string& path, bool follow) {
    for (const auto& entry : entries_)
      if (entry.follow == follow && entry.path == path) return entry.stamp;
    entries_.push_back({path, follow, TakeStamp(path, follow)});
    const Stamp& stamp = entries_.back().stamp;
    if (stamp.error == 0 && (Recent(stamp.mtime) || Recent(stamp.ctime))) keep_ = false;
    if (stamp.error != 0 && stamp.error != ENOENT && stamp.error != ENOTDIR) keep_ = false;
    return stamp;
  }
  bool Recent(const timespec& t) const {
    const auto ns = [](const timespec& x) {
      return static_cast<long long>(x.tv_sec) * 1000000000LL + x.tv_nsec;
    };
    return ns(t) > ns(now_) - std::chrono::nanoseconds(kSettleTime).count();
  }

  std::string workDir_;
  timespec now_{};
  std::vector<Entry> entries_;
  std::shared_ptr<const Bytes> news_;
  bool keep_ = true;
};

class Expander {
 public:
  Expander(SiteDocument& doc, Bytes newsName, Bytes frontName)
      : doc_(doc),
        localNews_(ToLocalSeparators(newsName)),
        localFront_(ToLocalSeparators(frontName)) {}

  // Notes what the expansion reads, so that the page can be kept.
  void Record(PageRecipe* recipe) { recipe_ = recipe; }

  // Whether the page reached its cap.
  bool Full() const { return full_; }
  // Ends a page that reached its cap with the error text, unless an include put it there.
  void Finish(const std::string& note, Bytes& out) {
    if (!noted_) out += note;
    noted_ = true;
  }

  void Expand(BytesView text, int depth, Bytes& out) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = Find(text, kDirectiveStart, pos);
      if (at == BytesView::npos) {
        Append(text.substr(pos), out);
        return;
      }
      Append(text.substr(pos, at - pos), out);
      const BytesView window = text.substr(at, kWindow);
      const std::size_t close = window.find("-->");
      const std::size_t length = close == BytesView::npos ? 2 : close + 3;
      const Bytes upper = UpperAscii(window);
      if (upper.find("VIRTUAL=") != Bytes::npos || upper.find("FILE=") != Bytes::npos)
        Include(window, depth, out);
      pos = at + length;
    }
  }

 private:
  // Text of the page; what goes beyond the cap is cut off.
  void Append(BytesView text, Bytes& out) {
    if (out.size() + text.size() > kMaxExpandedPage) {
      text = text.substr(0, kMaxExpandedPage - std::min(out.size(), kMaxExpandedPage));
      full_ = true;
    }
    out.append(text);
  }

  void Include(BytesView window, int depth, Bytes& out) {
    if (full_) return;  // the page reached its cap: the error text stands already
    BytesView name;
    const std::size_t q1 = window.find('"');
    if (q1 != BytesView::npos) {
      const std::size_t q2 = window.find('"', q1 + 1);
      if (q2 != BytesView::npos) name = window.substr(q1 + 1, q2 - q1 - 1);
    }
    const std::string mapped = GetDirName(name);
    if (recipe_) recipe_->NoteFile(mapped);
    std::optional<FileHandle> file = OpenWorkDirFile(mapped);
    // An archive page is named exactly, before the news page whose name its own may contain.
    std::optional<int> archive;
    if (!file) {
      std::lock_guard lock(doc_.PreviewLock());
      archive = ArchivePageOf(doc_, mapped);
    }
    const bool isNews =
        !file && !archive && !localNews_.empty() && mapped.find(localNews_) != Bytes::npos;
    const bool isFront = !file && !archive && !isNews && !localFront_.empty() &&
                         mapped.find(localFront_) != Bytes::npos;
    if (!file && !archive && !isNews && !isFront) {
      Append("<b>SSI Error = File Not Found: " + mapped + "</b>", out);
      return;
    }
    if (depth >= kMaxIncludeDepth) {
      Append("<b>SSI Error = Include nesting too deep: " + mapped + "</b>", out);
      return;
    }
    if (++includes_ > kMaxIncludes) {
      Append("<b>SSI Error = Too many includes: " + mapped + "</b>", out);
      return;
    }
    const std::string tooLarge = "<b>SSI Error = Page too large: " + mapped + "</b>";
    const std::size_t room = kMaxExpandedPage - std::min(out.size(), kMaxExpandedPage);
    if (file && file->Size() + tooLarge.size() > room) return TooLarge(tooLarge, out);
    Bytes content;
    if (file) {
      content = ReadOpenFile(*file, mapped);
    } else if (archive) {
      if (recipe_) recipe_->NoteUnkept();
      content = GetArchivePage(doc_, *archive);
    } else if (isNews) {
      content = CurrentNewsPage(doc_);
      if (recipe_) recipe_->NoteNews(content);
    } else {
      if (recipe_) recipe_->NoteUnkept();
      std::lock_guard lock(doc_.PreviewLock());
      content = GetFrontPage(doc_);
    }
    if (content.size() + tooLarge.size() > room) return TooLarge(tooLarge, out);
    Expand(content, depth + 1, out);
  }

  void TooLarge(const std::string& text, Bytes& out) {
    out += text;
    full_ = noted_ = true;
  }

  SiteDocument& doc_;
  Bytes localNews_;
  Bytes localFront_;
  PageRecipe* recipe_ = nullptr;
  int includes_ = 0;
  bool full_ = false;
  bool noted_ = false;
};

// The real location of WorkDir, with its links resolved and a separator at its end; empty
// when it does not exist.
std::string RealWorkDir() {
  char buffer[PATH_MAX];
  if (!::realpath(WorkDir().c_str(), buffer)) return {};
  std::string root(buffer);
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// The path an open descriptor names now.
std::string RealPathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

void FileHandle::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileHandle OpenRegularFile(const std::string& path, std::uint64_t maxSize) {
  // O_NONBLOCK: opening a FIFO or a device returns at once instead of waiting for a peer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw CorvaneError("Cannot open file " + path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw CorvaneError("Cannot open file " + path, std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw CorvaneError("Cannot open file " + path, "not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > maxSize) {
    ::close(fd);
    throw CorvaneError("File too large: " + path,
                       std::to_string(size) + " bytes, at most " + std::to_string(maxSize));
  }
  // Reads of a regular file never wait for a peer; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return FileHandle(fd, size);
}

std::optional<FileHandle> OpenWorkDirFile(const std::string& path) {
  struct stat st {};
  // A name that is no regular file now is not opened at all (no device is touched).
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string root = RealWorkDir();
  if (root.empty()) return std::nullopt;
  FileHandle file;
  try {
    file = OpenRegularFile(path);
  } catch (const CorvaneError&) {
    return std::nullopt;
  }
  const std::string real = RealPathOf(file.Fd());
  if (real.size() <= root.size() || real.compare(0, root.size(), root) != 0) return std::nullopt;
  return file;
}

namespace {

// At most limit bytes of an open file from its start; more says whether it holds more.
Bytes ReadUpTo(const FileHandle& file, const std::string& path, std::uint64_t limit, bool& more) {
  Bytes data;
  data.reserve(static_cast<std::size_t>(std::min(file.Size(), limit)));
  char buffer[64 * 1024];
  more = false;
  while (true) {
    const ssize_t n = ::pread(file.Fd(), buffer, sizeof buffer, static_cast<off_t>(data.size()));
    if (n > 0) {
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(n), limit - data.size()));
      data.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) {
        more = true;  // a file that grew while it was read stops at the limit too
        return data;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CorvaneError("Cannot read file " + path, std::strerror(errno));
    return data;
  }
}

}  // namespace

Bytes ReadOpenFile(const FileHandle& file, const std::string& path, std::uint64_t maxSize) {
  const auto tooLarge = [&] {
    return CorvaneError("File too large: " + path,
                        "more than " + std::to_string(maxSize) + " bytes");
  };
  if (file.Size() > maxSize) throw tooLarge();
  bool more = false;
  Bytes data = ReadUpTo(file, path, maxSize, more);
  if (more) throw tooLarge();
  return data;
}

Bytes GetFileInString(const std::string& path) {
  const FileHandle file = OpenRegularFile(path, kMaxExpandedPage);
  return ReadOpenFile(file, path);
}

Bytes ToLocalSeparators(BytesView text) {
  Bytes out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool FileExists(const std::string& path) {
  return OpenWorkDirFile(path).has_value();
}

Bytes CurrentNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  if (!doc.PreviewDrafts && NewsPageCurrent(doc)) return doc.CachedNewsPage;
  RaisedPriority priority;
  return GetPreviewNewsPage(doc);
}

namespace {

Expander MakeExpander(SiteDocument& doc, Bytes* newsNameOut = nullptr,
                      Bytes* frontNameOut = nullptr) {
  Bytes newsName, frontName;
  {
    std::lock_guard lock(doc.PreviewLock());
    newsName = doc.Text(Field::HTMFileName);
    frontName = doc.Text(Field::FrontName);
  }
  if (newsNameOut) *newsNameOut = newsName;
  if (frontNameOut) *frontNameOut = frontName;
  return Expander(doc, std::move(newsName), std::move(frontName));
}

Bytes Expand(Expander& expander, const FileHandle& file, const std::string& path) {
  bool more = false;
  const Bytes text = ReadUpTo(file, path, kMaxExpandedPage, more);
  Bytes out;
  // Room for what the includes add, so that a page with a large include grows at most once.
  out.reserve(text.size() + 64 * 1024);
  expander.Expand(text, 0, out);
  // The page stops at the cap, and says so.
  if (more || expander.Full())
    expander.Finish("<b>SSI Error = Page too large: " + path + "</b>", out);
  return out;
}

// Expanded pages kept for the next requests, with what they were made of.
struct KeptPage {
  const SiteDocument* doc;
  Bytes newsName, frontName;
  PageRecipe recipe;
  std::shared_ptr<const Bytes> page;
};

constexpr std::size_t kMaxKeptPages = 64;
constexpr std::size_t kMaxKeptPage = 4 * 1024 * 1024;

std::mutex keptMutex;
std::unordered_map<std::string, std::shared_ptr<const KeptPage>> keptPages;

// Whether a kept page is what an expansion would make now.
bool StillTrue(SiteDocument& doc, const KeptPage& kept) {
  if (&doc != kept.doc || kept.recipe.WorkDir() != WorkDir()) return false;
  {
    std::lock_guard lock(doc.PreviewLock());
    if (doc.Text(Field::HTMFileName) != kept.newsName ||
        doc.Text(Field::FrontName) != kept.frontName)
      return false;
    if (const auto& news = kept.recipe.News();
        news && (doc.NewsPageStale || doc.CachedNewsPage != *news))
      return false;
  }
  return kept.recipe.Unchanged();
}

}  // namespace

Bytes ExpandFile(SiteDocument& doc, const FileHandle& file, const std::string& path) {
  Expander expander = MakeExpander(doc);
  return Expand(expander, file, path);
}

std::shared_ptr<const Bytes> ExpandWorkDirPage(SiteDocument& doc, const std::string& path) {
  std::shared_ptr<const KeptPage> kept;
  {
    std::lock_guard lock(keptMutex);
    if (const auto it = keptPages.find(path); it != keptPages.end()) kept = it->second;
  }
  if (kept && StillTrue(doc, *kept)) return kept->page;

  auto made = std::make_shared<KeptPage>(KeptPage{&doc, {}, {}, PageRecipe(WorkDir()), {}});
  // Every name is looked at before it is read: a change after the look shows next time.
  made->recipe.NoteFile(path);
  const std::optional<FileHandle> file = OpenWorkDirFile(path);
  if (!file) return nullptr;
  Expander expander = MakeExpander(doc, &made->newsName, &made->frontName);
  expander.Record(&made->recipe);
  made->page = std::make_shared<const Bytes>(Expand(expander, *file, path));
  std::lock_guard lock(keptMutex);
  if (made->recipe.Keep() && made->page->size() <= kMaxKeptPage) {
    if (keptPages.size() >= kMaxKeptPages) keptPages.clear();
    keptPages[path] = made;
  } else {
    keptPages.erase(path);
  }
  return made->page;
}

Bytes SSI_Parse(SiteDocument& doc, BytesView text) {
  Expander expander = MakeExpander(doc);
  Bytes out;
  out.reserve(text.size());
  expander.Expand(text, 0, out);
  if (expander.Full()) expander.Finish("<b>SSI Error = Page too large</b>", out);
  return out;
}

}  // namespace corvane
