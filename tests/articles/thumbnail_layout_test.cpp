// The placement of a picture's thumbnail in an editor panel's picture part: a small picture
// stands centred in a 140 × 110 area, a large one is fitted into 130 × 110.
#include <gtest/gtest.h>

#include <ostream>

#include "articles/news_article.h"

namespace corvane {
namespace {

struct ThumbCase {
  int w, h;
  ThumbnailRect expected;
};

std::ostream& operator<<(std::ostream& os, const ThumbCase& c) {
  return os << c.w << "x" << c.h;
}

class LayoutThumbnailTable : public testing::TestWithParam<ThumbCase> {};

TEST_P(LayoutThumbnailTable, PlacesTheThumbnail) {
  const ThumbCase& c = GetParam();
  const ThumbnailRect r = LayoutThumbnail(c.w, c.h);
  EXPECT_EQ(r.left, c.expected.left);
  EXPECT_EQ(r.top, c.expected.top);
  EXPECT_EQ(r.width, c.expected.width);
  EXPECT_EQ(r.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(Table, LayoutThumbnailTable,
                         testing::Values(
                             // the two examples of the panel's description
                             ThumbCase{40, 30, {50, 40, 40, 30}},
                             ThumbCase{400, 100, {5, 39, 130, 32}},
                             // exactly the box: kept, at the corner
                             ThumbCase{130, 110, {5, 0, 130, 110}},
                             // one pixel under the box in both directions: kept, centred by div
                             ThumbCase{129, 109, {6, 1, 129, 109}},
                             // odd sizes: div cuts toward zero
                             ThumbCase{41, 31, {50, 40, 41, 31}}, ThumbCase{1, 1, {70, 55, 1, 1}},
                             // one pixel too wide: fitted, the height cut toward zero
                             ThumbCase{131, 110, {5, 1, 130, 109}},
                             // too tall: the height branch, centred across
                             ThumbCase{100, 220, {45, 0, 50, 110}},
                             // fits in width but not in height, and the reverse
                             ThumbCase{120, 440, {55, 0, 30, 110}},
                             ThumbCase{520, 100, {5, 43, 130, 25}},
                             // a sliver fitted to nothing across keeps its place rule
                             ThumbCase{1000, 1, {5, 55, 130, 0}},
                             // no picture
                             ThumbCase{0, 0, {70, 55, 0, 0}}));

}  // namespace
}  // namespace corvane
