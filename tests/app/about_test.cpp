// The About box's rules: captions, links and their targets, the logo from a file, and the
// hidden unlock by the settings password.
#include "app/about.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "articles/picture.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

const std::string kData = std::string(CORVANE_SOURCE_DIR) + "/tests/articles/data/";

std::size_t Index(AboutLine line) {
  return static_cast<std::size_t>(line);
}

TEST(About, InitialCaptionsUntilTheFieldsFirstChangeThenTheFieldsAlsoWhenEmpty) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  AboutFollower follower;
  AboutContent shown = follower.Follow(doc);
  EXPECT_EQ(shown.captions[Index(AboutLine::DeveloperEmail)], "No Email");
  EXPECT_EQ(shown.captions[Index(AboutLine::DeveloperSite)], "No Website");
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerName)], "Customer name");
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerEmail)], "Customer email");
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerSite)], "Customer website");
  // A link box alone does not replace the captions.
  doc.SetFlag(Field::SDL, true);
  shown = follower.Follow(doc);
  EXPECT_EQ(shown.captions[Index(AboutLine::DeveloperEmail)], "No Email");
  EXPECT_TRUE(shown.links[Index(AboutLine::DeveloperEmail)]);
  // The text changes: every line shows its field, the empty ones too.
  doc.SetText(Field::CTextEdit, "Made with care");
  doc.SetText(Field::CNEdit, "Bakery");
  shown = follower.Follow(doc);
  EXPECT_EQ(shown.text, "Made with care");
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerName)], "Bakery");
  EXPECT_EQ(shown.captions[Index(AboutLine::DeveloperEmail)], "");
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerSite)], "");
  // Emptying everything again keeps the fields shown.
  doc.SetText(Field::CTextEdit, "");
  doc.SetText(Field::CNEdit, "");
  shown = follower.Follow(doc);
  EXPECT_EQ(shown.captions[Index(AboutLine::CustomerName)], "");
  EXPECT_TRUE(follower.FieldsShown());
}

TEST(About, EachLinkBoxMakesItsOwnLineALink) {
  struct Case {
    Field box;
    AboutLine line;
  };
  for (const Case& c :
       {Case{Field::SDL, AboutLine::DeveloperEmail}, Case{Field::SWL, AboutLine::DeveloperSite},
        Case{Field::CDL, AboutLine::CustomerEmail}, Case{Field::CSL, AboutLine::CustomerSite}}) {
    test::ScriptedUi ui;
    SiteDocument doc(ui);
    doc.SetFlag(c.box, true);
    AboutFollower follower;
    const AboutContent shown = follower.Follow(doc);
    for (const AboutLineInfo& info : AboutLines())
      EXPECT_EQ(shown.links[Index(info.line)], info.line == c.line) << info.initialCaption;
  }
}

TEST(About, LinkTargets) {
  struct Case {
    AboutLine line;
    const char* text;
    const char* target;
  };
  for (const Case& c : {
           Case{AboutLine::DeveloperEmail, "dev@example.org", "mailto:dev@example.org"},
           Case{AboutLine::CustomerEmail, "shop@example.org", "mailto:shop@example.org"},
           Case{AboutLine::DeveloperSite, "www.example.org", "http://www.example.org"},
           Case{AboutLine::CustomerSite, "www.example.org/a b", "http://www.example.org/a b"},
           // Empty lines still lead to their scheme alone.
           Case{AboutLine::CustomerEmail, "", "mailto:"},
           Case{AboutLine::CustomerSite, "", "http://"},
           // A text that already names its scheme is not given a second one.
           Case{AboutLine::CustomerSite, "http://www.example.org", "http://www.example.org"},
           Case{AboutLine::DeveloperSite, "HTTPS://secure.example.org",
                "HTTPS://secure.example.org"},
           Case{AboutLine::DeveloperEmail, "MailTo:dev@example.org", "MailTo:dev@example.org"},
           // Any other scheme stays behind the line's own, so the line leads only to the web.
           Case{AboutLine::CustomerSite, "file:///etc/passwd", "http://file:///etc/passwd"},
           Case{AboutLine::DeveloperSite, "mailto:x@example.org", "http://mailto:x@example.org"},
           Case{AboutLine::CustomerEmail, "http://example.org", "mailto:http://example.org"},
       })
    EXPECT_EQ(AboutLinkTarget(c.line, c.text), c.target) << c.text;
}

