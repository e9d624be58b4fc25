// Server-side include expansion and the file helpers of the preview.
#include "preview/ssi.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/errors.h"
#include "core/program.h"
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

class Expander {
 public:
  Expander(SiteDocument& doc, Bytes newsName)
      : doc_(doc), newsName_(std::move(newsName)), localNews_(ToLocalSeparators(newsName_)) {}

  void Expand(BytesView text, int depth, Bytes& out) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = Find(text, kDirectiveStart, pos);
      if (at == BytesView::npos) {
        out.append(text.substr(pos));
        return;
      }
      out.append(text.substr(pos, at - pos));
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
  void Include(BytesView window, int depth, Bytes& out) {
    BytesView name;
    const std::size_t q1 = window.find('"');
    if (q1 != BytesView::npos) {
      const std::size_t q2 = window.find('"', q1 + 1);
      if (q2 != BytesView::npos) name = window.substr(q1 + 1, q2 - q1 - 1);
    }
    const std::string mapped = GetDirName(name);
    const bool isFile = FileExists(mapped);
    const bool isNews = !isFile && !localNews_.empty() && mapped.find(localNews_) != Bytes::npos;
    if (!isFile && !isNews) {
      out += "<b>SSI Error = File Not Found: " + mapped + "</b>";
      return;
    }
    if (depth >= kMaxIncludeDepth) {
      out += "<b>SSI Error = Include nesting too deep: " + mapped + "</b>";
      return;
    }
    if (++includes_ > kMaxIncludes) {
      out += "<b>SSI Error = Too many includes: " + mapped + "</b>";
      return;
    }
    const Bytes content = isFile ? GetFileInString(mapped) : CurrentNewsPage(doc_);
    Expand(content, depth + 1, out);
  }

  SiteDocument& doc_;
  Bytes newsName_;
  Bytes localNews_;
  int includes_ = 0;
};

}  // namespace

Bytes GetFileInString(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CorvaneError("Cannot open file " + path, std::strerror(errno));
  Bytes data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (n < 0) throw CorvaneError("Cannot read file " + path, std::strerror(error));
    return data;
  }
}

Bytes ToLocalSeparators(BytesView text) {
  Bytes out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Bytes CurrentNewsPage(SiteDocument& doc) {
  std::lock_guard lock(doc.PreviewLock());
  if (!doc.NewsPageStale) return doc.CachedNewsPage;
  RaisedPriority priority;
  return GetNewsPage(doc);
}

Bytes SSI_Parse(SiteDocument& doc, BytesView text) {
  Bytes newsName;
  {
    std::lock_guard lock(doc.PreviewLock());
    newsName = doc.Text(Field::HTMFileName);
  }
  Expander expander(doc, std::move(newsName));
  Bytes out;
  out.reserve(text.size());
  expander.Expand(text, 0, out);
  return out;
}

}  // namespace corvane
