// The stream primitives and the scrambling.
#include "wsu/stream_tools.h"

#include <bit>
#include <cstring>
#include <string>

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

void Scramble(std::uint8_t key, char* data, std::size_t size) {
  std::uint32_t state = key;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 134775813u + 1u;
    // The top seven bits of the state, with bit 7 set: a scrambled ASCII byte is never NUL.
    const auto draw = static_cast<std::uint8_t>((std::uint64_t{state} * 128u) >> 32);
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ (draw | 0x80u));
  }
}

}  // namespace

BytesView StreamReader::Take(std::size_t n, std::string_view what) {
  if (n > Left())
    throw CorvaneError(kStreamReadError, "offset " + std::to_string(pos_) + ": needs " +
                                             std::to_string(n) + " bytes for " +
                                             std::string(what) + ", " +
                                             std::to_string(Left()) + " left");
  BytesView bytes(data_.data() + pos_, n);
  pos_ += n;
  return bytes;
}

Bytes StreamReader::TakeRest() {
  Bytes rest = data_.substr(pos_);
  pos_ = data_.size();
  return rest;
}

void WriteInt(std::int32_t value, Bytes& stream) {
  PutLittleEndian(static_cast<std::uint32_t>(value), stream);
}

std::int32_t ReadInt(StreamReader& stream) {
  return static_cast<std::int32_t>(GetLittleEndian<std::uint32_t>(stream.Take(4, "an integer")));
}

void WriteByte(std::uint8_t value, Bytes& stream) { stream.push_back(static_cast<char>(value)); }

std::uint8_t ReadByte(StreamReader& stream) {
  return static_cast<std::uint8_t>(stream.Take(1, "a byte")[0]);
}

void WriteBool(bool value, Bytes& stream) { WriteByte(value ? 0xFF : 0x00, stream); }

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
  Bytes text;
  for (const Bytes& line : SplitLines(ReadStr(stream))) {
    text += line;
    text += kCrLf;
  }
  return text;
}

Bytes ScrambleText(std::uint8_t key, BytesView text) {
  Bytes out(text);
  Scramble(key, out.data(), out.size());
  return out;
}

void ScrambleStream(std::uint8_t key, Bytes& stream) { Scramble(key, stream.data(), stream.size()); }

void ScrambleStream(std::uint8_t key, StreamReader& stream) {
  ScrambleStream(key, stream.Data());
  stream.Seek(0);
}

}  // namespace corvane
