// The main window: the open document on three pages (News Editor, Template, Settings), the
// menu bar and two tool bars as views of one action list, the file selection panel, and the
// answers the desktop gives the headless library. Every command runs in the library; the
// window forwards events to it and shows what the document holds.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>

#include "app/actions.h"
#include "app/localization.h"
#include "app/startup.h"
#include "document/site_document.h"
#include "preview/preview_commands.h"
#include "preview/preview_server.h"
#include "ui/localize_windows.h"
#include "ui/qt_ui.h"
#include "upload/site_update.h"
#include "upload/transfer_engine.h"
#include "wsu/file_commands.h"

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolBar;

namespace corvane::ui {

class ArticleList;
class FieldPages;
class FindBar;
class RecoveryKeeper;
class StatusWindow;
class TAbout;
class TMenuBar;
class TPassChangeDialog;

class TCorvane : public QMainWindow {
  Q_OBJECT
 public:
  struct Options {
    // Answers the library's questions; the window's own dialogs when none is given (tests
    // hand in a scripted one).
    UserInterface* ui = nullptr;
    // The preview server listens while the window exists.
    bool startServer = true;
    // The preview server's first port (tests take a free one with 0).
    int serverPort = 10088;
  };

  explicit TCorvane(Options options);
  TCorvane() : TCorvane(Options{}) {}
  ~TCorvane() override;

  // The last steps of start-up: message texts, the choice of a document, the two stored
  // preferences. A given file is opened instead of choosing one of the site folder's.
  void CompleteStartup(const std::string& givenFile = {});

  // Reads a localization file into the four windows, the actions and the message texts
  // (start-up reads "Local.lkz" of the working directory). Its texts are taken in the code
  // page of the stored "DefaultCharset".
  LocalizeResult Localize(const std::string& path = kLocalizationFile);
  // Every control of the four windows in the order localization walks them, with the texts it
  // holds now (in UTF-8): the control entries of a localization source.
  std::vector<LocalizationSource::Control> LocalizationControls();

  SiteDocument& Document() { return doc_; }
  FileCommands& Files() { return files_; }
  SiteUpdate& Update() { return update_; }
  TStatus& Status() { return status_; }
  PreviewCommands& Preview() { return preview_; }
  PreviewServer& Server() { return server_; }
  UserInterface& Ui() { return *ui_; }
  // Keeps recovery copies of unsaved changes in the folder from now on (the program passes
  // RecoveryFolder(); a window that is not told keeps none).
  void KeepRecoveryCopies(const std::string& folder);
  // The keeper of recovery copies; none when the window keeps none.
  RecoveryKeeper* Recovery() const { return recovery_; }
  // At start: offers the recovery copies a crash left behind. Returns whether one was
  // restored.
  bool OfferRecoveryCopies();

  QAction* Action(ActionId id) const { return actions_[static_cast<int>(id)]; }
  QAction* CharsetAction(int number) const;
  QMenu* Menu(const char* name) const;
  TMenuBar* MenuBar1() const { return menuBar_; }
  QToolBar* ToolBar1() const { return toolBar1_; }
  QToolBar* ToolBar2() const { return toolBar2_; }
  QTabWidget* PageControl1() const { return pages_; }
  ArticleList* Articles() const { return articles_; }
  // The find bar above the articles (Ctrl+F).
  FindBar* FindBar1() const { return findBar_; }
  FieldPages& Fields() { return *fields_; }
  QFrame* FileSelection() const { return fileSelection_; }
  QListWidget* SelectPage() const { return selectPage_; }
  QLabel* NumRep() const { return numRep_; }
  QSpinBox* SpinEdit1() const { return spinEdit1_; }
  StatusWindow* StatusForm() const { return statusWindow_; }
  TAbout* AboutBox() const { return about_; }
  // The open "Change Password" dialog, or none.
  TPassChangeDialog* PassChangeDialog() const;

  // Runs every update rule once (the window does this whenever it becomes idle).
  void UpdateActions();
  // The shortcut rule: the first action in list order that bears the key runs (its update
  // rule first; a disabled action does nothing). True when an action bears the key.
  bool DispatchShortcut(const QKeySequence& key);

  // "Use Charset": applies the entry's number and stores it.
  void SetCharsetExecute(int number);
  void SetCharsetTo(int number);

  // The settings lock: only the News Editor page, without tab headers, and "Edit Template
  // / Settings" offered; or all three pages.
  void LockSettings();
  void UnlockSettings();
  bool SettingsLocked() const;

