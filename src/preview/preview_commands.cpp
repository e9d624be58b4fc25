// The preview commands: which address the browser opens, when it starts anew, and the
// switch between the watched start and the start through the desktop.
#include "preview/preview_commands.h"

#include <filesystem>
#include <mutex>

#include "core/preferences.h"
#include "core/program.h"
#include "html/page_assembly.h"
#include "preview/follow_page.h"
#include "preview/preview_port.h"

namespace corvane {

WindowState WindowStateOf(BrowserStart start) {
  switch (start) {
    case BrowserStart::Minimized: return WindowState::wsMinimized;
    case BrowserStart::Maximized: return WindowState::wsMaximized;
    case BrowserStart::Normal: break;
  }
  return WindowState::wsNormal;
}

PreviewCommands::PreviewCommands(SiteDocument& doc, ExtAppHost host)
    : doc_(doc), extApp_(doc.Ui(), std::move(host)) {
  extApp_.OnAppClose = [this](TExtAppEx&) { ExtAppAppClose(); };
  extApp_.OnOpenFail = [this](TExtAppEx&) { ExtAppOpenFail(); };
}

Bytes PreviewCommands::PreviewPort() {
  Bytes port = GetPoort(doc_);  // also fills an empty field, as every preview does
  if (servedPort)
    if (const int served = servedPort(); served > 0) port = std::to_string(served);
  return port;
}

Bytes PreviewCommands::NewsPageUrl() {
  return FollowingAddress(PreviewPort(), "velm.htm");
}

Bytes PreviewCommands::FrontPageUrl() {
  return FollowingAddress(PreviewPort(), doc_.Text(Field::FrontName));
}

Bytes PreviewCommands::HomePageUrl() {
  return FollowingAddress(PreviewPort(), HomePage());
}

Bytes PreviewCommands::HomePage() {
  static constexpr const char* kHomePages[] = {"index.htm", "index.html", "index.shtml",
                                               "default.htm"};
  for (const char* name : kHomePages) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(WorkDir()) / name, ec)) return name;
  }
  return kHomePages[0];
}

bool PreviewCommands::MoveTo(const Bytes& url) {
  const int failsBefore = openFails_;
  extApp_.SetFilename(url);
  // A running browser that fails to restart on the new address has been replaced by the
  // desktop's start, which opened the address already.
  return openFails_ == failsBefore;
}

void PreviewCommands::OpenBrowser(const std::optional<Bytes>& url) {
  // The state stored with the document is the one the browser starts in.
  extApp_.StartupWindowstate = WindowStateOf(doc_.BrowserStartState());
  if (url && !MoveTo(*url)) return;
  if (!safeBrowse_) {
    const int failsBefore = openFails_;
    extApp_.SetActive(true);
    doc_.BrowserNeedsStart = !extApp_.Active();
    if (openFails_ != failsBefore) return;  // the fall-back opened it through the desktop
    if (!extApp_.Active()) {
      // The desktop names no browser: xdg-open may still know one (it tries the usual
      // ones); when it does not either, the person is told.
      const std::string failure = ShellOpen(extApp_.Filename());
      if (!failure.empty()) return TellNoBrowser(failure);
    }
    return AddressShown();
  }
  const std::string failure = ShellOpen(extApp_.Filename());
  // That browser is not watched: the next preview opens the page again.
  doc_.BrowserNeedsStart = true;
  if (!failure.empty()) return TellNoBrowser(failure);
  AddressShown();
}

void PreviewCommands::TellNoBrowser(const std::string& why) {
  const Bytes& address = extApp_.Filename();
  std::string example = "firefox.desktop";
  if (const std::vector<std::string> browsers = InstalledBrowsers(); !browsers.empty())
    example = browsers.front();
  doc_.Ui().SetClipboardText(address);
  const bool preview = address.rfind("http://localhost:", 0) == 0;
  doc_.Ui().Ask(Bytes(preview ? "No web browser could be started to show the preview."
                              : "No web browser could be started to open this address.") +
                    "\r\n\r\nOpen this address in your web browser; it has been copied to "
                    "the clipboard:\r\n\r\n" +
                    address +
                    "\r\n\r\nTo have the preview open by itself, choose a default web browser "
                    "in your desktop's settings, or run this command in a terminal:\r\n\r\n"
                    "xdg-settings set default-web-browser " +
                    example + "\r\n\r\n(" + why + ")",
                Buttons::Ok, MessageKind::Warning);
  AddressShown();
}

