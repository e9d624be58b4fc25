#include "upload/site_update.h"

#include <algorithm>

#include "app/passwords.h"
#include "articles/picture.h"
#include "articles/web_copies.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "html/archive.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "upload/job_runner.h"
#include "wsu/wsu_file.h"

namespace corvane {

const char* const kNoNewsFileName =
    "ERROR! No filename specified for the News page\r\n\r\n"
    "Please enter a filename at \"HTML File\" on the Settings Tab\r\n"
    "If you continue the filename will default to \"news.htm\"";
const char* const kNoCssFileName =
    "ERROR! No filename specified for the CSS file\r\n\r\n"
    "Please enter a filename at \"CSS file\" on the Settings Tab\r\n"
    "If you continue the filename will default to \"news.css\"";
const char* const kNoFrontFileName =
    "ERROR! No filename specified for the Front page\r\n\r\n"
    "Please enter a filename at \"FrontPage\" on the Settings Tab\r\n"
    "If you continue the filename will default to \"front.htm\"";
const char* const kNoFeedFileName =
    "ERROR! No filename specified for the news feed\r\n\r\n"
    "Please enter a filename at \"Feed file\" on the Settings Tab\r\n"
    "If you continue the filename will default to \"news.xml\"";
const char* const kNoArchiveName =
    "ERROR! No usable filename specified for the archive pages\r\n\r\n"
    "Please enter a filename with an N for the page number at \"Archive file\" on the "
    "Settings Tab\r\n"
    "If you continue the filename will default to \"news-archive-N.htm\"";
const char* const kNoBackupName =
    "ERROR! No filename specified for the Backup WSU file\r\n\r\n"
    "Please enter a path and filename for the backup on the Settings Tab\r\n"
    "or uncheck the option to store a backup on the server.\r\n"
    "Please take care to store the backup at a private location not accesable for the "
    "public.\r\n"
    "No default location will be set.\r\n\r\n"
    "If you continue the backup option will be unchecked and no backup will be stored on the "
    "FTP server.";

namespace {

// Keeps the bytes of the queued news page and style sheet as they are sent.
void KeepSentBytes(TStatus& status, const SiteDocument& doc,
                   const std::shared_ptr<std::shared_ptr<const Bytes>>& page,
                   const std::shared_ptr<std::shared_ptr<const Bytes>>& css) {
  const Bytes pageName = GetFtpName(doc.Text(Field::HTMFileName));
  const Bytes cssName = GetFtpName(doc.Text(Field::CssName));
  for (RUploadFile& entry : status.UploadQueue) {
    const bool isPage = entry.FileName == pageName;
    if ((!isPage && entry.FileName != cssName) || !entry.GetContent) continue;
    entry.GetContent = [produce = entry.GetContent, slot = isPage ? page : css] {
      auto bytes = produce();
      *slot = bytes;
      return bytes;
    };
  }
}

// A digest as 32 hexadecimal digits.
Bytes DigestText(const ContentDigest& digest) {
  static const char kHex[] = "0123456789abcdef";
  Bytes out;
  for (const std::uint64_t part : digest)
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(part >> shift) & 15];
  return out;
}

// The first line of ArchiveSent: the server and base folder the pages went to. A record made
// for another server (a new document keeps the extension settings, a site moved) says nothing
// about this one.
Bytes ArchiveServerLine(const SiteDocument& doc) {
  return "/server\t" + doc.Text(Field::FtpHost) + "\t" +
         NormalizeRemoteDir(doc.Text(Field::BaseDir)) + "\n";
}

// The pages of ArchiveSent, after its server line: a page's place below the base folder, a
// tab, its digest. Nothing when the record is of another server.
std::vector<std::pair<Bytes, Bytes>> ArchiveRecord(const SiteDocument& doc) {
  std::vector<std::pair<Bytes, Bytes>> pages;
  BytesView text = doc.Text(Field::ArchiveSent);
  const Bytes server = ArchiveServerLine(doc);
  if (text.substr(0, server.size()) != server) return pages;
  text.remove_prefix(server.size());
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const BytesView line = text.substr(0, end);
    text = end == BytesView::npos ? BytesView() : text.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == BytesView::npos || tab == 0) continue;
    pages.emplace_back(Bytes(line.substr(0, tab)), Bytes(line.substr(tab + 1)));
  }
  return pages;
}

}  // namespace

SiteUpdate::SiteUpdate(SiteDocument& doc, TStatus& status) : doc_(doc), status_(status) {}

