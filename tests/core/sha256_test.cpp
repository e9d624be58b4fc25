#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

Bytes Repeat(char c, std::size_t n) { return Bytes(n, c); }

// Published test vectors, and lengths around the 55/56/64-byte padding edges (digests from
// Python's hashlib).
TEST(Sha256, KnownDigests) {
  struct Case {
    Bytes input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Repeat('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {Repeat('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {Repeat('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size() << " bytes";
}

// Fed in pieces of every size, the digest is that of the whole.
TEST(Sha256, PiecesGiveTheSameDigest) {
  Bytes data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  const Sha256Digest whole = Sha256Of(data);
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 sha;
    for (std::size_t at = 0; at < data.size(); at += piece)
      sha.Update(BytesView(data).substr(at, piece));
    EXPECT_EQ(sha.Finish(), whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace corvane
