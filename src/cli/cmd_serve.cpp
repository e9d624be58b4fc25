// corvane-cli serve FILE.wsu [--port N]: the document's preview until interrupted. The folder
// that holds the file is the site folder, so its WorkDir is served; the file is read again
// whenever it changes on disk, so a person can edit it with another tool and reload.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "preview/preview_server.h"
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

// Reads the file into the document. The bytes are read into a scratch document first, so
// a file that fails to read leaves the open document as it was; the open document is then
// replaced under its lock, so no request sees it half read.
bool LoadInto(SiteDocument& doc, const std::string& path) {
  Bytes data;
  try {
    data = ReadWholeFile(path);
    ServeUi scratchUi;
    SiteDocument scratch(scratchUi);
    scratch.ClearAll(Sender::OpenCommand);
    if (!ParseFile(scratch, data)) return false;
  } catch (const CorvaneError& e) {
    std::cerr << "corvane-cli: " << path << ": " << e.FullText() << "\n";
    return false;
  }
  std::lock_guard lock(doc.PreviewLock());
  doc.ClearAll(Sender::OpenCommand);
  ParseFile(doc, std::move(data));
  doc.DocumentPath = path;
  doc.DocumentModified = false;
  return true;
}

void PrintAddress(int port) {
  std::cout << "http://localhost:" << port << "/velm.htm" << std::endl;
}

struct ServeOptions {
  std::string file;
  std::optional<int> port;
  bool log = false;
};

int Serve(const ServeOptions& options) {
  std::error_code ec;
  const std::string path = std::filesystem::absolute(options.file, ec).lexically_normal().string();
  if (ec || !std::filesystem::is_regular_file(path, ec))
    return Fail(options.file + ": no such file");
  SetProgramDir(std::filesystem::path(path).parent_path().string());

  // SIGINT and SIGTERM are taken by the main loop below; the server's threads, started
  // later, inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ServeUi ui;
  SiteDocument doc(ui);
  std::optional<int> documentPort;  // a port the document asked for while it was read
  doc.onPortChanged = [&](Field f, int port) {
    if (f == Field::ServerPort) documentPort = port;
  };
  auto stamp = StampOf(path);
  if (!LoadInto(doc, path)) return Fail(options.file + ": the document could not be read");
  documentPort.reset();

  PreviewServer server(doc);
  std::mutex logMutex;
  if (options.log)
    server.SetRequestLog([&logMutex](const RequestLogEntry& e) {
      std::lock_guard lock(logMutex);
      std::cout << e.method << " " << e.target << " " << e.status << " " << e.bodySize
                << std::endl;
    });
  const int port = options.port.value_or(doc.ActivePort(Field::ServerPort));
  if (!server.Start(port)) return 1;  // the reason went to standard error
  PrintAddress(server.Port());
  std::cerr << "corvane-cli: serving " << WorkDir() << " and the news page of " << path
            << "; Ctrl+C stops\n";

  while (true) {
    const timespec oneSecond{1, 0};
    const int sig = sigtimedwait(&stopSignals, nullptr, &oneSecond);
    if (sig == SIGINT || sig == SIGTERM) break;
    const auto now = StampOf(path);
    if (!now || now == stamp) continue;
    stamp = now;
    if (!LoadInto(doc, path)) continue;  // the old document stays
    std::cerr << "corvane-cli: read " << path << " again\n";
    if (documentPort && !options.port && *documentPort != server.Port()) {
      // Moved outside the document lock: stopping waits for requests that may need it.
      server.ServerPortChange(*documentPort);
      if (server.Listening()) PrintAddress(server.Port());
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
      return [options]() -> int { return Serve(*options); };
    }};

}  // namespace

}  // namespace corvane::cli