bool SiteUpdate::CheckNames() {
  struct Check {
    bool missing;
    const char* text;
    std::function<void()> applyDefault;
  };
  // Each check looks at the document as the defaults before it left it.
  const std::function<Check()> checks[] = {
      [&] {
        return Check{doc_.Text(Field::HTMFileName).empty(), kNoNewsFileName,
                     [&] { doc_.SetText(Field::HTMFileName, "news.htm"); }};
      },
      [&] {
        return Check{doc_.Text(Field::CssName).empty(), kNoCssFileName,
                     [&] { doc_.SetText(Field::CssName, "news.css"); }};
      },
      [&] {
        return Check{doc_.Flag(Field::FrontCheckBox) && doc_.Text(Field::FrontName).empty(),
                     kNoFrontFileName, [&] { doc_.SetText(Field::FrontName, "front.htm"); }};
      },
      [&] {
        return Check{FeedWanted(doc_) && TrimBlanks(doc_.Text(Field::FeedName)).empty(),
                     kNoFeedFileName, [&] { doc_.SetText(Field::FeedName, "news.xml"); }};
      },
      [&] {
        return Check{ArchiveWanted(doc_) && !ArchiveNameUsable(doc_.Text(Field::ArchiveName)),
                     kNoArchiveName,
                     [&] { doc_.SetText(Field::ArchiveName, kDefaultArchiveName); }};
      },
      [&] {
        return Check{doc_.Flag(Field::MkBackup) && doc_.Text(Field::BackupName).empty(),
                     kNoBackupName, [&] { doc_.SetFlag(Field::MkBackup, false); }};
      },
  };
  for (const auto& make : checks) {
    const Check check = make();
    if (!check.missing) continue;
    const Answer answer = doc_.Ui().Ask(check.text, Buttons::OkCancel, MessageKind::Error);
    if (answer != Answer::Ok && answer != Answer::Yes) return false;
    check.applyDefault();
  }
  return true;
}

void SiteUpdate::BuildQueue() {
  status_.ClearUploads();
  queuedPictures_.clear();
  queuedPictureNames_.clear();
  // The pictures of the articles on the site (the news page's, then the archive's), newest
  // first. Each is compared with the server's folder before the run: the mark "uploaded"
  // alone does not say the server still has it.
  for (const int i : ArticlesOnSite(doc_)) {
    NewsArticle& article = doc_.Article(i);
    if (!article.CanHaveBitmap() || !article.HasBitmap()) continue;
    const Bytes name = GetFtpName(doc_.Text(Field::ImageDir) + "/" + article.ImageFilename());
    status_.AddSharedUpload(name, [&article] {
      try {
        return article.WebCopy();
      } catch (const PictureError& e) {
        // The decoder's text alone does not say which of the pictures it was.
        throw PictureError(article.ImageFilename() + ": " + e.Message(), e.Detail());
      }
    });
    RUploadFile& queued = status_.UploadQueue.back();
    queued.Reason = PlanReason::NewPicture;
    queued.Checked = true;
    queued.MarkedUploaded = article.ImageUploaded();
    queuedPictures_.push_back(&article);
    queuedPictureNames_.push_back(name);
  }
  const auto reason = [this](PlanReason why) { status_.UploadQueue.back().Reason = why; };
  SiteDocument& doc = doc_;
  // The pages take their names after every picture is in place, the style sheet first, so
  // that a reader never sees a page whose pictures or style are not there yet.
  const auto renameLast = [this](int order) { status_.UploadQueue.back().RenameLast = order; };
  // The style sheet is the one generated with the news page: it must come after it.
  status_.AddUpload(GetFtpName(doc.Text(Field::HTMFileName)),
                    [&doc](Bytes& stream) { GetNewsStream(doc, stream); });
  reason(PlanReason::Page);
  renameLast(2);
  QueueArchive();
  // The feed follows the page it belongs to.
  if (FeedWanted(doc)) {
    status_.AddUpload(GetFtpName(doc.Text(Field::FeedName)),
                      [&doc](Bytes& stream) { GetFeedStream(doc, stream); });
    reason(PlanReason::Feed);
    renameLast(3);
  }
  status_.AddUpload(GetFtpName(doc.Text(Field::CssName)),
                    [&doc](Bytes& stream) { GetCssStream(doc, stream); });
  reason(PlanReason::StyleSheet);
  renameLast(1);
  if (doc.Flag(Field::FrontCheckBox)) {
    status_.AddUpload(GetFtpName(doc.Text(Field::FrontName)),
                      [&doc](Bytes& stream) { GetFrontStream(doc, stream); });
    reason(PlanReason::Snippet);
    renameLast(4);
  }
  // The backup lies in the web space, often within reach of a browser, and the file's
  // scrambling is reversible: it goes without the FTP and proxy passwords.
  // Its settings and editor passwords become slow hashes, made on the job's thread before the
  // transfers begin (see UpdateSiteExecute).
  backupHashes_.clear();
  backupPasswords_.clear();
  if (doc.Flag(Field::MkBackup)) {
    backupPasswords_ = PasswordsToHash(doc);
    status_.AddUpload(doc.Text(Field::BackupName), [&doc, this](Bytes& stream) {
      stream += MakeFile(doc, AccountPasswords::Left, &backupHashes_);
    });
    reason(PlanReason::Backup);
  }
}

