#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

Bytes Repeat(char c, std::size_t n) {
  return Bytes(n, c);
}

// Every test runs twice: with the processor's SHA instructions where it has them, and with
// the portable code that hashes where it has not.
class Sha256Test : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !sha256_internal::ProcessorHasShaInstructions())
      GTEST_SKIP() << "this processor has no SHA instructions";
    sha256_internal::UsePortableCode(GetParam());
  }
  void TearDown() override { sha256_internal::UsePortableCode(false); }
};

// A byte string that is not one letter repeated, so that a word read in the wrong order or
// a schedule word computed wrongly changes the digest.
Bytes Mixed(std::size_t n) {
  Bytes data;
  for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 7 + 3 + (i >> 8));
  return data;
}

// Published test vectors (FIPS 180 examples and the million 'a'), and lengths around the
// 55/56/64-byte padding edges and over several blocks (digests from Python's hashlib).
TEST_P(Sha256Test, KnownDigests) {
  struct Case {
    Bytes input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Repeat('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {Repeat('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {Repeat('a', 63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {Repeat('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {Repeat('a', 65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {Repeat('a', 119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {Repeat('a', 120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Mixed(1000), "38cd85c44b4b86c5b78d18a9acd6f49de7614cdbf0149069dc868882805f9740"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size() << " bytes";
}

// Fed in pieces of every size, the digest is that of the whole.
TEST_P(Sha256Test, PiecesGiveTheSameDigest) {
  const Bytes data = Mixed(300);
  const Sha256Digest whole = Sha256Of(data);
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 sha;
    for (std::size_t at = 0; at < data.size(); at += piece)
      sha.Update(BytesView(data).substr(at, piece));
    EXPECT_EQ(sha.Finish(), whole) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, Sha256Test, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "PortableCode" : "ShaInstructions";
                         });

}  // namespace
}  // namespace corvane
