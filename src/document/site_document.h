// The one open document: every field of the template, the settings and the custom About
// data, the articles, and the change tracking. Every change of a field goes through one
// setter that compares old and new value and raises the field's notification.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "articles/news_article.h"
#include "core/bytes.h"
#include "core/change_signal.h"
#include "core/color_style.h"
#include "core/password_hash.h"
#include "core/undo_stack.h"
#include "core/user_interface.h"

namespace corvane {

// The fields, named after their controls. The order is that of the field table in
// site_document.cpp.
// The WSU format is frozen at version 12: a new stored setting is not added to its layout but
// goes in the extension record, by adding a value here and a row with its extension key to
// the field table. The row alone makes it read, saved, kept by ClearAll and disabled while the
// record is not ours.
enum class Field : int {
  // Site and FTP account
  FtpHost,      // the server's host name ("sftp://host" reaches it by SFTP)
  FtpPort,      // the server's port as typed (ActivePort gives the one in use)
  FtpPassive,   // FTP transfers in passive mode
  UserName,     // the server login's name
  PassWord,     // the server login's password (stored scrambled)
  BaseDir,      // the folder on the server under which every file goes
  HTMFileName,  // the news page's file name, on the server and in the preview
  URLlink,      // the site's public address ("View Site", the site check)
  FrontName,    // the front page's file name
  ImageDir,     // the server folder of the article pictures
  ImagePrefix,  // what picture file names start with ("Corv" makes Corv1.jpg)
  CssName,      // the style sheet's file name (the text colours)
  UseSSL,       // "Use SSL": FTP over TLS
  SSLVersion,   // kept as read; every entry means TLS 1.2 or later
  // Proxy
  ProxyType,  // the kind of proxy in front of the FTP server (index of ProxyKind)
  ProxyHost,  // the proxy's host
  ProxyPort,  // the proxy's port as typed (ActivePort gives the one in use)
  ProxyName,  // the proxy login's name
  ProxyPass,  // the proxy login's password (no scrambling of its own in the file)
  // Server backup and synchronisation
  MkBackup,     // a site update also uploads a copy of the document
  BackupName,   // the server path and file name of that copy
  RetShow,      // "Show Retrieve option in users menu": kept in the file only
  AutoSync,     // opening a document fetches its copy from the server
  AutoROM,      // ... only when the program runs from a read-only device
  DontSaveNow,  // quick Save is off (Save As still works)
  HideStatus,   // the status window hides itself after a successful update
  // Preview
  ServerPort,         // the preview server's port as typed (GetPoort gives the one to use)
  HtmExtensions,      // the file extensions the preview serves as HTML and parses for includes
  AltNewsBrowse,      // a file under WorkDir the preview starts on instead of the news page
  BrowserStartState,  // the window state the preview browser starts in (BrowserStart)
  // News page template
  Htm1,             // HTML from the page's start to the news section
  Htm2,             // HTML before each article's heading
  Htm3,             // HTML between the heading and the date
  Htm4,             // HTML between the date and the body (left out with HtmNoDate)
  Htm5,             // HTML after each article's body
  Htm6,             // HTML from the news section's end to the page's end
  InCheckBox,       // the page starts with an index of the shown articles' headings
  InHtm1,           // index: HTML before each heading's link
  InHtm2,           // index: HTML after each heading's link
  InHtm3,           // index: HTML after the whole index
  FrontCheckBox,    // the front page gets the date of the last update
  fHtm1,            // front page: the text before that date
  fHtm2,            // front page: the text after that date
  BitCheckBox,      // articles may have a picture
  BmpHtm01,         // HTML before an article's picture
  BmpHtm02,         // HTML after an article's picture
  BmpHtm03,         // HTML in the picture's place when an article has none
  ImgElements,      // further attributes of the picture's img element
  MaxWidth,         // the largest picture width; larger pictures are scaled down (0: no limit)
  MaxHeight,        // the largest picture height, as MaxWidth
  JpegCompression,  // the JPEG quality of the pictures' web copies (1 to 100)
  ImgBeforeBody,    // the picture goes before the body instead of after Htm5
  HtmUrlAtt,        // the attributes of the links made from addresses in bodies
  HtmDisableCC,     // texts go into the page without entity conversion (multibyte charsets)
  HtmNoDate,        // articles show no date and no Htm4
  SpinEdit1,        // the number of newest articles the page shows ("Display N News articles")
  // Passwords
  EditPass,        // the password of the Template and Settings pages (stored scrambled)
  EditorPassword,  // the password asked before an opened document shows (stored scrambled)
  // Custom About data
  CTextEdit,    // the About box's text
  CNEdit,       // the customer's name
  CDEdit,       // the customer's email address
  CSEdit,       // the customer's site
  SDEdit,       // the site maker's email address ("Your Email:")
  SWEdit,       // the site maker's site ("Your Site:")
  CDL,          // the About box shows CDEdit as a link
  CSL,          // ... CSEdit as a link
  SDL,          // ... SDEdit as a link
  SWL,          // ... SWEdit as a link
  LogoPresent,  // the document has a custom About logo
  // Counters
  ImageCounter,  // the number in the last picture file name
  // Extension settings, kept in the extension record (the third reserved string)
  FeedCheckBox,  // a news feed (Atom) of the shown articles goes up beside the news page
  FeedName,      // the news feed's file name
  FeedTitle,     // the news feed's title
  // "Check the site after updating": fetch the news page and the style sheet from URLlink
  CheckSite,
  // Files go up under temporary names and are renamed into place (off for servers that
  // forbid renames).
  TemporaryNames,
  // The spelling language: a dictionary's code ("en_US"), "none", or empty for the language
  // of the program's texts
  SpellLanguage,
  // "Show articles from their date on": an article dated in the future waits until its date
  ShowFromDate,
  // "Keep older articles on archive pages": the articles past the display count go, newest
  // first, onto archive pages made from the news page's template
  ArchiveCheckBox,
  ArchivePageSize,  // the articles on each archive page; 0: as many as the news page shows
  ArchiveName,      // the archive pages' file name, N standing for the page's number
  // What the last site update sent of the archive: one line a page, its name and digest
  ArchiveSent,
  Count_
};
inline constexpr int kFieldCount = static_cast<int>(Field::Count_);

enum class FieldKind { Text, Lines, Digits, Bool, Int, Index };
enum class Notification { None, Content, Template, Settings };

using FieldValue = std::variant<Bytes, bool, int>;

struct FieldInfo {
  Field field;
  const char* name;
  FieldKind kind;
  FieldValue initial;
  std::optional<FieldValue> afterClear;  // empty: ClearAll keeps the value
  Notification notification;
  int min = 0, max = 0;  // range of Int and Index fields
  // The key under which the extension record stores the field; null for the fields of the
  // WSU layout.
  const char* extensionKey = nullptr;
};

// The table of every field: name, kind, initial value, value after ClearAll, notification,
// extension key.
const std::array<FieldInfo, kFieldCount>& FieldTable();
const FieldInfo& InfoOf(Field field);
std::optional<Field> FieldByName(std::string_view name);

// The browser start state: the checked one of BroNormal, BroMinimized, BroMaximized.
enum class BrowserStart { Normal = 0, Minimized = 1, Maximized = 2 };

// Who asked for ClearAll: the close query skips its question for the retrieval command.
enum class Sender { Unknown, OpenCommand, SelOk, NewCommand, RetBack, AutoRetrieval, CloseWindow };

// The custom About logo: its kind as the file names it and the picture's own bytes.
struct Logo {
  Bytes kind;  // "TBitmap", "TIcon", "TMetafile" or "TJPEGImage"
  Bytes data;
  int width = 0, height = 0;  // 0 when the picture could not be decoded
};

class SiteDocument {
 public:
  explicit SiteDocument(UserInterface& ui);
  ~SiteDocument();
  SiteDocument(const SiteDocument&) = delete;
  SiteDocument& operator=(const SiteDocument&) = delete;

