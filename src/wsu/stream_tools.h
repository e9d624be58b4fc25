// The primitives every stored file of the program is built from: little-endian integers,
// bytes, booleans, date-times, length-prefixed strings and line lists in an in-memory byte
// stream, and the keyed scrambling that hides passwords and whole files from casual reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/bytes.h"
#include "core/shared_bytes.h"

namespace corvane {

// Scrambling keys. They are part of the file formats: every program that exchanges these
// files uses the same values.
inline constexpr std::uint8_t FileKey = 0xA7;
inline constexpr std::uint8_t FtpPasswordKey = 0x3C;
inline constexpr std::uint8_t SettingsPasswordKey = 0x5E;
inline constexpr std::uint8_t EditorPasswordKey = 0x71;
inline constexpr std::uint8_t LocalizationKey = 0x2D;

// The user's words for every read past the end of a stream.
inline constexpr const char* kStreamReadError = "Stream read error";

// A whole stream in memory and the position reading has reached. Writing appends to a
// plain Bytes.
class StreamReader {
 public:
  StreamReader() : StreamReader(Bytes()) {}
  // A large stream's buffer is kept for the next large file once the reader and every part
  // taken with TakeShared are gone.
  explicit StreamReader(Bytes data);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  StreamReader(StreamReader&&) = default;
  StreamReader& operator=(StreamReader&&) = default;

  // A second reader of the same bytes, from their start. The two share the bytes, which must
  // not change any more.
  StreamReader Reread() const {
    StreamReader again;
    again.data_ = data_;
    return again;
  }

  // The stream's bytes may change (scrambling in place) only before TakeShared is called.
  const Bytes& Data() const { return *data_; }
  Bytes& Data() { return *data_; }
  std::size_t Position() const { return pos_; }
  void Seek(std::size_t pos) { pos_ = pos < data_->size() ? pos : data_->size(); }
  std::size_t Size() const { return data_->size(); }
  std::size_t Left() const { return data_->size() - pos_; }

  // The next n bytes. Fewer left throws CorvaneError "Stream read error" with the offset,
  // what was expected (`what`) and what was left; nothing has been consumed then.
  BytesView Take(std::size_t n, std::string_view what);
  // The same bytes, kept alive with the stream's buffer rather than copied.
  SharedBytes TakeShared(std::size_t n, std::string_view what);
  // All bytes from the position to the end.
  Bytes TakeRest();

 private:
  std::shared_ptr<Bytes> data_;
  std::size_t pos_ = 0;
};

void WriteInt(std::int32_t value, Bytes& stream);
std::int32_t ReadInt(StreamReader& stream);
void WriteByte(std::uint8_t value, Bytes& stream);
std::uint8_t ReadByte(StreamReader& stream);
// True is 255 and false 0; on reading only 255 is true.
void WriteBool(bool value, Bytes& stream);
bool ReadBool(StreamReader& stream);
// Days since 1899-12-30 as an IEEE 754 double.
void WriteDate(double value, Bytes& stream);
double ReadDate(StreamReader& stream);
// A 4-byte count, then the bytes. A count of 0 or less reads as the empty string.
void WriteStr(BytesView text, Bytes& stream);
Bytes ReadStr(StreamReader& stream);
// A multi-line text stored as one string: its lines (split at CR, LF, CR LF, or a NUL byte,
// which ends the text) each followed by CR LF.
void WriteLines(BytesView text, Bytes& stream);
// The text a list loads back: the stored lines, each followed by CR LF.
Bytes ReadLines(StreamReader& stream);

// XOR with a keystream that depends only on the key; applying it twice restores the input.
Bytes ScrambleText(std::uint8_t key, BytesView text);
// Scrambles the whole stream in place; a reader is left at position 0.
void ScrambleStream(std::uint8_t key, Bytes& stream);
void ScrambleStream(std::uint8_t key, StreamReader& stream);
// The same scrambling a piece at a time, as the bytes of a stream arrive: the pieces, given in
// order and of any sizes, come out as ScrambleStream makes their whole.
class StreamScrambler {
 public:
  static constexpr int kLanes = 128;  // as many as the scrambling of a whole stream works on
  explicit StreamScrambler(std::uint8_t key);
  void Apply(char* data, std::size_t size);

 private:
  std::uint32_t lanes_[kLanes];
  int phase_ = 0;  // the lane of the next byte
};

}  // namespace corvane
