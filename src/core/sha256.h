// SHA-256 of a byte string (FIPS 180-4), for the pictures' checksums in dumps and for
// fingerprints. Written here so that the programs need no cryptography library to start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace corvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  void Update(BytesView data) { Update(data.data(), data.size()); }
  Sha256Digest Finish();  // the object is spent afterwards

 private:
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

Sha256Digest Sha256Of(BytesView data);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(BytesView data);

namespace sha256_internal {
// Whether the processor has the SHA instructions; where it has them they hash the blocks,
// else the portable code does.
bool ProcessorHasShaInstructions();
// From now on the blocks are hashed by the portable code alone (true) or by the fastest way
// the processor offers (false, the default), so that tests can check both.
void UsePortableCode(bool portable);
}  // namespace sha256_internal

}  // namespace corvane