  UserInterface& Ui() const { return *ui_; }

  // ---- Fields -------------------------------------------------------------------------
  const FieldValue& Value(Field f) const { return values_[static_cast<int>(f)]; }
  const Bytes& Text(Field f) const { return std::get<Bytes>(Value(f)); }
  bool Flag(Field f) const { return std::get<bool>(Value(f)); }
  int Int(Field f) const { return std::get<int>(Value(f)); }

  // The one setter path: an equal value does nothing; otherwise the field's own handling
  // runs and its notification is raised. Values of the wrong kind throw std::bad_variant_access.
  void Set(Field f, FieldValue value);
  void SetText(Field f, Bytes value) { Set(f, FieldValue(std::move(value))); }
  void SetFlag(Field f, bool value) { Set(f, FieldValue(value)); }
  void SetInt(Field f, int value) { Set(f, FieldValue(value)); }

  BrowserStart BrowserStartState() const {
    return static_cast<BrowserStart>(Int(Field::BrowserStartState));
  }
  // Choosing a start state marks the document modified and the browser for a new start.
  void ChooseBrowserStart(BrowserStart state);

  // The line to copy into the page head: the link to the style sheet.
  Bytes HTStyleSheetInclude() const;
  // Leaving the CssName field: the link line goes to the clipboard, with a message.
  void CssNameExit();
  // Leaving the JpegCompression field: with 1 to 100 every picture is re-encoded. The field
  // may hold 0 while it is edited; leaving it then does nothing.
  void JpegCompressionExit();
  // Whether a control is enabled by the state of another field (AutoROM follows AutoSync,
  // Htm4 follows HtmNoDate, the index, front-page and picture fields their check boxes).
  bool FieldEnabled(Field f) const;

