// The preview commands: which address the browser opens, when it starts anew, and the
// switch between the watched start and the start through the desktop.
#include "preview/preview_commands.h"

#include <mutex>

#include "core/preferences.h"
#include "html/page_assembly.h"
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
  return "http://localhost:" + PreviewPort() + "/velm.htm";
}

Bytes PreviewCommands::FrontPageUrl() {
  return "http://localhost:" + PreviewPort() + "/" + doc_.Text(Field::FrontName);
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
    extApp_.SetActive(true);
    doc_.BrowserNeedsStart = !extApp_.Active();
    return;
  }
  const std::string failure = ShellOpen(extApp_.Filename());
  if (!failure.empty()) doc_.Ui().ReportError("Cannot open " + extApp_.Filename(), failure);
  // That browser is not watched: the next preview opens the page again.
  doc_.BrowserNeedsStart = true;
}

void PreviewCommands::PreviewShow() {
  if (!doc_.BrowserNeedsStart) return;
  const Bytes news = NewsPageUrl();
  if (extApp_.Filename() != FrontPageUrl() && extApp_.Filename() != news && !MoveTo(news)) return;
  OpenBrowser();
}

void PreviewCommands::PrevNewExecute() {
  {
    std::lock_guard lock(doc_.PreviewLock());
    if (doc_.NewsPageStale) GetNewsPage(doc_);
  }
  if (doc_.BrowserNeedsStart) extApp_.SetActive(false);
  if (MoveTo(NewsPageUrl())) PreviewShow();
}

void PreviewCommands::PrevFrontExecute() {
  if (doc_.BrowserNeedsStart) extApp_.SetActive(false);
  if (MoveTo(FrontPageUrl())) PreviewShow();
}

void PreviewCommands::ViewSiteExecute() {
  OpenBrowser(doc_.Text(Field::URLlink));
}

void PreviewCommands::ClosePrevExecute() {
  extApp_.SetActive(false);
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
