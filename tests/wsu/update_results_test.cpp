// The results of a site update applied to a newer version of its document: only pictures
// that are still the ones sent are marked sent, and only the entries dealt with leave the
// deletion list.
#include "wsu/update_results.h"

#include <gtest/gtest.h>

#include <set>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::ScriptedUi;

Bytes Jpeg(const char* name) {
  return test::ReadFileBytes(std::string(CORVANE_SOURCE_DIR) + "/examples/demo/pictures/" + name);
}

NewsArticle& WithPicture(SiteDocument& doc, const Bytes& name, const Bytes& jpeg) {
  NewsArticle& a = doc.AddArticle();
  a.SetCanHaveBitmap(true);
  a.SetPictureAttachedDirect(true);
  a.SetImageFilename(name);
  a.LoadStoredPicture(jpeg);
  return a;
}

TEST(UpdateResults, OnlyThePicturesStillTheOnesSentAreMarkedSent) {
  const Bytes market = Jpeg("market.jpg"), harbour = Jpeg("harbour.jpg");
  ScriptedUi ui;
  SiteDocument doc(ui);
  doc.ClearAll(Sender::OpenCommand);
  doc.SetFlag(Field::BitCheckBox, true);
  doc.SetText(Field::ImageDir, "images");
  doc.SetInt(Field::JpegCompression, 80);
  WithPicture(doc, "Corv1.jpg", market);   // the picture that was sent
  WithPicture(doc, "Corv2.jpg", market);   // another picture under the name that was sent
  WithPicture(doc, "Corv3.jpg", harbour);  // not sent at all
  doc.ImagesToDelete = {"images/Corv0.jpg", "images/Corv9.jpg", "images/Corv0.jpg"};

  UpdateResults results;
  results.uploaded.push_back({"images", "Corv1.jpg", DigestOf(market), 80});
  results.uploaded.push_back({"images", "Corv2.jpg", DigestOf(harbour), 80});
  results.deleted = {"images/Corv0.jpg", "images/Corv5.jpg"};
  EXPECT_EQ(ApplyUpdateResults(doc, results), 2);
  EXPECT_TRUE(doc.Article(0).ImageUploaded());
  EXPECT_FALSE(doc.Article(1).ImageUploaded());
  EXPECT_FALSE(doc.Article(2).ImageUploaded());
  // One of the two equal entries was dealt with; the other came later.
  EXPECT_EQ(doc.ImagesToDelete, (std::vector<Bytes>{"images/Corv9.jpg", "images/Corv0.jpg"}));

  // The web copy sent was of another quality or went to another folder: sent again next time.
  doc.Article(0).SetImageUploaded(false);
  for (const UploadedPicture& other :
       {UploadedPicture{"images", "Corv1.jpg", DigestOf(market), 90},
        UploadedPicture{"pics", "Corv1.jpg", DigestOf(market), 80}}) {
    EXPECT_EQ(ApplyUpdateResults(doc, UpdateResults{{other}, {}, {}, {}}), 0);
    EXPECT_FALSE(doc.Article(0).ImageUploaded());
  }
}

// The digest that tells whether a file or picture changed: every byte counts, and so does the
// length (bytes that end in zeros included).
TEST(UpdateResults, TheDigestChangesWithEveryBitAndTheLength) {
  std::set<ContentDigest> seen;
  Bytes data(100, '\x5a');
  seen.insert(DigestOf(data));
  for (std::size_t i = 0; i < data.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = data;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      EXPECT_TRUE(seen.insert(DigestOf(flipped)).second) << "byte " << i << " bit " << bit;
    }
  for (std::size_t n = 0; n <= 40; ++n)
    EXPECT_TRUE(seen.insert(DigestOf(Bytes(n, '\0'))).second) << n << " zero bytes";
  EXPECT_EQ(DigestOf("news.wsu"), DigestOf(Bytes("news.wsu")));
}

}  // namespace
}  // namespace corvane
