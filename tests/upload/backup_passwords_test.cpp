// The settings and editor passwords of the backup that an update puts into the web space:
// published to a real FTP server and fetched from it, the copy holds neither password in any
// form that gives it back, only salted slow hashes; a program that does not know them stays
// locked; a retrieved backup stays locked until the right password is typed.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/passwords.h"
#include "document/extension_record.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/publish_site.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"
#include "wsu/file_commands.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::test::FtpServer;
using corvane::test::ReadFileBytes;
using corvane::test::ScriptedUi;

constexpr const char* kSettingsPassword = "Templ4te-Zq9";
constexpr const char* kEditorPassword = "unter77-Ed1t";
constexpr const char* kProxyPassword = "proxy-Pa55";

struct Site {
  ScriptedUi ui;
  SiteDocument doc{ui};
  FileCommands commands{doc};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};

  explicit Site(int port) {
    ConnectFileCommands(commands, update);
    test::PublishTarget target;
    target.port = port;
    test::SetUpPublishing(doc, target);
  }
};

// Publishes a document with both passwords (and a feed, whose settings live in the same
// record) and returns the backup as the server holds it.
Bytes PublishBackup(const FtpServer& server) {
  Site site(server.Port());
  site.doc.SetText(Field::EditPass, kSettingsPassword);
  site.doc.SetText(Field::EditorPassword, kEditorPassword);
  site.doc.SetText(Field::ProxyPass, kProxyPassword);  // no proxy type: the login is direct
  site.doc.SetText(Field::FeedTitle, "Harbour news");
  site.doc.AddArticle().SetHeading("From the server");
  EXPECT_TRUE(site.update.UpdateSiteExecute())
      << (site.ui.errors.empty() ? "" : site.ui.errors[0].first);
  return ReadFileBytes(server.Home("www/private/site.wsu"));
}

// Every form of a password that the file's scrambling would give back.
std::vector<Bytes> GivingBackForms(const Bytes& password) {
  std::vector<Bytes> forms{password};
  for (std::uint8_t key : {FtpPasswordKey, SettingsPasswordKey, EditorPasswordKey})
    forms.push_back(ScrambleText(key, password));
  return forms;
}

TEST(BackupPasswords, TheUploadedCopyHoldsHashesAndNoPassword) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  const Bytes backup = PublishBackup(server);
  ASSERT_FALSE(backup.empty());
  const StreamReader file = UnscrambleFile(backup);
  // Nor the FTP and proxy passwords, as before.
  for (const Bytes& password : {Bytes(kSettingsPassword), Bytes(kEditorPassword),
                                Bytes(test::kFtpPassword), Bytes(kProxyPassword)}) {
    for (const Bytes& form : GivingBackForms(password)) {
      EXPECT_EQ(file.Data().find(form), Bytes::npos) << password;
      EXPECT_EQ(backup.find(form), Bytes::npos) << password;
    }
  }

  // As the file format reads it (and so as a program that knows no hashes sees it): both
  // fields hold a text with NUL bytes, which no keyboard types, so every typed text fails.
  ScriptedUi ui;
  SiteDocument read(ui);
  read.ClearAll(Sender::OpenCommand);
  ASSERT_TRUE(ParseFile(read, backup));
  EXPECT_TRUE(read.EditorLocked);
  for (Field field : {Field::EditPass, Field::EditorPassword}) {
    const Bytes& stored = read.Text(field);
    EXPECT_FALSE(stored.empty());
    EXPECT_NE(stored.find('\0'), Bytes::npos);
    for (const char* typed : {kSettingsPassword, kEditorPassword, "", "hashed"})
      EXPECT_FALSE(PasswordMatches(typed, stored)) << typed;
  }
  EXPECT_EQ(read.Text(Field::FeedTitle), "Harbour news");

  // The hashes stand in the extension record, marked as such.
  const auto pairs = ParseExtensionRecord(read.ReservedStrings[2]);
  ASSERT_TRUE(pairs);
  int hashes = 0;
  for (const auto& [key, value] : *pairs) {
    if (key != "settings.password.hash" && key != "editor.password.hash") continue;
    ++hashes;
    EXPECT_EQ(value.rfind("pbkdf2-sha256$", 0), 0u) << value;
    const auto iterations = std::stoul(value.substr(14, value.find('$', 14) - 14));
    EXPECT_GE(iterations, 600000u);
  }
  EXPECT_EQ(hashes, 2);
}

