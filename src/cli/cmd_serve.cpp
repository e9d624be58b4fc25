// corvane-cli serve FILE.wsu [--port N] [--site DIR]: the document's preview until
// interrupted. The site folder (DIR, else the folder that holds the file) gives the WorkDir
// that is served; the file is read again whenever it changes on disk, so a person can edit
// it with another tool and reload. Whatever is found on disk in its place (a FIFO, a link
// to a device, a file too large to hold) never stops the preview: the last good document
// stays.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "preview/preview_server.h"
#include "preview/ssi.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane::cli {

namespace {

// What the library would show the person goes to standard error; questions get their
// default answer.
class ServeUi : public SilentUserInterface {
 public:
  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override {
    if (buttons == Buttons::Ok) std::cerr << "corvane-cli: " << text << "\n";
    return SilentUserInterface::Ask(text, buttons, kind);
  }
  void ReportError(BytesView message, const std::string& detail) override {
    std::cerr << "corvane-cli: " << message;
    if (!detail.empty()) std::cerr << " (" << detail << ")";
    std::cerr << "\n";
  }
};

// The state of the file on disk that tells a change.
struct FileStamp {
  std::int64_t mtimeNs = -1;
  std::int64_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                   std::int64_t{st.st_size}};
}

// The largest document the preview reads.
constexpr std::uint64_t kMaxDocumentSize = 256 * 1024 * 1024;

// The whole document file: opened without blocking, only a regular file within the cap.
Bytes ReadDocument(const std::string& path) {
  const FileHandle file = OpenRegularFile(path, kMaxDocumentSize);
  return ReadOpenFile(file, path, kMaxDocumentSize);
}

// SIGINT and SIGTERM, taken by a thread of their own: it raises `stopping`, which a reading
// in progress checks between articles, and wakes the main loop, so that the preview ends
// within moments whatever a reading of the document is doing. The signals are blocked in
// every thread before this one starts; the threads started later inherit the mask.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] {
      int sig = 0;
      while (sigwait(&signals_, &sig) != 0) {
      }
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      woken_.notify_all();
    });
  }
  // Ending without a signal: the thread is sent one of its own.
  ~StopSignals() {
    if (!stopping_) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const std::atomic<bool>& Flag() const { return stopping_; }
  bool Stopping() const { return stopping_; }
  // Waits the given time or until a stop signal came; true when one did.
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, time, [this] { return stopping_.load(); });
  }

 private:
  sigset_t signals_{};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::thread thread_;
};

// Reads the file into the document. The bytes are read into a scratch document first, so
// a file that fails to read leaves the open document as it was; the open document is then
// replaced under its lock, so no request sees it half read. Should that second reading fail
// after all (out of memory), the last good bytes are read back in. A stop signal ends either
// reading between two articles; the preview is ending then, so nothing is read back.
bool LoadInto(SiteDocument& doc, const std::string& path, Bytes& lastGood,
              const std::atomic<bool>& stopping) {
  doc.stopReading = &stopping;
  Bytes data;
  try {
    data = ReadDocument(path);
    ServeUi scratchUi;
    SiteDocument scratch(scratchUi);
    scratch.stopReading = &stopping;
    scratch.ClearAll(Sender::OpenCommand);
    if (!ParseFile(scratch, data)) return false;
  } catch (const ReadingStopped&) {
    return false;
  } catch (const CorvaneError& e) {
    std::cerr << "corvane-cli: " << path << ": " << e.FullText() << "\n";
    return false;
  } catch (const std::bad_alloc&) {
    std::cerr << "corvane-cli: " << path << ": out of memory while reading the document\n";
    return false;
  } catch (const std::exception& e) {
    std::cerr << "corvane-cli: " << path << ": " << e.what() << "\n";
    return false;
  }
  std::lock_guard lock(doc.PreviewLock());
  try {
    doc.ClearAll(Sender::OpenCommand);
    ParseFile(doc, data);
    doc.DocumentPath = path;
    doc.DocumentModified = false;
    lastGood = std::move(data);
    return true;
  } catch (const ReadingStopped&) {
    return false;
  } catch (const std::exception& e) {
    std::cerr << "corvane-cli: " << path << ": " << e.what() << "; the last good document stays\n";
  }
  try {
    data.clear();
    data.shrink_to_fit();
    doc.ClearAll(Sender::OpenCommand);
    ParseFile(doc, lastGood);
    doc.DocumentModified = false;
  } catch (const std::exception& e) {
    std::cerr << "corvane-cli: the last good document could not be restored: " << e.what() << "\n";
  }
  return false;
}

void PrintAddress(int port) {
  std::cout << "http://localhost:" << port << "/velm.htm" << std::endl;
}

