// A small site document for the publishing tests: the fields that send it to a server of
// the tests, a picture to attach, the count of a line in the transfer log, and a person who
// answers the trust questions from a script.
#pragma once

#include <deque>
#include <thread>
#include <vector>

#include "articles/picture.h"
#include "support/scripted_ui.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"

namespace corvane::test {

// Where the site goes: the host ("127.0.0.1" for FTP, "sftp://127.0.0.1" for SFTP), its port
// and login, and the base folder.
struct PublishTarget {
  Bytes host = "127.0.0.1";
  int port = 0;
  Bytes user = kFtpUser;
  Bytes password = kFtpPassword;
  Bytes baseDir = "www";
};

// Sets the document up to publish to `target` (passive FTP): the news page news.htm with
// its style sheet css/nd.css and pictures in images/, the front page front.htm with the date
// of the update, and the backup private/site.wsu, all below the base folder.
void SetUpPublishing(SiteDocument& doc, const PublishTarget& target);

// A bitmap of width x height: noise from `seed`, or a smooth pattern that compresses well.
LoadedPicture TestPicture(int width, int height, unsigned seed, bool noise = false);

// How often a line stands in the transfer log.
long LogCount(const TStatus& status, const Bytes& line);

// Answers the trust questions (host keys, certificates) from a script, Cancel when it runs
// dry, and records each question and the thread it was asked on.
struct TrustingUi : ScriptedUi {
  std::deque<TrustAnswer> trustAnswers;
  std::vector<TrustQuestion> trustAsked;
  std::vector<std::thread::id> trustThreads;
  TrustAnswer AskTrust(const TrustQuestion& question) override;
};

}  // namespace corvane::test
