// Fuzz target: the FTP reply reader on arbitrary server bytes, fed in arbitrary pieces.
#include <cstddef>
#include <cstdint>

#include "upload/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the pieces.
  const std::size_t piece = 1 + data[0] % 64;
  const corvane::BytesView bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  corvane::upload::FtpReplyReader reader;
  try {
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      reader.Feed(bytes.substr(i, piece));
      while (reader.HasReply()) {
        const auto reply = reader.TakeReply();
        if (reply.code < 100 || reply.code > 599 || reply.lines.empty()) __builtin_trap();
        (void)reply.Text();
        (void)reply.LastText();
      }
    }
  } catch (const corvane::upload::FtpProtocolError&) {
  }
  return 0;
}