struct ServeOptions {
  std::string file;
  std::optional<int> port;
  bool log = false;
  bool drafts = false;      // "Preview Drafts"
  std::string site;         // --site after the command
  bool siteBefore = false;  // --site before the command: ProgramDir is set already
  int codepage = 0;
};

// Whether a folder exists; the system's reason when not.
std::optional<std::string> FolderProblem(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
  return std::nullopt;
}

int Serve(const ServeOptions& options) {
  std::error_code ec;
  const std::string path = std::filesystem::absolute(options.file, ec).lexically_normal().string();
  if (ec || !std::filesystem::is_regular_file(path, ec))
    return Fail(options.file + ": no such file");
  if (!options.site.empty()) SetProgramDir(options.site);
  if (!options.site.empty() || options.siteBefore) {
    // A site folder given by name must be there, with its WorkDir.
    if (auto problem = FolderProblem(ProgramDir()))
      return Fail("site folder " + ProgramDir() + ": " + *problem);
    if (auto problem = FolderProblem(WorkDir())) return Fail(WorkDir() + ": " + *problem);
  } else {
    SetProgramDir(std::filesystem::path(path).parent_path().string());
    if (auto problem = FolderProblem(WorkDir()))
      std::cerr << "corvane-cli: " << WorkDir() << ": " << *problem
                << "; only the generated pages are served\n";
  }

  StopSignals stop;

  ServeUi ui;
  SiteDocument doc(ui);
  doc.CodePage = options.codepage;
  doc.PreviewDrafts = options.drafts;
  std::optional<int> documentPort;  // a port the document asked for while it was read
  doc.onPortChanged = [&](Field f, int port) {
    if (f == Field::ServerPort) documentPort = port;
  };
  auto stamp = StampOf(path);
  Bytes lastGood;
  if (!LoadInto(doc, path, lastGood, stop.Flag())) {
    if (stop.Stopping()) return 0;
    return Fail(options.file + ": the document could not be read");
  }
  documentPort.reset();

  PreviewServer server(doc);
  std::mutex logMutex;
  if (options.log)
    server.SetRequestLog([&logMutex](const RequestLogEntry& e) {
      std::lock_guard lock(logMutex);
      std::cout << e.method << " " << e.target << " " << e.status << " " << e.bodySize << std::endl;
    });
  const int port = options.port.value_or(doc.ActivePort(Field::ServerPort));
  if (!server.Start(port)) return 1;  // the reason went to standard error
  PrintAddress(server.Port());
  std::cerr << "corvane-cli: serving " << WorkDir() << " and the news page of " << path
            << "; Ctrl+C stops\n";

  // A port the document asks for that cannot be opened yet: the server stays on its port and
  // tries again every second.
  std::optional<int> wantedPort;
  while (true) {
    if (stop.WaitFor(std::chrono::seconds(1))) break;
    if (wantedPort && server.MoveTo(*wantedPort, false)) {
      wantedPort.reset();
      PrintAddress(server.Port());
    }
    const auto now = StampOf(path);
    if (!now || now == stamp) continue;
    stamp = now;
    if (!LoadInto(doc, path, lastGood, stop.Flag())) {  // the old document stays
      documentPort.reset();
      continue;
    }
    std::cerr << "corvane-cli: read " << path << " again\n";
    if (documentPort && !options.port && *documentPort != server.Port()) {
      // Moved outside the document lock: the move never waits for requests, though.
      wantedPort.reset();
      if (server.MoveTo(*documentPort))
        PrintAddress(server.Port());
      else
        wantedPort = *documentPort;  // reported; still served on the old port
    } else if (documentPort) {
      wantedPort.reset();
    }
    documentPort.reset();
  }
  server.Stop();
  std::cerr << "corvane-cli: preview stopped\n";
  return 0;
}

const CommandRegistration kServe{
    "serve", "Serve the document's preview until interrupted (Ctrl+C)", [](CLI::App& sub) {
      auto options = std::make_shared<ServeOptions>();
      sub.add_option("FILE", options->file, "The WSU document; its folder holds WorkDir")
          ->required();
      sub.add_option("--port", options->port,
                     "Port on 127.0.0.1 and ::1 (default: the document's, else 10088; "
                     "0 takes a free one)")
          ->check(CLI::Range(0, 65535));
      sub.add_flag("--log", options->log, "Print every answered request");
      sub.add_flag("--drafts", options->drafts,
                   "Show the drafts too, greyed and marked \"Draft\", as View → Preview "
                   "Drafts does (what is published never shows them)");
      AddCodepageOption(sub, options->codepage);
      sub.add_option("--site", options->site,
                     "Site folder whose WorkDir is served (default: the folder of FILE)");
      return [options, &sub]() -> int {
        const CLI::App* parent = sub.get_parent();
        options->siteBefore = parent && parent->count("--site") > 0;
        return Serve(*options);
      };
    }};

}  // namespace

}  // namespace corvane::cli