void SiteUpdate::QueueArchive() {
  archivePages_.clear();
  const auto before = ArchiveRecord(doc_);
  const int pages = static_cast<int>(CurrentSplit(doc_).pages.size());
  SiteDocument& doc = doc_;
  for (int number = 1; number <= pages; ++number) {
    ArchivePageSent page{ArchivePagePath(doc, number), {}, {}};
    page.remoteName = GetFtpName(page.path);
    // A page as the last update sent it goes only when the server lacks it (or has another
    // size); one that changed goes in any case.
    std::shared_ptr<const Bytes> bytes;
    try {
      bytes = std::make_shared<const Bytes>(GetArchivePage(doc, number));
      page.digest = DigestText(DigestOf(*bytes));
    } catch (const CorvaneError&) {
      // Made again when it is sent, where the error is reported.
    }
    const bool unchanged =
        bytes && std::any_of(before.begin(), before.end(), [&](const auto& sent) {
          return sent.first == page.path && sent.second == page.digest;
        });
    status_.AddSharedUpload(page.remoteName, [&doc, number, bytes] {
      return bytes ? bytes : std::make_shared<const Bytes>(GetArchivePage(doc, number));
    });
    // A page that an earlier run was to delete is part of the archive again: it stays.
    auto& list = doc_.ImagesToDelete;
    list.erase(std::remove(list.begin(), list.end(), page.remoteName), list.end());
    RUploadFile& queued = status_.UploadQueue.back();
    queued.Reason = unchanged ? PlanReason::ArchiveUnchanged : PlanReason::ArchivePage;
    queued.Checked = unchanged;
    queued.MarkedUploaded = unchanged;
    archivePages_.push_back(std::move(page));
  }
  // The pages the last update sent that are no longer part of the archive go from the server.
  for (const auto& [path, digest] : before) {
    if (std::any_of(archivePages_.begin(), archivePages_.end(),
                    [&](const ArchivePageSent& p) { return p.path == path; }))
      continue;
    const Bytes remote = GetFtpName(path);
    if (std::find(doc_.ImagesToDelete.begin(), doc_.ImagesToDelete.end(), remote) !=
        doc_.ImagesToDelete.end())
      continue;
    doc_.ImagesToDelete.push_back(remote);
  }
}

std::optional<Bytes> SiteUpdate::ArchiveAfterRun() const {
  const auto& landed = status_.Landed();
  const auto& kept = status_.Plan().kept;
  const auto& refused = status_.RefusedUploads();
  Bytes record = ArchiveServerLine(doc_);
  for (const ArchivePageSent& page : archivePages_) {
    const bool there =
        std::find(refused.begin(), refused.end(), page.remoteName) == refused.end() &&
        (std::find(landed.begin(), landed.end(), page.remoteName) != landed.end() ||
         std::any_of(kept.begin(), kept.end(),
                     [&](const PlanEntry& e) { return e.remoteName == page.remoteName; }));
    if (there && !page.digest.empty()) record += page.path + "\t" + page.digest + "\n";
  }
  if (archivePages_.empty()) record.clear();  // nothing of the archive on the server
  if (record == doc_.Text(Field::ArchiveSent)) return std::nullopt;
  return record;
}