  // Port fields: the port in use (21, 1080 and 10088 until a valid text sets them).
  int ActivePort(Field f) const;
  // Called after a port field took a new valid port (the preview server restarts on it).
  std::function<void(Field, int)> onPortChanged;

  // Three strings of the custom About block that are held and written back unchanged. The
  // third is the extension record (document/extension_record.h) whenever it is empty or one of
  // ours: a change of an extension field writes the record anew, keeping pairs it does not
  // know; any other text stays as it is and the extensions are off.
  std::array<Bytes, 3> ReservedStrings;

  // The extension fields can be used: the third reserved string is empty or a record of ours.
  bool ExtensionsUsable() const;
  // Why the extensions are off, in one line; empty while they can be used.
  std::string ExtensionsOffReason() const;
  // After the third reserved string was read: the extension fields take the record's values
  // (their initial values where it has none, or when the text is not a record of ours).
  // Raises no notification and leaves the record's bytes as they are.
  void ReadExtensionRecord();
  static bool IsExtensionField(Field f);

  // The settings and the editor password of a retrieved backup, kept as hashes: the hash
  // the field EditPass or EditorPassword stands for while it holds HashedPasswordText() and
  // the extension record holds a hash for it (core/password_hash.h); nullopt otherwise.
  // Setting the field to anything else drops the hash from the record.
  std::optional<PasswordHash> PasswordHashOf(Field f) const;
  // The extension record's key of that hash ("settings.password.hash",
  // "editor.password.hash"); nullptr for the other fields.
  static const char* PasswordHashKey(Field f);

  // The "Use Charset" number whose code page the document's texts are in; not stored in the
  // file. The window follows its charset menu; corvane-cli takes --codepage. Used where
  // texts leave as UTF-8 (the news feed) and where the pages write the characters of texts
  // of another code page than Windows-1252 as entities and references.
  int CodePage = 0;

  const std::optional<Logo>& GetLogo() const { return logo_; }
  void SetLogo(std::optional<Logo> logo);

  // ---- Articles ------------------------------------------------------------------------
  const std::vector<std::unique_ptr<NewsArticle>>& Articles() const { return articles_; }
  int ArticleCount() const { return static_cast<int>(articles_.size()); }
  NewsArticle& Article(int i) const { return *articles_.at(static_cast<std::size_t>(i)); }
  int IndexOf(const NewsArticle* article) const;