void PreviewCommands::AddressShown() {
  // Only the preview's own addresses, each once while it stays the one shown.
  const Bytes& address = extApp_.Filename();
  if (address.rfind("http://localhost:", 0) != 0 || address == addressShown_) return;
  addressShown_ = address;
  if (onPreviewAddress) onPreviewAddress(address);
}

void PreviewCommands::PreviewShow() {
  if (!doc_.BrowserNeedsStart) return;
  const Bytes news = NewsPageUrl();
  if (extApp_.Filename() != FrontPageUrl() && extApp_.Filename() != HomePageUrl() &&
      extApp_.Filename() != news && !MoveTo(news))
    return;
  OpenBrowser();
}

void PreviewCommands::PreviewAt(const Bytes& url) {
  if (doc_.BrowserNeedsStart) extApp_.SetActive(false);
  if (MoveTo(url)) PreviewShow();
  // A running browser moved to the page (or already showing it) shows that address.
  if (extApp_.Active()) AddressShown();
}

// The page is generated, and the port field (which GetPoort may set) read, under the
// document's lock; the browser starts without it, so the preview's requests, and the person
// reading a message about the start, never wait for each other.
void PreviewCommands::PrevNewExecute() {
  Bytes url;
  {
    std::lock_guard lock(doc_.PreviewLock());
    if (doc_.NewsPageStale) GetNewsPage(doc_);
    url = NewsPageUrl();
  }
  PreviewAt(url);
}

void PreviewCommands::PrevFrontExecute() {
  Bytes url;
  {
    std::lock_guard lock(doc_.PreviewLock());
    url = FrontPageUrl();
  }
  PreviewAt(url);
}

void PreviewCommands::PrevHomeExecute() {
  Bytes url;
  {
    std::lock_guard lock(doc_.PreviewLock());
    url = HomePageUrl();
  }
  PreviewAt(url);
}

void PreviewCommands::ViewSiteExecute() {
  OpenBrowser(doc_.Text(Field::URLlink));
}

void PreviewCommands::ClosePrevExecute() {
  const bool wasActive = extApp_.Active();
  extApp_.SetActive(false);
  if (!wasActive) return;
  addressShown_.clear();
  if (onPreviewAddress) onPreviewAddress("");
}

void PreviewCommands::BroMaximizedExecute(int tag) {
  BrowserStart state = BrowserStart::Normal;
  switch (tag) {
    case 0: state = BrowserStart::Maximized; break;
    case 1: state = BrowserStart::Minimized; break;
    default: break;
  }
  extApp_.StartupWindowstate = WindowStateOf(state);
  doc_.ChooseBrowserStart(state);
}

void PreviewCommands::SafeBrowseExecute() {
  safeBrowse_ = !safeBrowse_;
  SavePreference(kAlternativeBrowse, safeBrowse_ ? "Yes" : "No");
}

void PreviewCommands::ExtAppAppClose() {
  doc_.BrowserNeedsStart = true;
}

void PreviewCommands::ExtAppOpenFail() {
  ++openFails_;
  // The watched start failed: from now on the desktop opens the pages, starting with this one.
  if (!safeBrowse_) SafeBrowseExecute();
  OpenBrowser();
}

bool PreviewCommands::PrevNewUpdate() const {
  return !doc_.Text(Field::HTMFileName).empty();
}
bool PreviewCommands::PrevFrontUpdate() const {
  return !doc_.Text(Field::FrontName).empty();
}
bool PreviewCommands::ViewSiteUpdate() const {
  return !doc_.Text(Field::URLlink).empty();
}
bool PreviewCommands::ClosePrevUpdate() const {
  return extApp_.Active();
}

}  // namespace corvane