void SiteUpdate::PrepareFTP() {
  status_.ftpHost = doc_.Text(Field::FtpHost);
  status_.UserName = doc_.Text(Field::UserName);
  status_.Password = doc_.Text(Field::PassWord);
  status_.BaseDir = doc_.Text(Field::BaseDir);
  upload::SessionSettings& s = status_.settings;
  s.ftp.passive = doc_.Flag(Field::FtpPassive);
  // The ports in use: a port field that holds no valid port was put back to these.
  s.port = doc_.ActivePort(Field::FtpPort);
  s.ftp.proxyPort = doc_.ActivePort(Field::ProxyPort);
  s.ftp.proxyHost = doc_.Text(Field::ProxyHost);
  s.ftp.proxyUser = doc_.Text(Field::ProxyName);
  s.ftp.proxyPassword = doc_.Text(Field::ProxyPass);
  upload::ProxyKind kind;
  if (upload::ProxyKindOfIndex(doc_.Int(Field::ProxyType), kind)) s.ftp.proxyKind = kind;
  s.idleTimeout = idleTimeout;
  s.maxDownload = maxDownload;
  // "Use SSL": FTP over TLS. SSLVersion stays in the document as it is; every entry of its
  // list means TLS 1.2 or later, since the SSL versions it names are broken.
  s.ftp.useTls = doc_.Flag(Field::UseSSL);
  status_.UseTemporaryNames = doc_.Flag(Field::TemporaryNames);
  SiteDocument& doc = doc_;
  status_.HideStatus = [&doc] { return doc.Flag(Field::HideStatus); };
  UserInterface& ui = doc_.Ui();
  // The engine asks on the thread that owns the document, where the job runs on a worker.
  status_.askTrust = [&ui](const TrustQuestion& question) { return ui.AskTrust(question); };
  status_.trustedBeforehand = [&ui](const std::string& fingerprint) {
    return ui.TrustsBeforehand(fingerprint);
  };
  status_.processEvents = useWorkerThread ? std::function<void()>()
                                          : std::function<void()>([&ui] { ui.ProcessEvents(); });
}

void SiteUpdate::ReportFailure(const std::exception& error) {
  // The person stopped the job: the log says so, and nothing went wrong.
  if (dynamic_cast<const upload::RemoteCancelled*>(&error)) return;
  if (const auto* e = dynamic_cast<const CorvaneError*>(&error))
    doc_.Ui().ReportError(e->Message(), e->Detail());
  else
    doc_.Ui().ReportError(error.what(), {});
}

bool SiteUpdate::UpdateSiteExecute() {
  return Run(false);
}

bool SiteUpdate::PlanSiteUpdate() {
  return Run(true);
}

bool SiteUpdate::Run(bool dryRun) {
  results_ = {};
  cancelled_ = false;
  // The pages show the articles due at this moment.
  const double started = Now();
  if (!CheckNames()) return false;
  // A plan alone, or a run that fails, leaves the deletion list as it was (the archive adds
  // its stale pages to it for the run).
  const std::vector<Bytes> deletionsBefore = doc_.ImagesToDelete;
  BuildQueue();
  PrepareFTP();
  // The bytes of the news page and the style sheet as they went out, for the look at the
  // live site afterwards.
  auto sentPage = std::make_shared<std::shared_ptr<const Bytes>>();
  auto sentCss = std::make_shared<std::shared_ptr<const Bytes>>();
  if (checkSite || doc_.Flag(Field::CheckSite)) KeepSentBytes(status_, doc_, sentPage, sentCss);
  status_.PlanFirst = true;
  status_.SendAll = sendAll;
  status_.DryRun = dryRun;
  // A completed run deals with every entry of the deletion list.
  std::vector<Bytes> deletions = doc_.ImagesToDelete;
  try {
    // The pictures' web copies are made on the other cores ahead of their turn, while the
    // connection is made and the folders are listed.
    WebCopyMaker webCopies({queuedPictures_.begin(), queuedPictures_.end()});
    RunJob(doc_.Ui(), useWorkerThread, [this](const OwnerCall& call) {
      status_.onOwnerThread = call;
      for (const Bytes& password : backupPasswords_)
        backupHashes_[password] = HashPassword(password);
      status_.RunTransfers();
    });
    status_.onOwnerThread = nullptr;
  } catch (const std::exception& error) {
    status_.onOwnerThread = nullptr;
    status_.DryRun = false;
    cancelled_ = dynamic_cast<const upload::RemoteCancelled*>(&error) != nullptr;
    // The stale archive pages are found again from ArchiveSent by the next run.
    doc_.ImagesToDelete = deletionsBefore;
    // The pictures that are in place before the run ended stay marked: the next update
    // sends only the others.
    if (!dryRun) MarkLandedPictures();
    ReportFailure(error);
    return false;
  }
  status_.DryRun = false;
  if (dryRun) {
    doc_.ImagesToDelete = deletionsBefore;
    return true;
  }
  MarkLandedPictures();
  results_.deleted = std::move(deletions);
  results_.updatedAt = started;
  SetLastUpdateTime(doc_, started);
  // The archive pages now on the server, for the next update to compare with.
  results_.archiveSent = ArchiveAfterRun();
  if (results_.archiveSent) {
    doc_.SetText(Field::ArchiveSent, *results_.archiveSent);
    doc_.DocumentModified = true;
  }
  if (checkSite || doc_.Flag(Field::CheckSite)) CheckLiveSite(*sentPage, *sentCss);
  return true;
}

