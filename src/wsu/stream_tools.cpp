// The stream primitives and the scrambling.
#include "wsu/stream_tools.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/allocator.h"
#include "core/errors.h"
#include "core/text_utils.h"

namespace corvane {

namespace {

template <typename U>
void PutLittleEndian(U value, Bytes& stream) {
  for (std::size_t i = 0; i < sizeof(U); ++i)
    stream.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <typename U>
U GetLittleEndian(BytesView bytes) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i)
    value |= static_cast<U>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// The scrambling sequence: a linear congruential generator, state = state × 134775813 + 1,
// whose top seven bits (with bit 7 set: a scrambled ASCII byte is never NUL) are XORed into
// each byte in turn.
constexpr std::uint32_t kMultiplier = 134775813u;
constexpr std::uint32_t kIncrement = 1u;
// Many lanes, so that the vector units have enough independent multiplications in flight to
// hide the latency of each.
constexpr int kLanes = StreamScrambler::kLanes;

// The same generator taking kLanes steps at once: state(n + kLanes) = A × state(n) + C.
struct Leap {
  std::uint32_t a = 1, c = 0;
};
constexpr Leap LeapOf(int steps) {
  Leap leap;
  for (int i = 0; i < steps; ++i) leap = {leap.a * kMultiplier, leap.c * kMultiplier + kIncrement};
  return leap;
}
constexpr Leap kLeap = LeapOf(kLanes);

// The first kLanes states of the sequence for a key.
void StartLanes(std::uint8_t key, std::uint32_t* lanes) {
  std::uint32_t state = key;
  for (int j = 0; j < kLanes; ++j) lanes[j] = state = state * kMultiplier + kIncrement;
}

// Scrambles `blocks` whole runs of kLanes bytes and moves the lanes on past them. Built
// twice, for processors with AVX2 and for all others, and picked when the program starts:
// with AVX2 the lanes fill sixteen vector registers.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void ScrambleBlocks(std::uint32_t* state, unsigned char* bytes, std::size_t blocks) {
  // kLanes interleaved copies of the sequence, each kLanes steps apart, so that the
  // processor (and the compiler's vector units) works on several bytes at a time. A local
  // copy of the lanes stays in registers while the bytes are written.
  std::uint32_t lanes[kLanes];
  std::memcpy(lanes, state, sizeof lanes);
  for (std::size_t b = 0; b < blocks; ++b, bytes += kLanes)
    for (int j = 0; j < kLanes; ++j) {
      bytes[j] ^= static_cast<unsigned char>((lanes[j] >> 25) | 0x80u);
      lanes[j] = lanes[j] * kLeap.a + kLeap.c;
    }
  std::memcpy(state, lanes, sizeof lanes);
}

void Scramble(std::uint8_t key, char* data, std::size_t size) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  std::uint32_t lanes[kLanes];
  StartLanes(key, lanes);
  const std::size_t whole = size / kLanes * kLanes;
  ScrambleBlocks(lanes, bytes, size / kLanes);
  for (std::size_t i = whole, j = 0; i < size; ++i, ++j)
    bytes[i] ^= static_cast<unsigned char>((lanes[j] >> 25) | 0x80u);
}

}  // namespace

BytesView StreamReader::Take(std::size_t n, std::string_view what) {
  if (n > Left())
    throw CorvaneError(kStreamReadError, "offset " + std::to_string(pos_) + ": needs " +
                                             std::to_string(n) + " bytes for " + std::string(what) +
                                             ", " + std::to_string(Left()) + " left");
  BytesView bytes(data_->data() + pos_, n);
  pos_ += n;
  return bytes;
}

namespace {

// A stream's buffer that, once nobody holds it, is offered for the next large file.
struct KeptBuffer {
  explicit KeptBuffer(Bytes data) : bytes(std::move(data)) {}
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;
  ~KeptBuffer() { KeepSpareBuffer(std::move(bytes)); }
  Bytes bytes;
};

}  // namespace

StreamReader::StreamReader(Bytes data) {
  auto kept = std::make_shared<KeptBuffer>(std::move(data));
  data_ = std::shared_ptr<Bytes>(kept, &kept->bytes);
}

SharedBytes StreamReader::TakeShared(std::size_t n, std::string_view what) {
  const BytesView bytes = Take(n, what);
  return SharedBytes(std::shared_ptr<const Bytes>(data_), bytes);
}

Bytes StreamReader::TakeRest() {
  Bytes rest = data_->substr(pos_);
  pos_ = data_->size();
  return rest;
}

void WriteInt(std::int32_t value, Bytes& stream) {
  PutLittleEndian(static_cast<std::uint32_t>(value), stream);
}

std::int32_t ReadInt(StreamReader& stream) {
  return static_cast<std::int32_t>(GetLittleEndian<std::uint32_t>(stream.Take(4, "an integer")));
}

void WriteByte(std::uint8_t value, Bytes& stream) {
  stream.push_back(static_cast<char>(value));
}

std::uint8_t ReadByte(StreamReader& stream) {
  return static_cast<std::uint8_t>(stream.Take(1, "a byte")[0]);
}

