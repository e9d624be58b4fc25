// Parts of a read file shared instead of copied, and the large buffer kept for the next file.
#include <gtest/gtest.h>

#include "core/allocator.h"
#include "core/errors.h"
#include "wsu/stream_tools.h"

namespace corvane {
namespace {

TEST(SharedParts, OutliveTheReaderAndFailLikeTake) {
  SharedBytes part;
  {
    StreamReader in(Bytes("headPICTUREtail"));
    in.Take(4, "a head");
    part = in.TakeShared(7, "a picture");
    EXPECT_EQ(in.Position(), 11u);
    EXPECT_THROW(in.TakeShared(5, "a picture"), CorvaneError);
    EXPECT_EQ(in.Position(), 11u);  // nothing consumed by the failed take
  }
  // The reader is gone; its buffer lives on with the part (the sanitizer build checks it).
  EXPECT_EQ(part, BytesView("PICTURE"));
  const SharedBytes copy = part;
  part = SharedBytes();
  EXPECT_EQ(copy, BytesView("PICTURE"));
}

TEST(SpareBuffer, OnlyALargeBufferIsKeptAndOnlyForAFileItHolds) {
  constexpr std::size_t kLarge = std::size_t{48} << 20;
  const auto given = [](std::size_t size) { return TakeSpareBuffer(size).capacity() >= size; };
  TakeSpareBuffer(std::size_t{1} << 40);  // whatever an earlier test left stays
  Bytes small;
  small.reserve(1 << 20);
  KeepSpareBuffer(std::move(small));
  EXPECT_FALSE(given(std::size_t{1} << 20));  // small files: malloc's job

  Bytes large;
  large.reserve(kLarge);  // reserved, never written: no memory touched
  large = "document";
  const char* storage = large.data();
  KeepSpareBuffer(std::move(large));
  EXPECT_FALSE(given(kLarge + 1));  // too small for this file
  const Bytes again = TakeSpareBuffer(std::size_t{40} << 20);
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());                  // handed out empty
  EXPECT_FALSE(given(std::size_t{40} << 20));  // given out once only
}

}  // namespace
}  // namespace corvane