int SiteUpdate::CheckLiveSite(const std::shared_ptr<const Bytes>& page,
                              const std::shared_ptr<const Bytes>& css) {
  StatusModel& window = status_.Window();
  if (TrimBlanks(doc_.Text(Field::URLlink)).empty()) {
    window.AddLog(Bytes(kSiteCheckWarning) +
                  "The site was not checked: \"URL dest:\" on the Settings page is empty.");
    window.Show();
    return 1;
  }
  std::vector<SiteCheckFile> files;
  int warnings = 0;
  const auto& refused = status_.RefusedUploads();
  const auto add = [&](const char* what, Field name, const std::shared_ptr<const Bytes>& sent) {
    const bool stored =
        std::find(refused.begin(), refused.end(), GetFtpName(doc_.Text(name))) == refused.end();
    if (sent && stored) {
      files.push_back({what, PublishedAddress(doc_, doc_.Text(name)), *sent});
    } else {
      ++warnings;
      window.AddLog(Bytes(kSiteCheckWarning) + "The " + what +
                    " was not sent, so it was not checked.");
    }
  };
  add("news page", Field::HTMFileName, page);
  add("style sheet", Field::CssName, css);
  UserInterface& ui = doc_.Ui();
  const auto trusted = [&ui](const std::string& fingerprint) {
    return ui.TrustsBeforehand(fingerprint);
  };
  try {
    // The window's Cancel reaches the look, and no other job starts meanwhile.
    status_.RunFollowUp([&](const std::atomic<bool>& cancelled) {
      HttpFetchLimits limits = siteCheckLimits;
      limits.cancelled = &cancelled;
      RunJob(ui, useWorkerThread, [&](const OwnerCall&) {
        warnings += CheckPublishedFiles(files, limits, trusted, [&window](const std::string& line) {
          window.AddLog(upload::VisibleText(line));
        });
      });
    });
  } catch (const std::exception& error) {
    ++warnings;
    window.AddLog(Bytes(kSiteCheckWarning) + "The site could not be checked: " + error.what());
  }
  // A warning is for the person to read, also when the window hid itself after the run.
  if (warnings > 0) window.Show();
  return warnings;
}

void SiteUpdate::MarkLandedPictures() {
  if (!doc_.Flag(Field::BitCheckBox)) return;
  // Only a picture under its own name on the server is there: one refused, cut short or
  // still under its temporary name is sent again by the next update. One the server had
  // already, at its size, is there as well as one sent.
  const auto& landed = status_.Landed();
  const auto& kept = status_.Plan().kept;
  for (std::size_t i = 0; i < queuedPictures_.size(); ++i) {
    NewsArticle& article = *queuedPictures_[i];
    const Bytes& name = queuedPictureNames_[i];
    const bool there = std::find(landed.begin(), landed.end(), name) != landed.end() ||
                       std::any_of(kept.begin(), kept.end(),
                                   [&](const PlanEntry& e) { return e.remoteName == name; });
    if (!there || article.ImageUploaded()) continue;
    article.SetImageUploaded(true);
    if (auto hash = PictureHash(article))
      results_.uploaded.push_back({doc_.Text(Field::ImageDir), article.ImageFilename(), *hash,
                                   doc_.Int(Field::JpegCompression)});
  }
}

bool SiteUpdate::RetBackUpdate() const {
  return doc_.Flag(Field::MkBackup);
}

bool SiteUpdate::AutoSyncClick(bool ticked) {
  doc_.SetFlag(Field::AutoSync, ticked);
  doc_.OnSettingsChange();
  return doc_.FieldEnabled(Field::AutoROM);
}

bool SiteUpdate::ShiftOrCtrl() const {
  return doc_.Ui().HeldKeys().ShiftOrCtrl();
}

