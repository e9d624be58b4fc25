// Passwords in the log: masked where the server echoes them, never inside other words, and
// a real run with a one-letter password leaves its log readable.
#include "upload/secret_mask.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "upload/ftp_client.h"
#include "upload/test_servers.h"
#include "upload/transfer_engine.h"

namespace corvane::upload {
namespace {

TEST(MaskSecrets, MasksEchoesAndLeavesOtherWordsAlone) {
  struct Case {
    const char* password;
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      // A one-letter password: only its echoes.
      {"p", "Uploading:  to 127.0.0.1/www/pictures/Corv1.jpg",
       "Uploading:  to 127.0.0.1/www/pictures/Corv1.jpg"},
      {"p", "Transfer complete", "Transfer complete"},
      {"p", "550 p: no such file", "550 p: no such file"},
      {"p", "530 Login incorrect for password p, try again.",
       "530 Login incorrect for password ***, try again."},
      {"p", "500 Command \"PASS p\" not understood.", "500 Command \"PASS ***\" not understood."},
      {"p", "500 'pass p': command not understood", "500 'pass ***': command not understood"},
      {"p", "530 password: 'p' refused", "530 password: '***' refused"},
      {"p", "331 Please specify the password.", "331 Please specify the password."},
      {"p", "227 Entering Passive Mode (127,0,0,1,200,10)",
       "227 Entering Passive Mode (127,0,0,1,200,10)"},
      {"p", "500 PASS pp", "500 PASS pp"},
      {"a", "550 a file named a is not here", "550 a file named a is not here"},
      {"a", "530 Wrong password a for corv", "530 Wrong password *** for corv"},
      {"ftp", "220 ftp.example.com FTP server ready", "220 ftp.example.com FTP server ready"},
      {"ftp", "500 \"PASS ftp\": unknown command", "500 \"PASS ***\": unknown command"},
      {"ftp", "Starting FTP transfer", "Starting FTP transfer"},
      // From four characters on also as a whole token anywhere, but never inside a word.
      {"Uploading", "Uploading:  to 127.0.0.1/www/news.htm", "***:  to 127.0.0.1/www/news.htm"},
      {"Uploading", "226 Uploadings complete", "226 Uploadings complete"},
      {"Uploading", "530 Login incorrect for password Uploading, try again.",
       "530 Login incorrect for password ***, try again."},
      {"correct horse battery", "530 'correct horse battery' is wrong", "530 '***' is wrong"},
      {"Tr0ub4dor&3", "530 Tr0ub4dor&3 Tr0ub4dor&3x xTr0ub4dor&3",
       "530 *** Tr0ub4dor&3x xTr0ub4dor&3"},
      {"secret", "530 Login incorrect for password secret, try again.",
       "530 Login incorrect for password ***, try again."},
      {"secret", "250 secretary's folder", "250 secretary's folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " in " + c.text);
    EXPECT_EQ(MaskSecrets(c.text, {c.password}), c.shown);
  }
}

TEST(MaskSecrets, MasksEachPartOfACombinedArgumentAndIgnoresEmptySecrets) {
  // The proxy kinds that send "PASS password@proxypassword".
  EXPECT_EQ(MaskSecrets("530 PASS p@gate-pw-77 refused", {"p", "gate-pw-77"}),
            "530 PASS ***@*** refused");
  EXPECT_EQ(MaskSecrets("530 PASS pw@gw refused", {"pw", ""}), "530 PASS ***@gw refused");
  EXPECT_EQ(MaskSecrets("nothing to see", {"", ""}), "nothing to see");
  // Overlapping finds of two secrets make one mask.
  EXPECT_EQ(MaskSecrets("530 gate-pw-77 no", {"gate-pw", "pw-77"}), "530 *** no");
}

// A whole run against pyftpdlib: the log of a run whose password is "p", "a", "ftp" or
// "Uploading" reads exactly as the log of a run whose password appears nowhere in it.
TEST(MaskSecrets, ARealRunsLogIsTheSameWhateverThePassword) {
  auto run = [](const char* password) {
    corvane::test::FtpServer server({"--password", password});
    std::filesystem::create_directories(server.Home("www"));
    TFilesArray deletions;
    TStatus status{deletions};
    status.ftpHost = "127.0.0.1";
    status.UserName = corvane::test::kFtpUser;
    status.Password = password;
    status.BaseDir = "www";
    status.settings.port = server.Port();
    status.settings.ftp.passive = true;
    status.AddUpload("/pictures\\Corv1.jpg", [](Bytes& s) { s += "picture"; });
    status.AddUpload("\\news.htm", [](Bytes& s) { s += "<p>news</p>"; });
    status.RunTransfers();
    EXPECT_EQ(corvane::test::ReadFileBytes(server.Home("www/news.htm")), "<p>news</p>");
    return status.Window().Log();
  };
  const std::vector<Bytes> plain = run("zq9-unused-word");
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Uploading: 127.0.0.1/www/news.htm"),
            plain.end());
  for (const char* password : {"p", "a", "ftp", "Uploading"}) {
    SCOPED_TRACE(password);
    EXPECT_EQ(run(password), plain);
  }
}

// A refused login whose reply quotes the one-letter password it was given.
TEST(MaskSecrets, AShortPasswordEchoedInARefusedLoginIsMasked) {
  corvane::test::HostileFtpServer server({"--echo-password", "--password", "p"});
  FtpClient client;
  client.settings.host = "127.0.0.1";
  client.settings.port = server.Port();
  client.settings.user = corvane::test::kFtpUser;
  client.settings.password = "p";
  client.settings.ftp.passive = true;
  try {
    client.Connect();
    ADD_FAILURE() << "logged in";
  } catch (const RemoteRefusal& refusal) {
    EXPECT_EQ(refusal.Message(), "530 Login incorrect for password ***, try again.");
  }
}

}  // namespace
}  // namespace corvane::upload