// Types each character of `keys`; answers after which characters the settings unlocked.
std::string Type(AboutKeyBuffer& buffer, std::string_view keys, std::string_view password) {
  std::string unlockedAt;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (buffer.KeyPress(keys.substr(i, 1), password)) unlockedAt += std::to_string(i) + ";";
  return unlockedAt;
}

TEST(About, HiddenUnlock) {
  struct Case {
    const char* password;
    const char* keys;
    const char* unlockedAt;
  };
  for (const Case& c : {
           // Six characters or fewer never unlock.
           Case{"secret", "secret", ""},
           Case{"", "", ""},
           // Seven unlock at the last one.
           Case{"secret7", "secret7", "6;"},
           // Characters before the password that do not begin it are dropped.
           Case{"secret7", "xxsecret7", "8;"},
           // A wrong character in the middle drops everything typed so far (itself too)...
           Case{"secret7", "secXret7", ""},
           // ...and typing the whole password again from its start unlocks.
           Case{"secret7", "secXsecret7", "10;"},
           // A wrong character that happens to be the first of the password is dropped too.
           Case{"secret7", "secsecret7", ""},
           // Case counts.
           Case{"Secret7", "secret7", ""},
           // After unlocking the next key empties the collection; typing it again unlocks again.
           Case{"secret7", "secret7!secret7", "6;14;"},
           Case{"secret7", "secret7secret7", "6;"},
       }) {
    AboutKeyBuffer buffer;
    EXPECT_EQ(Type(buffer, c.keys, c.password), c.unlockedAt) << c.password << " / " << c.keys;
  }
  // Control characters count like any other.
  AboutKeyBuffer buffer;
  EXPECT_FALSE(buffer.KeyPress("\b", "a\bcdefgh"));
  EXPECT_EQ(buffer.Text(), "");
  EXPECT_EQ(Type(buffer, "a\bcdefgh", "a\bcdefgh"), "7;");
}

TEST(About, LogoKindFollowsTheExtension) {
  struct Case {
    const char* ext;
    const char* kind;
  };
  for (const Case& c :
       {Case{"jpg", "TJPEGImage"}, Case{"JPEG", "TJPEGImage"}, Case{"Bmp", "TBitmap"},
        Case{"ico", "TIcon"}, Case{"emf", "TMetafile"}, Case{"WMF", "TMetafile"},
        Case{"png", nullptr}, Case{"gif", nullptr}, Case{"", nullptr}, Case{"jpgx", nullptr}}) {
    const std::optional<Bytes> kind = LogoKindForExtension(c.ext);
    if (c.kind)
      EXPECT_EQ(kind.value_or("none"), c.kind) << c.ext;
    else
      EXPECT_FALSE(kind) << c.ext;
  }
}

TEST(About, LogoFileIsKeptAsItIs) {
  struct Case {
    const char* file;
    const char* kind;
  };
  for (const Case& c :
       {Case{"bmp_24bit.bmp", "TBitmap"}, Case{"ico_bmp.ico", "TIcon"},
        Case{"wmf_placeable.wmf", "TMetafile"}, Case{"emf_rects.emf", "TMetafile"}}) {
    const Logo logo = LoadLogoFile(kData + c.file);
    std::ifstream in(kData + c.file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logo.kind, c.kind);
    EXPECT_EQ(logo.data, bytes) << c.file;
    EXPECT_GT(logo.width, 0);
    EXPECT_GT(logo.height, 0);
  }
}

TEST(About, BadLogoFilesAreRefusedWithAClearMessage) {
  test::TempDir dir;
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const auto message = [](const std::string& path) {
    try {
      LoadLogoFile(path);
    } catch (const PictureError& e) {
      return e.Message();
    }
    return std::string("loaded");
  };
  EXPECT_EQ(message(kData + "png_gray.png"), "Unknown picture file extension (.png)");
  EXPECT_EQ(message(write("noext", "x")), "Unknown picture file extension (.)");
  // Damaged, missing, or of another kind than the name says.
  EXPECT_NE(message(write("broken.jpg", "\xFF\xD8\xFF garbage")), "loaded");
  EXPECT_NE(message(dir / "missing.bmp"), "loaded");
  std::ifstream in(kData + "bmp_24bit.bmp", std::ios::binary);
  const Bytes bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(message(write("bitmap.jpg", bmp)), "loaded");
}

}  // namespace
}  // namespace corvane
