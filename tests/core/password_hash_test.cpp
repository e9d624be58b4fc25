// Passwords kept as salted slow hashes: PBKDF2-HMAC-SHA256 against published vectors, the
// stored form and its limits, and a document's password fields that stand for a hash.
#include "core/password_hash.h"

#include <gtest/gtest.h>

#include "document/extension_record.h"
#include "document/site_document.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

// Tests password hashing from the inside out: the key derivation against fixed results, fresh
// hashes against right and wrong passwords, the text form against valid and damaged texts, then a
// site document whose password fields are backed by hashes. In that last test a composed hash
// travels through the third reserved string and comes back from PasswordHashOf, so its result
// depends both on the record and on what the field holds at that moment. Hex turns derived bytes
// into the lower-case digits used for the expected keys.
std::string Hex(BytesView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned bytes keep the table index in range: 0xac gives 10 and 12, so "ac", while a negative
  // char would shift to a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(PasswordHash, Pbkdf2HmacSha256GivesThePublishedValues) {
  // The lengths matter as much as the inputs. SHA-256 yields 32 bytes per block, so 64 needs two
  // blocks, 40 stops eight bytes into the second and 16 cuts the first short. The last case gives
  // explicit sizes, since a plain literal would end at its zero byte.
  const struct {
    Bytes password, salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* expected;
  } cases[] = {
      // RFC 7914, section 11
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d7"
       "7ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c"
       "9b3176a272bdebba1d078478f62b397f33c8d"},
      // The vectors of RFC 6070, with SHA-256
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {Bytes("pass\0word", 9), Bytes("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " " + std::to_string(c.iterations));
    EXPECT_EQ(Hex(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length)), c.expected);
  }
}

TEST(PasswordHash, ANewHashIsSaltedSlowAndOpensWithThePasswordOnly) {
  const PasswordHash first = HashPassword("Zq9-unter77");
  const PasswordHash second = HashPassword("Zq9-unter77");
  // A lower bound, so the work factor can be raised without touching this test.
  EXPECT_GE(first.iterations, 600000u);
  EXPECT_EQ(first.salt.size(), 16u);
  EXPECT_EQ(first.hash.size(), 32u);
  EXPECT_NE(first.salt, second.salt);  // the same password gives another hash each time
  EXPECT_NE(first.hash, second.hash);
  EXPECT_TRUE(PasswordHashMatches("Zq9-unter77", first));
  EXPECT_TRUE(PasswordHashMatches("Zq9-unter77", second));
  // One character missing, one in another case and one too many: a comparison that stopped at the
  // shorter text or ignored case would accept one of these.
  for (const char* wrong : {"", "Zq9-unter7", "zq9-unter77", "Zq9-unter777"})
    EXPECT_FALSE(PasswordHashMatches(wrong, first)) << wrong;
  // The placeholder is a marker and no password; it must not match the hash it stands for.
  EXPECT_FALSE(PasswordHashMatches(HashedPasswordText(), first));
}