  // "Add news article": appends a new article, wired and limited like the others.
  NewsArticle& AddArticle();
  // Reading a file: a new article wired for deletion only; Adopt wires the rest and
  // appends it once its record was read whole. Adopting walks no list: once the reading of
  // the articles ends (whole or not), ArticlesAdopted enables the panels of the shown
  // articles and tells the article list, once for all of them.
  std::unique_ptr<NewsArticle> NewArticleForReading();
  void AdoptArticle(std::unique_ptr<NewsArticle> article);
  void ArticlesAdopted();
  // While this points at true, a file being read ends between two articles (or two entries
  // of the deletion list) with ReadingStopped: a reading nobody waits for any more, because
  // the program is stopping, ends within moments whatever the file's size.
  const std::atomic<bool>* stopReading = nullptr;
  bool ReadingStopRequested() const {
    return stopReading && stopReading->load(std::memory_order_relaxed);
  }
  // Deletes an article (its delete request); an uploaded picture is queued for deletion.
  void DeleteArticle(NewsArticle& article);
  // Swaps the article at i with i + 1 (it becomes newer) or i − 1 (older).
  bool MoveUp(int i);
  bool MoveDown(int i);
  // "Move Up" and "Move Down" are enabled for the article at i (−1: none has the focus).
  bool CanMoveUp(int i) const;
  bool CanMoveDown(int i) const;
  // Enables exactly the panels of the articles the page shows.
  void SpinEdit1Change();
  // The next picture file name: ImagePrefix + next counter + ".jpg".
  Bytes GiveImageFilename();

  std::vector<Bytes> ImagesToDelete;

  // ---- Undo and Redo of the document's steps ---------------------------------------------
  // AddArticle, DeleteArticle, MoveUp, MoveDown and the picture and date commands below are
  // steps of the document's Undo; typing in a heading or body is not (each field keeps its
  // own). Undoing a deletion puts the article back at its place with its picture and takes
  // its picture off the list of pictures to delete on the server (redoing queues it again;
  // when a site update deleted it meanwhile, the picture counts as not uploaded, so that the
  // next update sends it again). ClearAll (Open, New) empties the list; Save keeps it. A step
  // taken back to the state that was saved leaves the document unmodified.
  const UndoStack& UndoSteps() const { return undo_; }
  // False when there is nothing to undo (redo).
  bool Undo();
  bool Redo();
  // Keeps a change the caller has just made (through the articles' setters, under
  // PreviewLock) as one step named `name` ("Replace All"): Undo calls `undo`, Redo `redo`,
  // each under the caller's lock and followed by the window showing the articles anew. The
  // callables may hold pointers to articles of the document: a step is only ever undone or
  // redone in the state it left, where those articles exist. After its Undo or Redo the
  // document counts as modified.
  void PushCommand(Bytes name, std::function<void()> undo, std::function<void()> redo);
  // "Add an Image": AttachPicture of the article as one step "Add Picture"; false when the
  // file could not be loaded (nothing changed then).
  bool AttachPicture(NewsArticle& article, const std::string& path);
  // A picture dropped or pasted: an attached picture is removed first (with its question
  // when it was uploaded); false when that was refused. One step "Add Picture".
  bool ReplacePicture(NewsArticle& article, const LoadedPicture& loaded);
  // Unticking "Add an Image": DetachPicture as one step "Remove Picture"; false when refused.
  bool DetachPicture(NewsArticle& article);
  // The date editor: a new date as the step "Change Date"; changes of one article's date
  // that follow each other directly are one step.
  void ChangeDate(NewsArticle& article, double newsDate);
  // The Draft check box and the "Hide from date" field of an article panel: the steps
  // "Change Draft" and "Change Hide Date". Changing nothing is no step.
  void ChangeDraft(NewsArticle& article, bool draft);
  void ChangeHideFrom(NewsArticle& article, double day);

  // ---- Document state ------------------------------------------------------------------
  std::string DocumentPath;
  bool DocumentModified = false;
  bool NewsPageStale = false;
  bool BrowserNeedsStart = false;
  bool RetrievalRunning = false;
  Bytes RememberedOpenPassword;
  // The window is locked until the editor password is given.
  bool EditorLocked = false;
  // "View → Preview Drafts": the preview also shows the drafts, greyed and marked (not stored).
  bool PreviewDrafts = false;
  // The Template and Settings pages are hidden (the settings-password lock).
  bool SettingsLocked = true;