TEST(BackupPasswords, TheLocalDocumentKeepsItsPasswordsAsTheFileStoresThem) {
  ScriptedUi ui;
  SiteDocument doc(ui);
  doc.SetText(Field::EditPass, kSettingsPassword);
  doc.SetText(Field::EditorPassword, kEditorPassword);
  const Bytes local = MakeFile(doc);
  EXPECT_NE(UnscrambleFile(local).Data().find(ScrambleText(SettingsPasswordKey, kSettingsPassword)),
            Bytes::npos);
  ScriptedUi readUi;
  SiteDocument read(readUi);
  read.ClearAll(Sender::OpenCommand);
  ASSERT_TRUE(ParseFile(read, local));
  EXPECT_EQ(read.Text(Field::EditPass), kSettingsPassword);
  EXPECT_EQ(read.Text(Field::EditorPassword), kEditorPassword);
  EXPECT_FALSE(read.PasswordHashOf(Field::EditPass));
  EXPECT_EQ(read.ReservedStrings[2], "");  // no record appears in a local save
}

TEST(BackupPasswords, ARetrievedBackupStaysLockedUntilTheRightPasswordIsTyped) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  const Bytes first = PublishBackup(server);

  // The person types into the question as the window asks it; the window compares the way
  // the document keeps the password.
  const struct {
    const char* typed;
    bool opens;
  } cases[] = {{kEditorPassword, true}, {"unter77-Ed1T", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Site site(server.Port());
    int asked = 0;
    site.update.askEditorPassword = [&] {
      ++asked;
      return StoredPasswordOf(site.doc, Field::EditorPassword).Matches(c.typed);
    };
    EXPECT_EQ(site.update.RetBackExecute(Sender::RetBack), c.opens);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(site.doc.EditorLocked, false);  // shown, or emptied
    EXPECT_EQ(site.doc.ArticleCount(), c.opens ? 1 : 0);
    if (!c.opens) continue;

    // The settings lock works on the hash the same way.
    const StoredPassword settings = StoredPasswordOf(site.doc, Field::EditPass);
    EXPECT_TRUE(settings.Slow());
    EXPECT_TRUE(settings.Matches(kSettingsPassword));
    EXPECT_FALSE(settings.Matches("templ4te-Zq9"));
    EXPECT_FALSE(settings.Matches(site.doc.Text(Field::EditPass)));

    // Sent again, the retrieved hashes go back as they came: none is made of the placeholder.
    ASSERT_TRUE(site.update.UpdateSiteExecute());
    const Bytes again = ReadFileBytes(server.Home("www/private/site.wsu"));
    ScriptedUi a, b;
    SiteDocument before(a), after(b);
    ASSERT_TRUE(ParseFile(before, first));
    ASSERT_TRUE(ParseFile(after, again));
    EXPECT_EQ(after.PasswordHashOf(Field::EditPass), before.PasswordHashOf(Field::EditPass));
    EXPECT_EQ(after.PasswordHashOf(Field::EditorPassword),
              before.PasswordHashOf(Field::EditorPassword));
    EXPECT_TRUE(StoredPasswordOf(after, Field::EditorPassword).Matches(kEditorPassword));

    // Changing the password replaces the hash with the file's usual form.
    PasswordChange change(StoredPasswordOf(site.doc, Field::EditorPassword));
    EXPECT_FALSE(change.OldMatches("wrong"));
    ASSERT_TRUE(change.OldMatches(kEditorPassword));
    change.AcceptOld(kEditorPassword);
    const auto outcome = change.BtnOKClick(kEditorPassword, "fresh", "fresh");
    ASSERT_TRUE(outcome.newPassword);
    site.doc.SetText(Field::EditorPassword, *outcome.newPassword);
    EXPECT_FALSE(site.doc.PasswordHashOf(Field::EditorPassword));
    EXPECT_TRUE(site.doc.PasswordHashOf(Field::EditPass));
    ScriptedUi c2;
    SiteDocument saved(c2);
    ASSERT_TRUE(ParseFile(saved, MakeFile(site.doc)));
    EXPECT_EQ(saved.Text(Field::EditorPassword), "fresh");
    EXPECT_TRUE(StoredPasswordOf(saved, Field::EditPass).Matches(kSettingsPassword));
  }
}

TEST(BackupPasswords, ThePasswordGivenAtOpeningOpensTheRetrievedBackupOnlyWhenItMatches) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  PublishBackup(server);
  const struct {
    Bytes remembered;
    int asked;
  } cases[] = {
      {kEditorPassword, 0},       // the password typed at opening: not asked again
      {"another-one", 1},         // another document's password
      {HashedPasswordText(), 1},  // a document that itself was a retrieved backup
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remembered);
    Site site(server.Port());
    site.doc.RememberedOpenPassword = c.remembered;
    site.doc.DocumentModified = false;  // nothing to ask about before the document is replaced
    int asked = 0;
    site.update.askEditorPassword = [&] { return ++asked > 0; };
    EXPECT_TRUE(site.update.RetBackExecute(Sender::AutoRetrieval));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(site.doc.ArticleCount(), 1);
    EXPECT_FALSE(site.doc.EditorLocked);
  }
}

}  // namespace
}  // namespace corvane