  // The title: the document's name (or "Untitled"), the desktop's modified marker, the
  // program's name.
  void ShowTitle();
  // Shows the window at the place and size it had when it was closed last (maximized when it
  // was, or when nothing is remembered).
  void ShowAsRemembered();
  // The "Recent Documents" entries of the File menu, newest first.
  QMenu* RecentMenu() const { return recentMenu_; }
  void RebuildRecentMenu();
  // Edit → "Spelling Language": the installed dictionaries by their language names and "None";
  // the one in use is ticked. Choosing one sets the document's SpellLanguage.
  QMenu* SpellingMenu() const { return spellingMenu_; }
  void RebuildSpellingMenu();
  // The dictionary the document's texts are checked with ("" for none): the document's
  // SpellLanguage, else the language of the localization file in use, else the person's locale.
  std::string SpellingLanguageInUse();

  // Keeps the file selection panel centred.
  void FormResize();
  // The News Editor page became visible.
  void PageEditShow();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildToolBars();
  void BuildPages();
  void BuildFileSelection();
  void FitFileSelection();
  void WireDocument();
  void Execute(ActionId id);
  void ScheduleUpdate();
  void ShowDocument();
  void ShowArticleCount();
  bool AskPassword(bool forSettings);
  void PwdSetExecute();
  void ShowPlanExecute();

  // Commands of the window.
  void OpenFileExecute();
  void SelOkClick();
  void SelCancelClick();
  void EditHTMExecute();
  void FormatExecute(ActionId id);
  void ColorExecute();
  void MoveExecute(bool up);
  // Undo (Redo): the focused text field's own while it has a change of its own to take back
  // (do again), else the document's last step.
  void UndoExecute(bool redo);
  void UpdateUndoActions();
  void AddArticle();
  void LoadLogo();
  void RunGuarded(const std::function<void()>& command);
  void WhileJobRuns(const std::function<void()>& job);
  StartupHooks CharsetHooks();
  // The four windows of the walk: this one, the About box, a password entry dialog and the
  // status window. `enterPass` is the dialog walked (made by the caller).
  std::vector<LocWindow> LocalizationWindows(QWidget* enterPass, const LocTextCodec& codec,
                                             std::vector<AppliedEntry>* enterPassApplied);

  std::unique_ptr<QtUserInterface> qtUi_;
  UserInterface* ui_;
  SiteDocument doc_;
  FileCommands files_;
  TStatus status_;
  SiteUpdate update_;
  PreviewCommands preview_;
  PreviewServer server_;
  QTimer* pollTimer_ = nullptr;
  RecoveryKeeper* recovery_ = nullptr;
  std::optional<int> pendingServerPort_;
  bool serverEnabled_ = false;

  std::array<QAction*, kActionCount> actions_{};
  std::vector<QAction*> charsetActions_;
  QActionGroup* charsetGroup_ = nullptr;
  // The captions "Undo" and "Redo" as the action table or the localization gave them, and
  // what the entries show now ("Undo Delete Article").
  QString undoCaption_, redoCaption_, undoShown_, redoShown_;
  QActionGroup* browserGroup_ = nullptr;
  std::vector<QMenu*> menus_;
  QAction* separatorN2_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QMenu* spellingMenu_ = nullptr;
  std::string textsLanguage_;  // the language the localization file names
  void ApplySpellingLanguage();
  std::string shownPath_;  // the document path the recent list last took
  QAction* toolButton15_ = nullptr;
  TMenuBar* menuBar_ = nullptr;
  QToolBar* toolBar1_ = nullptr;
  QToolBar* toolBar2_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QWidget* pageEdit_ = nullptr;
  ArticleList* articles_ = nullptr;
  FindBar* findBar_ = nullptr;
  FieldPages* fields_ = nullptr;
  QLabel* numRep_ = nullptr;
  QSpinBox* spinEdit1_ = nullptr;
  QFrame* fileSelection_ = nullptr;
  QListWidget* selectPage_ = nullptr;
  StatusWindow* statusWindow_ = nullptr;
  TAbout* about_ = nullptr;
  QPointer<TPassChangeDialog> passChange_;  // the open "Change Password" dialog
  FormatActions formatActions_;
  bool updatePending_ = false;
  bool articlesDirty_ = false;
  bool closing_ = false;
  int charset_ = 0;
  // What localization gave the password entry dialog; every fresh one takes it again.
  std::vector<AppliedEntry> enterPassTexts_;
  LocTextCodec locCodec_;
};

}  // namespace corvane::ui