void WriteBool(bool value, Bytes& stream) {
  WriteByte(value ? 0xFF : 0x00, stream);
}

bool ReadBool(StreamReader& stream) {
  return static_cast<std::uint8_t>(stream.Take(1, "a boolean")[0]) == 0xFF;
}

void WriteDate(double value, Bytes& stream) {
  PutLittleEndian(std::bit_cast<std::uint64_t>(value), stream);
}

double ReadDate(StreamReader& stream) {
  return std::bit_cast<double>(GetLittleEndian<std::uint64_t>(stream.Take(8, "a date")));
}

void WriteStr(BytesView text, Bytes& stream) {
  WriteInt(static_cast<std::int32_t>(text.size()), stream);
  stream.append(text);
}

Bytes ReadStr(StreamReader& stream) {
  const std::int32_t count = ReadInt(stream);
  if (count <= 0) return {};
  // Take checks the count against what is left before anything is allocated.
  return Bytes(stream.Take(static_cast<std::size_t>(count), "a string"));
}

void WriteLines(BytesView text, Bytes& stream) {
  Bytes joined;
  for (const Bytes& line : SplitLines(text)) {
    joined += line;
    joined += kCrLf;
  }
  WriteStr(joined, stream);
}

Bytes ReadLines(StreamReader& stream) {
  // One pass over the stored text: every line, up to a NUL, ended by CR LF whatever ended it
  // in the file (CR LF, CR or LF); a last line without an end gets one too.
  const std::int32_t count = ReadInt(stream);
  if (count <= 0) return {};
  BytesView text = stream.Take(static_cast<std::size_t>(count), "a string");
  // Most stored texts already end every line with CR LF and hold no NUL: one look at each
  // byte finds that, and they are taken as they stand.
  {
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (;;) {
#if defined(__SSE2__)
      // Sixteen bytes at a time up to the next one of CR or below.
      const __m128i top = _mm_set1_epi8('\r');
      for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, top), block);
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(low)); mask != 0) {
          i += static_cast<std::size_t>(__builtin_ctz(mask));
          break;
        }
      }
#endif
      while (i<n&& static_cast<unsigned char>(data[i])> '\r') ++i;
      if (i >= n) break;
      const char c = data[i];
      if (c == '\r' && i + 1 < n && data[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (c == '\r' || c == '\n' || c == '\0') break;
      ++i;
    }
    if (i == n) {
      Bytes out;
      const bool ended = n >= 2 && data[n - 2] == '\r' && data[n - 1] == '\n';
      out.reserve(n + 2);
      out.append(text);
      if (!ended) out += kCrLf;
      return out;
    }
  }
  if (const std::size_t nul = text.find('\0'); nul != BytesView::npos) text = text.substr(0, nul);
  Bytes out;
  out.reserve(text.size() + 2);
  const char* data = text.data();
  const std::size_t n = text.size();
  // The next LF and the next CR at or after the current place (n: none); each is looked
  // for again only once passed, so the pass stays linear whatever the mix of line ends.
  std::size_t lf = 0, cr = 0;
  bool lfFresh = false, crFresh = false;
  std::size_t i = 0;
  while (i < n) {
    if (!lfFresh || lf < i) {
      const void* at = std::memchr(data + i, '\n', n - i);
      lf = at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : n;
      lfFresh = true;
    }
    if (!crFresh || cr < i) {
      const void* at = std::memchr(data + i, '\r', n - i);
      cr = at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : n;
      crFresh = true;
    }
    const std::size_t end = std::min(lf, cr);
    out.append(data + i, end - i);
    out += kCrLf;
    if (end == n) break;
    i = end + 1;
    if (data[end] == '\r' && i < n && data[i] == '\n') ++i;
  }
  return out;
}

Bytes ScrambleText(std::uint8_t key, BytesView text) {
  Bytes out(text);
  Scramble(key, out.data(), out.size());
  return out;
}

void ScrambleStream(std::uint8_t key, Bytes& stream) {
  Scramble(key, stream.data(), stream.size());
}

StreamScrambler::StreamScrambler(std::uint8_t key) {
  StartLanes(key, lanes_);
}

void StreamScrambler::Apply(char* data, std::size_t size) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  const auto one = [&](unsigned char& byte) {
    byte ^= static_cast<unsigned char>((lanes_[phase_] >> 25) | 0x80u);
    if (++phase_ == kLanes) {
      phase_ = 0;
      for (auto& lane : lanes_) lane = lane * kLeap.a + kLeap.c;
    }
  };
  std::size_t i = 0;
  for (; i < size && phase_ != 0; ++i) one(bytes[i]);
  const std::size_t blocks = (size - i) / kLanes;
  ScrambleBlocks(lanes_, bytes + i, blocks);
  for (i += blocks * kLanes; i < size; ++i) one(bytes[i]);
}

void ScrambleStream(std::uint8_t key, StreamReader& stream) {
  ScrambleStream(key, stream.Data());
  stream.Seek(0);
}

}  // namespace corvane