  // Page caches of the page assembly.
  TColorStyleArr ColorStyles;
  Bytes CachedNewsPage;
  Bytes CachedStyleSheet;
  // The articles CachedNewsPage shows, newest first (ShownArticles when it was made).
  std::vector<int> CachedShownArticles;
  // The CodePage that CachedNewsPage and the article fragments were made for.
  int CachedCodePage = 0;

  // Serialises page generation and guards the document against the preview threads.
  std::recursive_mutex& PreviewLock() const { return previewLock_; }

  // Raised by every change of what the pages show (content and template), so that an open
  // preview reloads itself; waited on by the preview server's threads.
  ChangeSignal& Changes() const { return changes_; }

  // ---- Notifications -------------------------------------------------------------------
  void OnContentChanged();
  void OnTemplateChanged();
  void OnSettingsChange();

  // Observers for a view of the document (the desktop window). onFieldChanged: a field took
  // another value, by an edit or by code (clearing, reading a file, a default applied);
  // onArticlesChanged: articles were added, deleted, moved or cleared; onArticlesEnabled:
  // the enabled state of the articles was worked out again. Called on the thread that made
  // the change, after it; views must not change the document from them.
  std::function<void(Field)> onFieldChanged;
  std::function<void()> onArticlesChanged;
  std::function<void()> onArticlesEnabled;

  // The close query that runs before the document is replaced; installed by the file
  // commands. Without one, the document may always be cleared.
  std::function<bool(Sender)> closeQuery;
  // Resets the document; false when the person refused in the save prompt.
  bool ClearAll(Sender sender);

  // Opening a file reads it into a document of its own first (so that a file that does not
  // read whole changes nothing here), and this one then takes that reading over instead of
  // reading the file a second time. TakeKeptStateOf gives the reading document what ClearAll
  // keeps here (the fields it leaves as they are, the ports in use, the reserved strings), so
  // that the file reads there exactly as it would here; TakeContentsOf then moves everything
  // read into this document, emptied with ClearAll, and the views hear of every change as if
  // the file had been read here.
  void TakeKeptStateOf(const SiteDocument& other);
  void TakeContentsOf(SiteDocument& read);

 private:
  // One undoable change of an article's value that decides whether the site shows it: set
  // through `set`, the display count's rule applied after every setting.
  template <typename T>
  void ChangeShownValue(NewsArticle& article, Bytes stepName, void (NewsArticle::*set)(T), T before,
                        T after);
  void Store(Field f, FieldValue value);
  void FieldShown(Field f);
  void ArticlesShown();
  void AfterChange(Field f);
  void PortChange(Field f);
  void BitCheckBoxClick();
  void WireArticle(NewsArticle& article);
  void ApplySizeLimits();
  void MarkAllArticlesChanged();
  void WriteExtensionRecord();
  void DropPasswordHash(Field f);
  struct DeletedArticle;
  void DeleteRequested(NewsArticle& article);
  void DeleteStep(NewsArticle& article, std::size_t cleanBefore);
  void RemoveArticle(DeletedArticle& step);
  void PutArticleBack(DeletedArticle& step);
  void SwapArticles(int i, int j);
  void PushPictureStep(NewsArticle& article, PictureState before);
  void BeginStep();
  void EndStep();
  void AfterUndoOrRedo();
  void OutsideChange();

  UserInterface* ui_;
  std::array<FieldValue, kFieldCount> values_;
  std::array<int, 3> activePorts_{21, 1080, 10088};
  std::optional<Logo> logo_;
  std::vector<std::unique_ptr<NewsArticle>> articles_;
  // After the articles: its steps may own deleted articles, which go first.
  UndoStack undo_;
  int stepDepth_ = 0;
  // Where the saved state stood in the list just before the last change that was not a step
  // (a delete request raises the article's change notice before the deletion itself).
  std::size_t cleanBeforeOutside_ = UndoStack::kNoClean;
  mutable std::recursive_mutex previewLock_;
  mutable ChangeSignal changes_;
};

}  // namespace corvane
