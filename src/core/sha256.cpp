/*
 * Computes SHA-256 over data handed in piece by piece. Update gathers partial blocks in a buffer
 * and sends whole 64-byte blocks through HashBlocks, which calls the routine held in one
 * process-wide pointer: portable code or the processor's SHA instructions. Both routines take and
 * leave the state in the same word order, so they can be exchanged between calls. Finish pads
 * through Update and reads the digest from the state, which is why an object serves for one
 * digest.
 */
#include "core/sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace corvane {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

using BlocksFunction = void (*)(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks);

void PortableBlocks(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
             std::uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    // Each new word depends on earlier ones, the nearest two places back, so the schedule is
    // filled in ascending order.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                  f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 =
          (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that one is
      // overwritten, and t1 and t2 are worked out before any of them moves.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define CORVANE_SHA_INSTRUCTIONS 1

// The blocks hashed with the processor's SHA instructions: sha256rnds2 does two rounds on
// the state held as ABEF and CDGH, sha256msg1 and sha256msg2 extend the message schedule
// four words at a time.
__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocks(std::uint32_t* state,
                                                                const std::uint8_t* p,
                                                                std::size_t blocks) {
  // Each 32-bit word of the message is read big-endian.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The names list the words from the highest lane to the lowest, so a load of a, b, c, d is
  // "dcba". The shuffles regroup the eight words into the two halves that the round instruction
  // expects.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    // Each turn does four rounds. w is a ring of the last sixteen schedule words: the first four
    // turns load it from the block, later ones use vectors computed in place.
    for (int i = 0; i < 16; ++i) {
      __m128i& now = w[i % 4];
      if (i < 4)
        now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                               byteOrder);
      __m128i words =
          _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      // The instruction returns the new ABEF, while the old ABEF becomes the new CDGH. The two
      // variables thus trade roles here and trade back at the second call below, so the names are
      // right again at the end of the turn.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      // Finishes the vector for the next turn, which sha256msg1 prepared two turns earlier. For i
      // = 3 the alignr picks words 9 to 12, the "seven back" terms of words 16 to 19. It must read
      // the previous vector before the sha256msg1 step below changes it.
      if (i >= 3 && i < 15) {
        __m128i& next = w[(i + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(now, w[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, now);
      }
      // The instruction uses only the two low lanes, so the upper two sums move down for the
      // second pair of rounds.
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      // Starts on the vector that will replace the previous one three turns from now. It stops
      // after i = 12 because the last vector needed is that of turn 15.
      if (i >= 1 && i < 13) {
        __m128i& before = w[(i + 3) % 4];
        before = _mm_sha256msg1_epu32(before, now);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the regrouping, so the state is stored as a to h again, as PortableBlocks expects it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool DetectShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Read before the second query overwrites c. SSSE3 is needed for the byte shuffle and alignr,
  // SSE4.1 for the blend.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}
#else
bool DetectShaInstructions() {
  return false;
}
#endif

BlocksFunction BestBlocks() {
#ifdef CORVANE_SHA_INSTRUCTIONS
  if (sha256_internal::ProcessorHasShaInstructions()) return ShaInstructionBlocks;
#endif
  return PortableBlocks;
}

std::atomic<BlocksFunction>& Blocks() {
  // Made on first use, so the processor is asked before any block is hashed.
  static std::atomic<BlocksFunction> blocks{BestBlocks()};
  return blocks;
}

void HashBlocks(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
  // Relaxed order is enough: the pointer announces no other data, and either routine gives the
  // same result.
  Blocks().load(std::memory_order_relaxed)(state, p, blocks);
}

}  // namespace

namespace sha256_internal {

bool ProcessorHasShaInstructions() {
  static const bool has = DetectShaInstructions();
  return has;
}

void UsePortableCode(bool portable) {
  Blocks().store(portable ? PortableBlocks : BestBlocks(), std::memory_order_relaxed);
}

}  // namespace sha256_internal

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Tops up a partial block first, then hashes whole blocks straight from the input, then keeps the
// rest. With 10 bytes buffered and 130 coming in, 54 fill the buffer, 64 are hashed directly and
// 12 are kept.
void Sha256::Update(const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (used_ > 0) {
    const std::size_t take = std::min(size, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, p, take);
    used_ += take;
    p += take;
    size -= take;
    // The input is used up here; going on would reset used_ to the remaining size, 0, and lose the
    // buffered bytes.
    if (used_ < buffer_.size()) return;
    HashBlocks(h_.data(), buffer_.data(), 1);
    used_ = 0;
  }
  if (const std::size_t blocks = size / 64; blocks > 0) {
    HashBlocks(h_.data(), p, blocks);
    p += blocks * 64;
    size -= blocks * 64;
  }
  if (size > 0) std::memcpy(buffer_.data(), p, size);
  // Below 64 on every return, which the padding in Finish relies on.
  used_ = size;
}

Sha256Digest Sha256::Finish() {
  // Taken before the padding, because Update counts those bytes too.
  const std::uint64_t bits = length_ * 8;
  // A one bit, then zeros up to 8 bytes before the end of a block.
  const std::uint8_t padding[64] = {0x80};
  // Leaves exactly 8 bytes free for the length. With 3 bytes buffered it adds 53; with 60 the
  // length no longer fits, so 60 more run into a further block. The amount lies between 1 and 64,
  // the size of the array.
  Update(padding, (used_ < 56 ? 56 : 120) - used_);
  std::uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // Completes the last block, so h_ is final from here on.
  Update(tail, 8);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
  return out;
}

Sha256Digest Sha256Of(BytesView data) {
  Sha256 sha;
  sha.Update(data);
  return sha.Finish();
}

std::string Sha256Hex(BytesView data) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : Sha256Of(data)) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace corvane
