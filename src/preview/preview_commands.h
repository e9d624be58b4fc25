// The preview commands of the main window: show the news page or the front page of the
// preview server in the user's browser, show the published site, close the preview browser,
// choose how the browser starts, and switch to the unwatched start through the desktop. The
// desktop program binds its actions to these functions and evaluates the update rules when
// it is idle; the tests drive them directly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "document/site_document.h"
#include "preview/ext_app.h"

namespace corvane {

// The preference that keeps the unwatched start switched on.
inline constexpr const char* kAlternativeBrowse = "AlternativeBrowse";

class PreviewCommands {
 public:
  // The launcher is made here with the host's timer; the document's user interface shows
  // its error boxes. Connect the user interface's StopPreviewBrowser to StopPreviewBrowser.
  PreviewCommands(SiteDocument& doc, ExtAppHost host);
  PreviewCommands(const PreviewCommands&) = delete;
  PreviewCommands& operator=(const PreviewCommands&) = delete;

  TExtAppEx& ExtApp() { return extApp_; }
  const TExtAppEx& ExtApp() const { return extApp_; }

  // The port the preview server listens on, 0 while it is stopped. When set and not 0, the
  // preview addresses name it (the server may serve on another port than ServerPort).
  std::function<int()> servedPort;

  // The addresses the browser opens: the preview's own page that shows the news page
  // ("velm.htm"), the front page (FrontName) or the site's home page in a frame and reloads
  // it whenever the document changes ("http://localhost:" + the preview port +
  // "/.corvane/preview?page=velm.htm").
  Bytes NewsPageUrl();
  Bytes FrontPageUrl();
  Bytes HomePageUrl();
  // The site's home page in WorkDir: index.htm, or the first of index.html, index.shtml and
  // default.htm that is there; index.htm when none is.
  static Bytes HomePage();

  // Opens the launcher's Filename, after setting it to `url` when one is given: watched, or
  // through the desktop when the alternative start is on.
  void OpenBrowser(const std::optional<Bytes>& url = std::nullopt);
  // Starts the preview browser when BrowserNeedsStart is set, on the news page unless it is
  // on the front page already.
  void PreviewShow();

  // "Preview News Page": a stale news page is generated first, so that the server answers
  // from the cache. Throws CorvaneError when the page cannot be generated; nothing opens then.
  void PrevNewExecute();
  // "Preview Front Page".
  void PrevFrontExecute();
  // "Preview Home Page": the site's home page from WorkDir, its includes expanded.
  void PrevHomeExecute();
  // "View Site": the published site at URLlink.
  void ViewSiteExecute();
  // "Close Preview Window".
  void ClosePrevExecute();
  // The three items of "Start Preview as", by their tag: 0 Maximized, 1 Minimized, 2 Normal.
  // Marks the document changed; a running browser is left alone until the next preview.
  void BroMaximizedExecute(int tag);
  // "Alternative Browser Start ": toggles the unwatched start and stores the preference.
  // Start-up runs it once when the stored preference is "Yes".
  void SafeBrowseExecute();

  // What the user interface's StopPreviewBrowser does: the watched browser closes (before a
  // document is replaced and when the window closes; an edit leaves it open, and the page it
  // shows reloads by itself).
  void StopPreviewBrowser() { ClosePrevExecute(); }

  // The launcher's events.
  void ExtAppAppClose();
  void ExtAppOpenFail();

  // Update rules: the enabled state of each action.
  bool PrevNewUpdate() const;
  bool PrevFrontUpdate() const;
  bool PrevHomeUpdate() const { return true; }
  bool ViewSiteUpdate() const;
  bool ClosePrevUpdate() const;
  // Check and visible states.
  bool SafeBrowseChecked() const { return safeBrowse_; }
  // "Close Preview Window" and the tool-bar separator after it.
  bool ClosePrevVisible() const { return !safeBrowse_; }
  bool BroMaximizedChecked() const { return doc_.BrowserStartState() == BrowserStart::Maximized; }
  bool BroMinimizedChecked() const { return doc_.BrowserStartState() == BrowserStart::Minimized; }
  bool BroNormalChecked() const { return doc_.BrowserStartState() == BrowserStart::Normal; }

  // Called with the address a preview command opened (for the window's status bar), and
  // with "" when "Close Preview Window" closed the browser.
  std::function<void(const Bytes& address)> onPreviewAddress;

 private:
  // Sets the launcher's Filename; false when that restarted a running browser, the restart
  // failed and the fall-back opened the address through the desktop.
  bool MoveTo(const Bytes& url);
  // ServerPort, or the port the server actually serves on.
  Bytes PreviewPort();
  // Starts the preview browser on `url` after the preview command's own rule (a browser
  // that must start anew is closed first).
  void PreviewAt(const Bytes& url);
  // Neither way of starting a browser worked: the person is told, with the address to open
  // by hand (also put on the clipboard) and how to choose a default browser.
  void TellNoBrowser(const std::string& why);
  void AddressShown();

  SiteDocument& doc_;
  TExtAppEx extApp_;
  bool safeBrowse_ = false;
  int openFails_ = 0;   // failed watched starts so far
  Bytes addressShown_;  // the address last given to onPreviewAddress
};

// The launcher's window state for the document's browser start state.
WindowState WindowStateOf(BrowserStart start);

}  // namespace corvane