TEST(PasswordHash, TheStoredFormReadsBackAndRefusesOtherTexts) {
  const PasswordHash made{600000, Bytes(16, '\x5a'), Bytes(32, '\xc3')};
  const Bytes text = ComposePasswordHash(made);
  const auto repeat = [](const char* pair, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += pair;
    return out;
  };
  EXPECT_EQ(text, "pbkdf2-sha256$600000$" + repeat("5a", 16) + "$" + repeat("c3", 32));
  EXPECT_EQ(ParsePasswordHash(text), made);
  // 32 digits are a 16-byte salt and 64 digits a 32-byte hash, so these halves are valid and a
  // refusal below comes from the part that was altered.
  const std::string salt(32, 'a'), hash(64, 'b');
  for (const std::string& bad : {
           std::string(""),
           "pbkdf2-sha1$600000$" + salt + "$" + hash,
           "pbkdf2-sha256$$" + salt + "$" + hash,
           "pbkdf2-sha256$0$" + salt + "$" + hash,
           "pbkdf2-sha256$060000$" + salt + "$" + hash,
           "pbkdf2-sha256$-5$" + salt + "$" + hash,
           "pbkdf2-sha256$10000001$" + salt + "$" + hash,  // a check would take minutes
           "pbkdf2-sha256$4294967295$" + salt + "$" + hash,
           "pbkdf2-sha256$600000$" + salt + "$" + hash + "$",
           "pbkdf2-sha256$600000$" + salt + "A$" + hash,
           "pbkdf2-sha256$600000$" + salt + "$" + hash.substr(1),
           "pbkdf2-sha256$600000$aabb$" + hash,  // a salt of two bytes
           "pbkdf2-sha256$600000$" + salt + "$" + std::string(400, 'c'),
           "pbkdf2-sha256$600000$" + salt,
       })
    EXPECT_FALSE(ParsePasswordHash(bad)) << bad;
  // The highest accepted count: 10000000 passes here, while 10000001 is refused above.
  EXPECT_TRUE(ParsePasswordHash("pbkdf2-sha256$10000000$" + salt + "$" + hash));
}

TEST(PasswordHash, APasswordFieldStandsForAHashWhileItHoldsThePlaceholder) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  // Different fill bytes show a mix-up of the two fields. No password is checked against these
  // hashes, so the count of 1000 is just data.
  const PasswordHash settings{1000, Bytes(16, 's'), Bytes(32, 'S')};
  const PasswordHash editor{1000, Bytes(16, 'e'), Bytes(32, 'E')};
  doc.ReservedStrings[2] = ComposeExtensionRecord(
      {{"later.setting", "kept"},
       {SiteDocument::PasswordHashKey(Field::EditPass), ComposePasswordHash(settings)},
       {SiteDocument::PasswordHashKey(Field::EditorPassword), ComposePasswordHash(editor)}});
  // A hash counts only for a field that holds the placeholder: a password that an older
  // program set since is compared as it stands.
  doc.SetText(Field::EditPass, "typed-by-an-older-program");
  EXPECT_FALSE(doc.PasswordHashOf(Field::EditPass));
  // Written again because setting an ordinary password takes that field's hash out of the record,
  // as the checks further down show.
  doc.ReservedStrings[2] = ComposeExtensionRecord(
      {{"later.setting", "kept"},
       {SiteDocument::PasswordHashKey(Field::EditPass), ComposePasswordHash(settings)},
       {SiteDocument::PasswordHashKey(Field::EditorPassword), ComposePasswordHash(editor)}});
  // Setting the placeholder must leave the stored hash alone, unlike any other text.
  doc.SetText(Field::EditPass, HashedPasswordText());
  doc.SetText(Field::EditorPassword, HashedPasswordText());
  EXPECT_EQ(doc.PasswordHashOf(Field::EditPass), settings);
  EXPECT_EQ(doc.PasswordHashOf(Field::EditorPassword), editor);
  EXPECT_FALSE(doc.PasswordHashOf(Field::PassWord));

  // A password set anew is the file's usual kind: its hash leaves the record, the rest stays.
  doc.SetText(Field::EditorPassword, "new-one");
  EXPECT_FALSE(doc.PasswordHashOf(Field::EditorPassword));
  auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  ASSERT_TRUE(pairs);
  // Three pairs less the editor's hash leave two, in their former order; the unrelated setting
  // must survive.
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, "later.setting");
  EXPECT_EQ((*pairs)[1].first, "settings.password.hash");
  EXPECT_EQ(doc.PasswordHashOf(Field::EditPass), settings);
  // Emptying the field also counts as setting it anew, which leaves "later.setting" alone in the
  // record.
  doc.SetText(Field::EditPass, "");
  pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->size(), 1u);
}

}  // namespace
}  // namespace corvane
