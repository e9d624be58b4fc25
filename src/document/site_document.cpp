#include "document/site_document.h"

#include <algorithm>
#include <iterator>

#include "core/clock.h"
#include "core/messages.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "document/extension_record.h"

namespace corvane {

namespace {

using K = FieldKind;
using N = Notification;
const std::optional<FieldValue> kKept = std::nullopt;

FieldInfo T(Field f, const char* name, const char* initial, std::optional<FieldValue> cleared, N n,
            K kind = K::Text) {
  return {f, name, kind, FieldValue(Bytes(initial)), std::move(cleared), n};
}
FieldInfo L(Field f, const char* name, const char* initial, std::optional<FieldValue> cleared,
            N n) {
  return T(f, name, initial, std::move(cleared), n, K::Lines);
}
FieldInfo D(Field f, const char* name, const char* initial, std::optional<FieldValue> cleared,
            N n) {
  return T(f, name, initial, std::move(cleared), n, K::Digits);
}
FieldInfo B(Field f, const char* name, std::optional<FieldValue> cleared, N n) {
  return {f, name, K::Bool, FieldValue(false), std::move(cleared), n};
}
FieldInfo I(Field f, const char* name, int initial, std::optional<FieldValue> cleared, N n, int min,
            int max, K kind = K::Int) {
  return {f, name, kind, FieldValue(initial), std::move(cleared), n, min, max};
}
// A setting stored in the extension record under `key`.
FieldInfo X(const char* key, FieldInfo info) {
  info.extensionKey = key;
  return info;
}
std::optional<FieldValue> C(const char* text) {
  return FieldValue(Bytes(text));
}
std::optional<FieldValue> C(bool value) {
  return FieldValue(value);
}
std::optional<FieldValue> C(int value) {
  return FieldValue(value);
}

std::array<FieldInfo, kFieldCount> BuildTable() {
  using F = Field;
  return {{
      T(F::FtpHost, "FtpHost", "", C(""), N::Settings),
      D(F::FtpPort, "FtpPort", "21", kKept, N::Settings),
      B(F::FtpPassive, "FtpPassive", kKept, N::Settings),
      T(F::UserName, "UserName", "", C(""), N::Settings),
      T(F::PassWord, "PassWord", "", C(""), N::Settings),
      T(F::BaseDir, "BaseDir", "", C(""), N::Settings),
      T(F::HTMFileName, "HTMFileName", "", C(""), N::Content),
      T(F::URLlink, "URLlink", "", C(""), N::Settings),
      T(F::FrontName, "FrontName", "", C(""), N::Content),
      T(F::ImageDir, "ImageDir", "", C(""), N::Content),
      T(F::ImagePrefix, "ImagePrefix", "Corv", C(""), N::Content),
      T(F::CssName, "CssName", "nd.css", kKept, N::Content),
      // Settings of the connection now that FTP over TLS is used: a change is unsaved work.
      B(F::UseSSL, "UseSSL", kKept, N::Settings),
      I(F::SSLVersion, "SSLVersion", 0, kKept, N::Settings, 0, 4, K::Index),
      I(F::ProxyType, "ProxyType", 0, kKept, N::Settings, 0, 6, K::Index),
      T(F::ProxyHost, "ProxyHost", "", C(""), N::Settings),
      D(F::ProxyPort, "ProxyPort", "1080", kKept, N::Settings),
      T(F::ProxyName, "ProxyName", "", C(""), N::Settings),
      T(F::ProxyPass, "ProxyPass", "", C(""), N::Settings),
      B(F::MkBackup, "MkBackup", C(false), N::Settings),
      T(F::BackupName, "BackupName", "", C(""), N::Settings),
      B(F::RetShow, "RetShow", C(false), N::Settings),
      B(F::AutoSync, "AutoSync", C(false), N::Settings),
      B(F::AutoROM, "AutoROM", C(false), N::Settings),
      B(F::DontSaveNow, "DontSaveNow", C(false), N::Settings),
      B(F::HideStatus, "HideStatus", kKept, N::None),
      D(F::ServerPort, "ServerPort", "10088", C(""), N::Settings),
      L(F::HtmExtensions, "HtmExtensions", "", C("html, htm, asp, sht, shtm"), N::None),
      T(F::AltNewsBrowse, "AltNewsBrowse", "", C(""), N::Content),
      I(F::BrowserStartState, "BrowserStartState", 0, kKept, N::None, 0, 2, K::Index),
      L(F::Htm1, "Htm1", "", C(""), N::Template),
      L(F::Htm2, "Htm2", "", C(""), N::Template),
      L(F::Htm3, "Htm3", "", C(""), N::Template),
      L(F::Htm4, "Htm4", "", C(""), N::Template),
      L(F::Htm5, "Htm5", "", C(""), N::Template),
      L(F::Htm6, "Htm6", "", C(""), N::Template),
      B(F::InCheckBox, "InCheckBox", C(false), N::Template),
      L(F::InHtm1, "InHtm1", "", C(""), N::Template),
      L(F::InHtm2, "InHtm2", "", C(""), N::Template),
      L(F::InHtm3, "InHtm3", "", C(""), N::Template),
      B(F::FrontCheckBox, "FrontCheckBox", C(false), N::Content),
      L(F::fHtm1, "fHtm1", "", C(""), N::Content),
      L(F::fHtm2, "fHtm2", "", C(""), N::Content),
      B(F::BitCheckBox, "BitCheckBox", C(false), N::Template),
      L(F::BmpHtm01, "BmpHtm01", "", C(""), N::Template),
      L(F::BmpHtm02, "BmpHtm02", "", C(""), N::Template),
      L(F::BmpHtm03, "BmpHtm03", "", C(""), N::Template),
      T(F::ImgElements, "ImgElements", "border=\"0\"", C(""), N::Template),
      I(F::MaxWidth, "MaxWidth", 300, C(0), N::Settings, 0, 9999),
      I(F::MaxHeight, "MaxHeight", 300, C(0), N::Settings, 0, 9999),
      I(F::JpegCompression, "JpegCompression", 90, kKept, N::None, 0, 100),
      B(F::ImgBeforeBody, "ImgBeforeBody", C(false), N::Template),
      T(F::HtmUrlAtt, "HtmUrlAtt", "target=\"_blank\"", kKept, N::Template),
      B(F::HtmDisableCC, "HtmDisableCC", kKept, N::Template),
      B(F::HtmNoDate, "HtmNoDate", kKept, N::Template),
      I(F::SpinEdit1, "SpinEdit1", 7, kKept, N::Content, 0, 100),
      T(F::EditPass, "EditPass", "", C(""), N::Settings),
      T(F::EditorPassword, "EditorPassword", "", C(""), N::Content),
      L(F::CTextEdit, "CTextEdit", "", C(""), N::Content),
      T(F::CNEdit, "CNEdit", "", C(""), N::Content),
      T(F::CDEdit, "CDEdit", "", C(""), N::Content),
      T(F::CSEdit, "CSEdit", "", C(""), N::Content),
      T(F::SDEdit, "SDEdit", "", C(""), N::Content),
      T(F::SWEdit, "SWEdit", "", C(""), N::Content),
      B(F::CDL, "CDL", C(false), N::Content),
      B(F::CSL, "CSL", C(false), N::Content),
      B(F::SDL, "SDL", C(false), N::Content),
      B(F::SWL, "SWL", C(false), N::Content),
      B(F::LogoPresent, "LogoPresent", C(false), N::None),
      I(F::ImageCounter, "ImageCounter", 0, C(0), N::None, INT32_MIN, INT32_MAX),
      // The settings of the extension record: the record writes them in this order.
      X("feed", B(F::FeedCheckBox, "FeedCheckBox", kKept, N::Settings)),
      X("feed.file", T(F::FeedName, "FeedName", "news.xml", kKept, N::Settings)),
      X("feed.title", T(F::FeedTitle, "FeedTitle", "", kKept, N::Settings)),
      X("check.site", B(F::CheckSite, "CheckSite", kKept, N::Settings)),
      // On unless a file says otherwise: files written before the setting read as on.
      X("upload.rename",
        {F::TemporaryNames, "TemporaryNames", K::Bool, FieldValue(true), kKept, N::Settings}),
      X("spell.language", T(F::SpellLanguage, "SpellLanguage", "", kKept, N::Settings)),
      X("articles.from-date", B(F::ShowFromDate, "ShowFromDate", kKept, N::Content)),
      X("archive", B(F::ArchiveCheckBox, "ArchiveCheckBox", kKept, N::Content)),
      X("archive.page.size",
        I(F::ArchivePageSize, "ArchivePageSize", 0, kKept, N::Content, 0, 1000)),
      X("archive.file", T(F::ArchiveName, "ArchiveName", "news-archive-N.htm", kKept, N::Content)),
      X("archive.sent", L(F::ArchiveSent, "ArchiveSent", "", kKept, N::Settings)),
  }};
}

// The rows of the table that the extension record stores, in table order.
const std::vector<const FieldInfo*>& ExtensionRows() {
  static const std::vector<const FieldInfo*> rows = [] {
    std::vector<const FieldInfo*> r;
    for (const FieldInfo& info : FieldTable())
      if (info.extensionKey) r.push_back(&info);
    return r;
  }();
  return rows;
}

bool IsOurKey(BytesView key) {
  for (const FieldInfo* row : ExtensionRows())
    if (key == row->extensionKey) return true;
  return false;
}

int PortSlot(Field f) {
  switch (f) {
    case Field::FtpPort: return 0;
    case Field::ProxyPort: return 1;
    case Field::ServerPort: return 2;
    default: return -1;
  }
}

}  // namespace

const std::array<FieldInfo, kFieldCount>& FieldTable() {
  static const std::array<FieldInfo, kFieldCount> table = [] {
    auto t = BuildTable();
    for (int i = 0; i < kFieldCount; ++i)
      if (static_cast<int>(t[i].field) != i) std::abort();  // the table follows the enum
    return t;
  }();
  return table;
}

const FieldInfo& InfoOf(Field field) {
  return FieldTable()[static_cast<int>(field)];
}

std::optional<Field> FieldByName(std::string_view name) {
  for (const auto& info : FieldTable())
    if (name == info.name) return info.field;
  return std::nullopt;
}

SiteDocument::SiteDocument(UserInterface& ui) : ui_(&ui) {
  for (const auto& info : FieldTable()) values_[static_cast<int>(info.field)] = info.initial;
}

SiteDocument::~SiteDocument() = default;

void SiteDocument::Store(Field f, FieldValue value) {
  const FieldInfo& info = InfoOf(f);
  if (auto* n = std::get_if<int>(&value)) *n = std::clamp(*n, info.min, info.max);
  // A value of the wrong kind is a programming error; fail before anything changes.
  if (value.index() != info.initial.index()) throw std::bad_variant_access();
  const bool changed = values_[static_cast<int>(f)] != value;
  values_[static_cast<int>(f)] = std::move(value);
  if (changed) FieldShown(f);
}

void SiteDocument::FieldShown(Field f) {
  if (onFieldChanged) onFieldChanged(f);
}

void SiteDocument::ArticlesShown() {
  if (onArticlesChanged) onArticlesChanged();
}

void SiteDocument::Set(Field f, FieldValue value) {
  const FieldInfo& info = InfoOf(f);
  if (auto* n = std::get_if<int>(&value)) *n = std::clamp(*n, info.min, info.max);
  if (value.index() != info.initial.index()) throw std::bad_variant_access();
  if (Value(f) == value) return;
  // Without a record of ours the extensions stay off and keep their initial values.
  if (IsExtensionField(f) && !ExtensionsUsable()) return;
  values_[static_cast<int>(f)] = std::move(value);
  AfterChange(f);
  // Views hear of the change once its handling has run (pictures removed, a port put back),
  // so they show the settled state.
  FieldShown(f);
}

void SiteDocument::AfterChange(Field f) {
  // What some fields do before they notify.
  // A setting of the extension record is written there, whatever else it does.
  if (IsExtensionField(f)) WriteExtensionRecord();
  switch (f) {
    case Field::FtpPort:
    case Field::ProxyPort:
    case Field::ServerPort:
      PortChange(f);
      return;  // the port handling raises the notification itself
    case Field::MaxWidth:
    case Field::MaxHeight: ApplySizeLimits(); break;
    case Field::BitCheckBox: BitCheckBoxClick(); return;  // raises OnTemplateChanged itself
    case Field::HTMFileName:
    case Field::ImageDir:
      MarkAllArticlesChanged();  // the picture addresses in the fragments depend on both
      break;
    case Field::SpinEdit1:
    case Field::ShowFromDate:
    case Field::ArchiveCheckBox: SpinEdit1Change(); break;
    case Field::BrowserStartState:
      DocumentModified = true;
      BrowserNeedsStart = true;
      return;
    case Field::EditPass:
    case Field::EditorPassword:
      // A password set anew is stored as the file stores passwords: its old hash goes.
      if (Text(f) != HashedPasswordText()) DropPasswordHash(f);
      break;
    default: break;
  }
  switch (InfoOf(f).notification) {
    case Notification::Content: OnContentChanged(); break;
    case Notification::Template: OnTemplateChanged(); break;
    case Notification::Settings: OnSettingsChange(); break;
    case Notification::None: break;
  }
}

void SiteDocument::PortChange(Field f) {
  const Bytes& text = Text(f);
  if (text.empty()) return;  // clearing the field changes nothing
  const int slot = PortSlot(f);
  const auto port = ParsePort(text);
  // 0 is a whole number the field may hold (a stored file writes an empty port as 0, and a
  // preview then falls back to 10088), but it is no port to move to.
  if (!port && ParseWholeNumber(text) != 0) {
    // Put the field back to the port in use; that change runs this handler again.
    SetText(f, std::to_string(activePorts_[slot]));
    return;
  }
  if (port) {
    activePorts_[slot] = *port;
    if (onPortChanged) onPortChanged(f, *port);
  }
  OnSettingsChange();
}

int SiteDocument::ActivePort(Field f) const {
  const int slot = PortSlot(f);
  return slot < 0 ? 0 : activePorts_[slot];
}

void SiteDocument::ChooseBrowserStart(BrowserStart state) {
  values_[static_cast<int>(Field::BrowserStartState)] = static_cast<int>(state);
  FieldShown(Field::BrowserStartState);
  DocumentModified = true;
  BrowserNeedsStart = true;
}

Bytes SiteDocument::HTStyleSheetInclude() const {
  return "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + Text(Field::CssName) + "\" />";
}

void SiteDocument::CssNameExit() {
  const Bytes line = HTStyleSheetInclude();
  ui_->SetClipboardText(line);
  ui_->Inform(
      "Do not forget to enter this stylesheet in your page header.\r\n"
      "The following has been copied to the clipboard for your conveniance:\r\n\r\n" +
      line);
}

void SiteDocument::JpegCompressionExit() {
  const int quality = Int(Field::JpegCompression);
  if (quality < 1 || quality > 100) return;
  for (auto& a : articles_) a->RebuildUploadPicture();
  OnSettingsChange();
}

bool SiteDocument::FieldEnabled(Field f) const {
  // Without a record of ours the extension settings cannot be changed.
  if (IsExtensionField(f) && !ExtensionsUsable()) return false;
  switch (f) {
    case Field::AutoROM: return Flag(Field::AutoSync);
    case Field::Htm4: return !Flag(Field::HtmNoDate);
    case Field::InHtm1:
    case Field::InHtm2:
    case Field::InHtm3: return Flag(Field::InCheckBox);
    case Field::fHtm1:
    case Field::fHtm2: return Flag(Field::FrontCheckBox);
    case Field::BmpHtm01:
    case Field::BmpHtm02:
    case Field::BmpHtm03:
    case Field::MaxWidth:
    case Field::MaxHeight:
    case Field::JpegCompression:
    case Field::ImgElements:
    case Field::ImgBeforeBody: return Flag(Field::BitCheckBox);
    // The version is stored only while "Use SSL" is ticked.
    case Field::SSLVersion: return Flag(Field::UseSSL);
    case Field::FeedName:
    case Field::FeedTitle: return Flag(Field::FeedCheckBox);
    case Field::ArchivePageSize:
    case Field::ArchiveName: return Flag(Field::ArchiveCheckBox);
    default: return true;
  }
}

void SiteDocument::SetLogo(std::optional<Logo> logo) {
  logo_ = std::move(logo);
  SetFlag(Field::LogoPresent, logo_.has_value());
  OnContentChanged();
}

// ---- Extension record ----------------------------------------------------------------------

bool SiteDocument::IsExtensionField(Field f) {
  return InfoOf(f).extensionKey != nullptr;
}

bool SiteDocument::ExtensionsUsable() const {
  return ParseExtensionRecord(ReservedStrings[2]).has_value();
}

std::string SiteDocument::ExtensionsOffReason() const {
  std::string reason;
  if (ParseExtensionRecord(ReservedStrings[2], &reason)) return {};
  return "Extensions are off: " + reason + ", which is kept unchanged.";
}

void SiteDocument::ReadExtensionRecord() {
  const auto pairs = ParseExtensionRecord(ReservedStrings[2]);
  for (const FieldInfo* row : ExtensionRows()) {
    FieldValue value = row->initial;
    if (pairs) {
      for (const auto& [key, text] : *pairs) {
        if (key != row->extensionKey) continue;
        if (std::holds_alternative<bool>(value)) {
          value = text == "1";
        } else if (std::holds_alternative<int>(value)) {
          // A number out of range or no number at all leaves the initial value.
          const bool digits = !text.empty() && text.size() <= 9 &&
                              text.find_first_not_of("0123456789") == Bytes::npos;
          const int number = digits ? std::stoi(text) : -1;
          if (digits && number >= row->min && number <= row->max) value = number;
        } else {
          value = text;
        }
      }
    }
    Store(row->field, std::move(value));
  }
  ReadArticleSettings(*this);
  // Views show whether the extensions can be used, also when no value changed.
  FieldShown(Field::FeedCheckBox);
  FieldShown(Field::CheckSite);
  FieldShown(Field::ArchiveCheckBox);
}

void SiteDocument::WriteExtensionRecord() {
  auto old = ParseExtensionRecord(ReservedStrings[2]);
  if (!old) return;  // not ours: never touched
  ExtensionPairs pairs;
  // The settings that differ from their initial values, then the pairs of later versions.
  for (const FieldInfo* row : ExtensionRows()) {
    const FieldValue& v = Value(row->field);
    if (v == row->initial) continue;
    if (const auto* b = std::get_if<bool>(&v))
      pairs.emplace_back(row->extensionKey, *b ? "1" : "0");
    else if (const auto* n = std::get_if<int>(&v))
      pairs.emplace_back(row->extensionKey, std::to_string(*n));
    else
      pairs.emplace_back(row->extensionKey, std::get<Bytes>(v));
  }
  for (auto& pair : *old)
    if (!IsOurKey(pair.first)) pairs.push_back(std::move(pair));
  ReservedStrings[2] = ComposeExtensionRecord(pairs);
}

// ---- Passwords kept as hashes --------------------------------------------------------------

const char* SiteDocument::PasswordHashKey(Field f) {
  switch (f) {
    case Field::EditPass: return "settings.password.hash";
    case Field::EditorPassword: return "editor.password.hash";
    default: return nullptr;
  }
}

std::optional<PasswordHash> SiteDocument::PasswordHashOf(Field f) const {
  const char* key = PasswordHashKey(f);
  if (!key || Text(f) != HashedPasswordText()) return std::nullopt;
  const auto pairs = ParseExtensionRecord(ReservedStrings[2]);
  if (!pairs) return std::nullopt;
  for (const auto& [k, value] : *pairs)
    if (k == key) return ParsePasswordHash(value);
  return std::nullopt;
}

void SiteDocument::DropPasswordHash(Field f) {
  auto pairs = ParseExtensionRecord(ReservedStrings[2]);
  if (!pairs) return;  // not ours: never touched
  const char* key = PasswordHashKey(f);
  const auto before = pairs->size();
  std::erase_if(*pairs, [key](const auto& pair) { return pair.first == key; });
  if (pairs->size() != before) ReservedStrings[2] = ComposeExtensionRecord(*pairs);
}

// ---- Articles ------------------------------------------------------------------------------

// An article taken out of the list by a step, kept for its Undo or Redo.
struct SiteDocument::DeletedArticle {
  std::unique_ptr<NewsArticle> article;  // while it is out of the list
  NewsArticle* pointer = nullptr;
  int index = 0;
  std::optional<Bytes> queued;  // its picture's entry in ImagesToDelete
  bool queues = false;          // removing it queues its picture (a deletion; not an undone add)
};

int SiteDocument::IndexOf(const NewsArticle* article) const {
  for (int i = ArticleCount() - 1; i >= 0; --i)
    if (articles_[static_cast<std::size_t>(i)].get() == article) return i;
  return -1;
}

void SiteDocument::WireArticle(NewsArticle& article) {
  article.onChange = [this](NewsArticle&) { OnContentChanged(); };
  article.onNeedImageFilename = [this](Bytes& name) { name = GiveImageFilename(); };
}

NewsArticle& SiteDocument::AddArticle() {
  BeginStep();
  auto article = std::make_unique<NewsArticle>(Now(), Flag(Field::BitCheckBox));
  article->ui = ui_;
  article->uploadQuality = [this] { return Int(Field::JpegCompression); };
  article->onDelete = [this](NewsArticle& a) { DeleteRequested(a); };
  WireArticle(*article);
  article->SetMaxBitmapWidth(Int(Field::MaxWidth));
  article->SetMaxBitmapHeight(Int(Field::MaxHeight));
  articles_.push_back(std::move(article));
  SpinEdit1Change();
  ArticlesShown();
  OnContentChanged();
  EndStep();
  // Undo takes the new article out and keeps it, with whatever was typed into it since;
  // Redo puts it back at its place.
  auto step = std::make_shared<DeletedArticle>();
  step->index = ArticleCount() - 1;
  step->pointer = articles_.back().get();
  undo_.Push({Msg(MsgStepAddArticle), [this, step] { RemoveArticle(*step); },
              [this, step] { PutArticleBack(*step); }});
  return *step->pointer;
}

std::unique_ptr<NewsArticle> SiteDocument::NewArticleForReading() {
  auto article = std::make_unique<NewsArticle>(Now(), false);
  article->ui = ui_;
  article->uploadQuality = [this] { return Int(Field::JpegCompression); };
  article->onDelete = [this](NewsArticle& a) { DeleteRequested(a); };
  return article;
}

void SiteDocument::AdoptArticle(std::unique_ptr<NewsArticle> article) {
  WireArticle(*article);
  articles_.push_back(std::move(article));
  NewsPageStale = true;  // reading raises no notification, but the page must show the article
}

void SiteDocument::ArticlesAdopted() {
  SpinEdit1Change();
  ArticlesShown();
}

void SiteDocument::DeleteArticle(NewsArticle& article) {
  DeleteStep(article, UndoStack::kNoClean);
}

void SiteDocument::DeleteRequested(NewsArticle& article) {
  // The request raised the article's change notice just before: the saved state stands
  // where it stood before that notice.
  DeleteStep(article, cleanBeforeOutside_);
}

void SiteDocument::DeleteStep(NewsArticle& article, std::size_t cleanBefore) {
  const int i = IndexOf(&article);
  if (i < 0) {
    ui_->Beep();
    return;
  }
  if (cleanBefore != UndoStack::kNoClean) undo_.SetCleanAt(cleanBefore);
  BeginStep();
  auto step = std::make_shared<DeletedArticle>();
  step->pointer = &article;
  step->index = i;
  step->queues = true;
  RemoveArticle(*step);
  EndStep();
  undo_.Push({Msg(MsgStepDeleteArticle), [this, step] { PutArticleBack(*step); },
              [this, step] { RemoveArticle(*step); }});
}

void SiteDocument::RemoveArticle(DeletedArticle& step) {
  const int i = IndexOf(step.pointer);
  if (i < 0) return;
  NewsArticle& article = *step.pointer;
  step.queued.reset();
  if (step.queues && article.CanHaveBitmap() && article.HasBitmap() && article.ImageUploaded()) {
    step.queued = Text(Field::ImageDir) + "/" + article.ImageFilename();
    ImagesToDelete.push_back(*step.queued);
  }
  step.index = i;
  step.article = std::move(articles_[static_cast<std::size_t>(i)]);
  articles_.erase(articles_.begin() + i);
  SpinEdit1Change();
  ArticlesShown();
  OnContentChanged();
}

void SiteDocument::PutArticleBack(DeletedArticle& step) {
  if (!step.article) return;
  NewsArticle& article = *step.article;
  if (step.queued) {
    // The deletion queued for the server is cancelled. When it is no longer queued, a site
    // update deleted the picture meanwhile: it is sent again with the next one.
    const auto it = std::find(ImagesToDelete.rbegin(), ImagesToDelete.rend(), *step.queued);
    if (it != ImagesToDelete.rend())
      ImagesToDelete.erase(std::next(it).base());
    else
      article.SetImageUploaded(false);
    step.queued.reset();
  }
  // The document's picture settings may have changed while the article was out.
  article.SetCanHaveBitmap(Flag(Field::BitCheckBox));
  article.SetMaxBitmapWidth(Int(Field::MaxWidth));
  article.SetMaxBitmapHeight(Int(Field::MaxHeight));
  article.hasChanged = true;
  const int at = std::clamp(step.index, 0, ArticleCount());
  articles_.insert(articles_.begin() + at, std::move(step.article));
  SpinEdit1Change();
  ArticlesShown();
  OnContentChanged();
}

void SiteDocument::SwapArticles(int i, int j) {
  if (i < 0 || j < 0 || i >= ArticleCount() || j >= ArticleCount()) return;
  std::swap(articles_[static_cast<std::size_t>(i)], articles_[static_cast<std::size_t>(j)]);
  SpinEdit1Change();
  ArticlesShown();
  OnContentChanged();
}

bool SiteDocument::MoveUp(int i) {
  if (i < 0 || i > ArticleCount() - 2) return false;
  BeginStep();
  SwapArticles(i, i + 1);
  EndStep();
  undo_.Push({Msg(MsgStepMoveUp), [this, i] { SwapArticles(i, i + 1); },
              [this, i] { SwapArticles(i, i + 1); }});
  return true;
}

bool SiteDocument::MoveDown(int i) {
  if (i < 1 || i > ArticleCount() - 1) return false;
  BeginStep();
  SwapArticles(i, i - 1);
  EndStep();
  undo_.Push({Msg(MsgStepMoveDown), [this, i] { SwapArticles(i, i - 1); },
              [this, i] { SwapArticles(i, i - 1); }});
  return true;
}

// ---- Undo and Redo --------------------------------------------------------------------------

void SiteDocument::BeginStep() {
  if (stepDepth_++ == 0 && !DocumentModified) undo_.SetClean();
}

void SiteDocument::EndStep() {
  --stepDepth_;
}

void SiteDocument::OutsideChange() {
  if (stepDepth_ > 0) return;
  cleanBeforeOutside_ = DocumentModified ? undo_.CleanPosition() : undo_.Index();
  // Typing, a field changed: the saved state can no longer be reached by Undo.
  undo_.ForgetClean();
}

void SiteDocument::AfterUndoOrRedo() {
  if (undo_.AtClean()) DocumentModified = false;
}

bool SiteDocument::Undo() {
  if (!undo_.CanUndo()) return false;
  BeginStep();
  undo_.Undo();
  EndStep();
  AfterUndoOrRedo();
  return true;
}

bool SiteDocument::Redo() {
  if (!undo_.CanRedo()) return false;
  BeginStep();
  undo_.Redo();
  EndStep();
  AfterUndoOrRedo();
  return true;
}

void SiteDocument::PushCommand(Bytes name, std::function<void()> undo, std::function<void()> redo) {
  undo_.Push({std::move(name), std::move(undo), std::move(redo)});
}

void SiteDocument::PushPictureStep(NewsArticle& article, PictureState before) {
  NewsArticle* a = &article;
  PictureState after = article.SavePictureState();
  const MsgId name = after.attached ? MsgStepAddPicture : MsgStepRemovePicture;
  undo_.Push({Msg(name), [a, before = std::move(before)] { a->RestorePictureState(before); },
              [a, after = std::move(after)] { a->RestorePictureState(after); }});
}

bool SiteDocument::AttachPicture(NewsArticle& article, const std::string& path) {
  PictureState before = article.SavePictureState();
  BeginStep();
  const bool attached = article.AttachPicture(path);
  if (attached) article.MarkChanged();
  EndStep();
  if (attached) PushPictureStep(article, std::move(before));
  return attached;
}

bool SiteDocument::ReplacePicture(NewsArticle& article, const LoadedPicture& loaded) {
  PictureState before = article.SavePictureState();
  BeginStep();
  bool done = true;
  if (article.PictureAttached()) done = article.DetachPicture();
  if (done) article.AttachLoadedPicture(loaded);
  EndStep();
  if (done) PushPictureStep(article, std::move(before));
  return done;
}

bool SiteDocument::DetachPicture(NewsArticle& article) {
  PictureState before = article.SavePictureState();
  BeginStep();
  const bool detached = article.DetachPicture();
  if (detached) article.MarkChanged();
  EndStep();
  if (detached) PushPictureStep(article, std::move(before));
  return detached;
}

void SiteDocument::ChangeDate(NewsArticle& article, double newsDate) {
  const double before = article.NewsDate();
  BeginStep();
  article.SetNewsDate(newsDate);
  EndStep();
  NewsArticle* a = &article;
  // With "Show articles from their date on" a date decides whether the article is due.
  const auto due = [this] {
    if (Flag(Field::ShowFromDate)) SpinEdit1Change();
  };
  due();
  undo_.Push({Msg(MsgStepChangeDate),
              [a, before, due] {
                a->SetNewsDate(before);
                due();
              },
              [a, newsDate, due] {
                a->SetNewsDate(newsDate);
                due();
              },
              a});
}

template <typename T>
void SiteDocument::ChangeShownValue(NewsArticle& article, Bytes stepName,
                                    void (NewsArticle::*set)(T), T before, T after) {
  BeginStep();
  (article.*set)(after);
  SpinEdit1Change();
  EndStep();
  NewsArticle* a = &article;
  undo_.Push({std::move(stepName),
              [this, a, set, before] {
                (a->*set)(before);
                SpinEdit1Change();
              },
              [this, a, set, after] {
                (a->*set)(after);
                SpinEdit1Change();
              }});
}

void SiteDocument::ChangeDraft(NewsArticle& article, bool draft) {
  if (article.Draft() == draft) return;
  ChangeShownValue(article, Msg(MsgStepChangeDraft), &NewsArticle::SetDraft, !draft, draft);
}

void SiteDocument::ChangeHideFrom(NewsArticle& article, double day) {
  const double before = article.HideFrom();
  if (before == (day < 0 ? 0 : day)) return;
  ChangeShownValue(article, Msg(MsgStepChangeHideDate), &NewsArticle::SetHideFrom, before, day);
}

void SiteDocument::SpinEdit1Change() {
  // The panels of the articles the page shows are enabled, and those of the articles that
  // are on no page for another reason (drafts, not due yet, hidden): they count toward no
  // display number.
  const int n = ArticleCount();
  const double now = Now();
  int shown = Int(Field::SpinEdit1);
  // With the archive on every article on the site can be edited: the ones past the display
  // count are on the archive pages. Drafts and articles not due count toward no number.
  const bool archive = ExtensionsUsable() && Flag(Field::ArchiveCheckBox);
  for (int i = n - 1; i >= 0; --i) {
    NewsArticle& a = *articles_[static_cast<std::size_t>(i)];
    if (!ArticlePublished(*this, a, now)) {
      a.SetNEnabled(true);
    } else {
      a.SetNEnabled(archive || shown > 0);
      if (shown > 0) --shown;
    }
  }
  if (onArticlesEnabled) onArticlesEnabled();
}

bool SiteDocument::CanMoveUp(int i) const {
  return i >= 0 && i <= ArticleCount() - 2;
}
bool SiteDocument::CanMoveDown(int i) const {
  return i >= 1 && i <= ArticleCount() - 1;
}

Bytes SiteDocument::GiveImageFilename() {
  const int counter = Int(Field::ImageCounter);
  const int next = counter == INT32_MAX ? counter : counter + 1;
  Store(Field::ImageCounter, next);
  return Text(Field::ImagePrefix) + std::to_string(next) + ".jpg";
}

void SiteDocument::ApplySizeLimits() {
  for (auto& a : articles_) {
    a->SetMaxBitmapWidth(Int(Field::MaxWidth));
    a->SetMaxBitmapHeight(Int(Field::MaxHeight));
  }
}

void SiteDocument::MarkAllArticlesChanged() {
  for (auto& a : articles_) a->hasChanged = true;
}

void SiteDocument::BitCheckBoxClick() {
  const bool ticked = Flag(Field::BitCheckBox);
  if (!ticked && !articles_.empty()) {
    const Answer answer = ui_->Ask(Msg(MsgDisableImages), Buttons::YesNo, MessageKind::Warning);
    if (answer != Answer::Yes) {
      // Ticking the box again runs this handler anew for the ticked state.
      values_[static_cast<int>(Field::BitCheckBox)] = true;
      FieldShown(Field::BitCheckBox);
      BitCheckBoxClick();
      return;
    }
  }
  for (auto it = articles_.rbegin(); it != articles_.rend(); ++it) (*it)->SetCanHaveBitmap(ticked);
  OnTemplateChanged();
}

// ---- Notifications -------------------------------------------------------------------------

void SiteDocument::OnContentChanged() {
  OutsideChange();
  // The preview browser stays open: the preview's own page reloads what it shows.
  changes_.Raise();
  NewsPageStale = true;
  DocumentModified = true;
}

void SiteDocument::OnTemplateChanged() {
  MarkAllArticlesChanged();
  ColorStyles.clear();
  OnContentChanged();
}

void SiteDocument::OnSettingsChange() {
  OutsideChange();
  DocumentModified = true;
}

bool SiteDocument::ClearAll(Sender sender) {
  if (closeQuery && !closeQuery(sender)) return false;
  undo_.Clear();
  ui_->StopPreviewBrowser();
  SettingsLocked = true;
  EditorLocked = false;
  DocumentPath.clear();
  if (logo_) SetLogo(std::nullopt);
  // Every field with a value after ClearAll in the table takes it; the others are kept. The
  // picture check box waits until the articles are gone, so that clearing asks nothing.
  for (const FieldInfo& info : FieldTable())
    if (info.afterClear && info.field != Field::BitCheckBox) Set(info.field, *info.afterClear);
  if (!articles_.empty()) NewsPageStale = true;  // also when no field changed
  if (!articles_.empty()) {
    articles_.clear();
    ArticlesShown();
  }
  Set(Field::BitCheckBox, *InfoOf(Field::BitCheckBox).afterClear);  // no question now
  ImagesToDelete.clear();
  return true;
}

// ---- A reading taken over --------------------------------------------------------------------

void SiteDocument::TakeKeptStateOf(const SiteDocument& other) {
  values_ = other.values_;
  activePorts_ = other.activePorts_;
  ReservedStrings = other.ReservedStrings;
  CodePage = other.CodePage;
}

void SiteDocument::TakeContentsOf(SiteDocument& read) {
  std::array<bool, kFieldCount> changed{};
  for (int i = 0; i < kFieldCount; ++i) {
    changed[i] = values_[i] != read.values_[i];
    if (changed[i]) values_[i] = std::move(read.values_[i]);
  }
  activePorts_ = read.activePorts_;
  ReservedStrings = std::move(read.ReservedStrings);
  CodePage = read.CodePage;
  logo_ = std::move(read.logo_);
  ImagesToDelete = std::move(read.ImagesToDelete);
  EditorLocked = read.EditorLocked;
  // The articles belong to this document now: its prompts, its picture quality, its list.
  articles_ = std::move(read.articles_);
  read.articles_.clear();
  for (auto& article : articles_) {
    article->ui = ui_;
    article->uploadQuality = [this] { return Int(Field::JpegCompression); };
    article->onDelete = [this](NewsArticle& a) { DeleteRequested(a); };
    WireArticle(*article);
  }
  if (!articles_.empty()) NewsPageStale = true;

  // What reading the fields here would have told: a port field that took a port moves what
  // serves on it, and the views show each changed field and the extensions' state.
  for (const Field f : {Field::FtpPort, Field::ProxyPort, Field::ServerPort}) {
    if (!changed[static_cast<int>(f)] || Text(f).empty()) continue;
    if (const auto port = ParsePort(Text(f)); port && onPortChanged) onPortChanged(f, *port);
  }
  for (int i = 0; i < kFieldCount; ++i)
    if (changed[i]) FieldShown(static_cast<Field>(i));
  FieldShown(Field::FeedCheckBox);
  FieldShown(Field::CheckSite);
  FieldShown(Field::ArchiveCheckBox);
  SpinEdit1Change();
  ArticlesShown();
  // The styles are worked out again from the template read; the articles keep the change
  // marks their reading left.
  ColorStyles.clear();
  OnContentChanged();
  OnSettingsChange();
}

}  // namespace corvane