namespace {

// Messages of a document read for checking only, kept to be told.
class CheckingUi : public SilentUserInterface {
 public:
  Bytes message;
  Answer Ask(BytesView text, Buttons buttons, MessageKind kind) override {
    if (message.empty()) message = Bytes(text);
    return SilentUserInterface::Ask(text, buttons, kind);
  }
};

// Throws unless a downloaded backup reads whole as a document.
void CheckBackupReads(const Bytes& backup, BytesView backupName) {
  if (backup.empty())
    throw CorvaneError("No backup was received from the server",
                       "\"" + Bytes(backupName) + "\" is not there, or it is empty");
  CheckingUi ui;
  SiteDocument check(ui);
  check.ClearAll(Sender::OpenCommand);
  if (!ParseFile(check, backup))
    throw CorvaneError(ui.message.empty() ? Msg(MsgVersionNotSupported) : ui.message);
}

}  // namespace

void FillAccountPasswords(SiteDocument& doc, const Bytes& password, const Bytes& proxyPassword) {
  if (doc.Text(Field::PassWord).empty()) doc.SetText(Field::PassWord, password);
  if (doc.Text(Field::ProxyPass).empty()) doc.SetText(Field::ProxyPass, proxyPassword);
}

bool SiteUpdate::RememberedPasswordOpens() {
  const Bytes& remembered = doc_.RememberedOpenPassword;
  const StoredPassword password = StoredPasswordOf(doc_, Field::EditorPassword);
  // A document kept with a hash remembers no password that could be typed.
  if (password.Empty() || remembered.empty() || remembered == HashedPasswordText()) return false;
  if (!password.Slow()) return password.Matches(remembered);
  // The slow check runs away from the window's thread.
  bool opens = false;
  try {
    RunJob(doc_.Ui(), useWorkerThread,
           [&](const OwnerCall&) { opens = password.Matches(remembered); });
  } catch (const std::exception&) {
    opens = false;  // then the person is asked
  }
  return opens;
}

bool SiteUpdate::RetBackExecute(Sender sender) {
  PrepareFTP();
  // A backup carries no passwords: it takes the ones that just fetched it.
  const Bytes password = doc_.Text(Field::PassWord);
  const Bytes proxyPassword = doc_.Text(Field::ProxyPass);
  Bytes stream;
  doc_.RetrievalRunning = true;
  bool replaced = false;
  bool parsed = false;
  try {
    const Bytes backupName = doc_.Text(Field::BackupName);
    try {
      RunJob(doc_.Ui(), useWorkerThread, [&](const OwnerCall& call) {
        // The question about an unknown server is asked on the document's thread.
        status_.onOwnerThread = call;
        status_.DownloadFile(backupName, stream);
      });
    } catch (...) {
      status_.onOwnerThread = nullptr;
      throw;
    }
    status_.onOwnerThread = nullptr;
    // Only a backup that reads whole replaces the open document; otherwise the document
    // stays as it was and the person is told why.
    CheckBackupReads(stream, backupName);
    std::lock_guard lock(doc_.PreviewLock());
    // Cleared from the menu, the document is replaced without the question about unsaved
    // changes; in the automatic form the person may still refuse.
    if (doc_.ClearAll(sender)) {
      replaced = true;
      const bool read = ParseFile(doc_, std::move(stream));
      if (read) FillAccountPasswords(doc_, password, proxyPassword);
      doc_.SpinEdit1Change();
      if (afterRetrieval) afterRetrieval();
      doc_.BrowserNeedsStart = true;
      doc_.OnContentChanged();
      doc_.DocumentModified = false;
      parsed = read;
    }
  } catch (const std::exception& error) {
    status_.onOwnerThread = nullptr;
    ReportFailure(error);
  }
  doc_.RetrievalRunning = false;
  // Also after a backup read only in part: a window locked by the password it held must
  // not stay locked without a prompt.
  if (replaced && doc_.EditorLocked) {
    if (RememberedPasswordOpens()) {
      doc_.EditorLocked = false;  // given a moment ago: the prompt accepts it at once
    } else if (askEditorPassword) {
      if (askEditorPassword()) {
        doc_.EditorLocked = false;
      } else {
        std::lock_guard lock(doc_.PreviewLock());
        doc_.ClearAll(Sender::Unknown);
        parsed = false;
      }
    }
  }
  return parsed;
}

void ConnectFileCommands(FileCommands& commands, SiteUpdate& update) {
  commands.runSiteUpdate = [&update] { update.UpdateSiteExecute(); };
  commands.runAutoRetrieval = [&update] { update.RetBackExecute(Sender::AutoRetrieval); };
}

}  // namespace corvane
