#include "wsu/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/allocator.h"
#include "core/errors.h"
#include "core/messages.h"
#include "wsu/file_commands.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {

Bytes ReadInputFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError("Cannot open file " + path, "it is a folder, not a file");
  return ReadWholeFile(path);
}

StreamReader ReadUnscrambledFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError("Cannot open file " + path, "it is a folder, not a file");
  const auto fail = [&path](int error) {
    return CorvaneError("Cannot open file " + path, std::generic_category().message(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Bytes data;
  // Room for the whole file at once (a file that grows meanwhile is read to its end all the
  // same), in the buffer a large document before left behind where there is one. Its old
  // bytes are read over; what lies beyond the end of the file is cut off at the end.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    if (Bytes spare = TakeSpareBufferForOverwrite(size); spare.capacity() >= size) {
      data = std::move(spare);
    } else {
      data.reserve(size);
      PrepareForWriting(data.data(), size);
    }
  }
  // Each piece is read straight into place and unscrambled there while it is still in the
  // processor's cache: the whole file is written to memory once. Where the string must grow
  // for the next piece, only that piece is added to its length (which clears it), so that
  // nothing is cleared long before it is read over.
  const std::size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> beyond;  // for what comes after the room made for the whole file
  StreamScrambler unscramble(FileKey);
  std::size_t used = 0;
  for (;;) {
    const std::size_t room = data.capacity() - used;
    std::size_t want = std::min(room, kChunk);
    char* to = nullptr;
    if (want > 0) {
      if (data.size() < used + want) data.resize(used + want);
      to = data.data() + used;
    } else {
      if (!beyond) beyond.reset(new char[kChunk]);
      want = kChunk;
      to = beyond.get();
    }
    const ssize_t n = ::read(fd, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(errno);
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (to == beyond.get()) {
      data.resize(used);
      data.append(to, got);
    }
    unscramble.Apply(data.data() + used, got);
    used += got;
  }
  data.resize(used);
  return StreamReader(std::move(data));
}

namespace {

// The version a file's first bytes give once unscrambled (`head`, the unscrambled stream). A
// file of another kind unscrambles to noise; a version of a later program is a small number
// above ours.
std::int32_t CheckVersion(const std::string& path, BytesView head) {
  const CorvaneError notDocument(path + " is not a Corvane document");
  if (head.size() < 4) throw notDocument;
  StreamReader in{Bytes(head.substr(0, 4))};
  const std::int32_t version = ReadInt(in);
  if (version > kWsuVersion) {
    if (version > 255) throw notDocument;
    throw CorvaneError(path + ": " + Msg(MsgVersionNotSupported));
  }
  return version;
}

}  // namespace

void CheckDocumentFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError("Cannot open file " + path, "it is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CorvaneError("Cannot open file " + path, std::strerror(errno));
  char head[4] = {};
  in.read(head, 4);
  // No program writes a version below 1.
  const Bytes stored(head, static_cast<std::size_t>(in.gcount()));
  if (CheckVersion(path, ScrambleText(FileKey, stored)) < 1)
    throw CorvaneError(path + " is not a Corvane document");
}

void OpenDocumentFile(SiteDocument& doc, const std::string& path) {
  const StreamReader file = ReadUnscrambledFile(path);
  const CorvaneError notDocument(path + " is not a Corvane document");
  const std::int32_t version = CheckVersion(path, file.Data());
  try {
    if (!ParseUnscrambled(doc, file)) throw CorvaneError(Msg(MsgVersionNotSupported));
  } catch (const CorvaneError& e) {
    if (version < 1) throw notDocument;  // no program writes such a version
    throw CorvaneError(path + ": " + e.Message(), e.Detail());
  }
}

}  // namespace corvane
