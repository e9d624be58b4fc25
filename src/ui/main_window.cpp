#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/about.h"
#include "core/codec.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/preferences.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "ui/about_box.h"
#include "ui/accessible_names.h"
#include "ui/article_list.h"
#include "ui/editor_helpers.h"
#include "ui/field_pages.h"
#include "ui/find_bar.h"
#include "ui/icons.h"
#include "ui/menu_bar.h"
#include "ui/password_dialogs.h"
#include "ui/plan_dialog.h"
#include "ui/preview_address.h"
#include "ui/qt_translations.h"
#include "ui/recovery_keeper.h"
#include "ui/spelling.h"
#include "ui/status_window.h"
#include "ui/text.h"

namespace corvane::ui {

namespace {

// The rich-text editor with the keyboard focus when it is an article body.
QTextEdit* FocusedBody(ArticleList* list) {
  // The focus may be in no widget, or in a text field of another page; both give null, so callers
  // can take null as "no article body to format".
  auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
  if (!edit || !list || !list->isAncestorOf(edit)) return nullptr;
  return edit;
}

// The focused text field whose own history Undo (Redo) reaches: a heading, a body or
// another text field while it has a change of its own to take back (do again). The text
// part of a date or number box is not one: there the keys reach the document (the date).
QWidget* FieldWithOwnHistory(bool redo) {
  QWidget* w = QApplication::focusWidget();
  if (!w) return nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(w)) {
    if (line->isReadOnly() || qobject_cast<QAbstractSpinBox*>(line->parentWidget())) return nullptr;
    return (redo ? line->isRedoAvailable() : line->isUndoAvailable()) ? line : nullptr;
  }
  if (auto* text = qobject_cast<QTextEdit*>(w)) {
    if (text->isReadOnly()) return nullptr;
    const QTextDocument* d = text->document();
    return (redo ? d->isRedoAvailable() : d->isUndoAvailable()) ? text : nullptr;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    if (plain->isReadOnly()) return nullptr;
    const QTextDocument* d = plain->document();
    return (redo ? d->isRedoAvailable() : d->isUndoAvailable()) ? plain : nullptr;
  }
  return nullptr;
}

// The object name is what the localization walk knows a label by, so a caption without one could
// not be replaced. The label has no parent yet; the layout it is added to gives it one.
QLabel* NamedLabel(const QString& caption, const char* name) {
  auto* label = new QLabel(caption);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

TCorvane::TCorvane(Options options)
    : qtUi_(options.ui ? nullptr : std::make_unique<QtUserInterface>()),
      ui_(options.ui ? options.ui : qtUi_.get()),
      doc_(*ui_),
      files_(doc_),
      status_(doc_.ImagesToDelete),
      update_(doc_, status_),
      preview_(doc_, ExtAppHost{[this](int ms) { pollTimer_->start(ms); },
                                [this] {
                                  if (pollTimer_) pollTimer_->stop();
                                },
                                {}}),
      server_(doc_, [] {
        PreviewServerSettings settings;
        settings.freePortWhenTaken = true;  // a second window serves its own preview
        return settings;
      }()) {
  setObjectName(QStringLiteral("Corvane"));
  pollTimer_ = new QTimer(this);
  connect(pollTimer_, &QTimer::timeout, this, [this] {
    preview_.ExtApp().PollProcess();
    ScheduleUpdate();
  });
  if (qtUi_) {
    qtUi_->SetParent(this);
    qtUi_->documentFolder = [] { return ProgramDir(); };
    qtUi_->stopPreviewBrowser = [this] { preview_.StopPreviewBrowser(); };
  }
  preview_.onPreviewAddress = [this](const Bytes& address) { ShowPreviewAddress(this, address); };

  // The commands of the library, joined as the program uses them.
  ConnectFileCommands(files_, update_);
  preview_.servedPort = [this] { return server_.Port(); };
  files_.LockDocuments = true;
  update_.useWorkerThread = true;
  files_.askEditorPassword = [this] { return AskPassword(false); };
  update_.askEditorPassword = [this] { return AskPassword(false); };
  update_.afterRetrieval = [this] { ShowDocument(); };
  files_.onCaptionChanged = [this](const std::string&) { ShowTitle(); };
  // The preview server moves when ServerPort takes a new port, once the document is no
  // longer locked by the change (stopping waits for requests that may need the lock).
  doc_.onPortChanged = [this](Field f, int port) {
    if (f != Field::ServerPort) return;
    const bool scheduled = pendingServerPort_.has_value();
    pendingServerPort_ = port;
    if (!scheduled)
      QTimer::singleShot(0, this, [this] {
        if (!pendingServerPort_ || !serverEnabled_) return;
        const int to = *pendingServerPort_;
        pendingServerPort_.reset();
        if (server_.Listening() && server_.Port() == to) return;
        server_.ServerPortChange(to);
      });
  };

  InstallAccessibleNaming();  // every control a screen reader meets has a name
  // The window as designed.
  setWindowIcon(AppIcon());
  resize(672, 531);
  BuildActions();
  BuildMenus();
  BuildToolBars();
  BuildPages();
  BuildFileSelection();
  statusWindow_ = new StatusWindow(status_, doc_, this);
  if (qtUi_) qtUi_->SetJobWindow(statusWindow_);
  about_ = new TAbout(this);
  about_->openLink = [this](const Bytes& url) { RunGuarded([&] { preview_.OpenBrowser(url); }); };
  about_->settingsPassword = [this] { return doc_.Text(Field::EditPass); };
  about_->onUnlock = [this] {
    setEnabled(true);
    menuBar_->setFocus();
    UnlockSettings();
  };
  connect(fields_->LoadLogoButton(), &QPushButton::clicked, this,
          [this] { RunGuarded([this] { LoadLogo(); }); });
  WireDocument();
  ApplySpellingLanguage();
  // A word list that cannot be written is said, not swallowed (the word counts for the run).
  connect(&Spelling::Instance(), &Spelling::wordListFailed, this,
          [this](const std::string& reason) { ui_->ReportError(reason, {}); });
  about_->ShowDocument(doc_);
  LockSettings();
  pages_->setCurrentWidget(pageEdit_);
  ShowTitle();
  FormResize();
  qApp->installEventFilter(this);

  // The preview server listens while the window exists.
  serverEnabled_ = options.startServer;
  // Where the preview is served is said once the start-up document is open: it may name a
  // port of its own.
  server_.HoldFallbackNotice();
  if (serverEnabled_) server_.Start(options.serverPort);
  UpdateActions();
}

TCorvane::~TCorvane() {
  // The widgets go after the document: a field that loses the focus while they are taken
  // down must not run its leave handling on a document that is gone.
  closing_ = true;
  qApp->removeEventFilter(this);
  doc_.onFieldChanged = nullptr;
  doc_.onArticlesChanged = nullptr;
  doc_.onArticlesEnabled = nullptr;
  server_.Stop();
}

// ---- Building the window -----------------------------------------------------------------

void TCorvane::BuildActions() {
  for (const ActionInfo& info : ActionTable()) {
    auto* action = new QAction(QString::fromUtf8(info.caption), this);
    action->setObjectName(QString::fromLatin1(info.name));
    action->setToolTip(QString::fromUtf8(info.hint));
    action->setStatusTip(QString::fromUtf8(info.hint));
    if (info.icon >= 0) action->setIcon(ActionIcon(info.icon));
    if (*info.shortcut) {
      // Shown beside the entries; the window dispatches the keys itself (the first action
      // that bears a key wins).
      QList<QKeySequence> keys{QKeySequence(QString::fromLatin1(info.shortcut))};
      if (*info.alternate) keys.append(QKeySequence(QString::fromLatin1(info.alternate)));
      action->setShortcuts(keys);
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    const ActionId id = info.id;
    if (id != ActionId::SetCharset)
      connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    actions_[static_cast<int>(id)] = action;
  }
  for (ActionId id :
       {ActionId::edBold, ActionId::edItalic, ActionId::edUnderline, ActionId::edStrike})
    Action(id)->setCheckable(true);
  Action(ActionId::SafeBrowse)->setCheckable(true);
  Action(ActionId::PreviewDrafts)->setCheckable(true);
  browserGroup_ = new QActionGroup(this);
  for (ActionId id : {ActionId::BroMaximized, ActionId::BroMinimized, ActionId::BroNormal}) {
    Action(id)->setCheckable(true);
    browserGroup_->addAction(Action(id));
  }
  Action(ActionId::BroNormal)->setChecked(true);
  for (ActionId id : {ActionId::edBold, ActionId::edItalic, ActionId::edUnderline,
                      ActionId::edStrike, ActionId::edColor})
    Action(id)->setEnabled(false);

  // "Use Charset": one radio entry per character set, all standing for SetCharset.
  charsetGroup_ = new QActionGroup(this);
  const QAction* setCharset = Action(ActionId::SetCharset);
  for (const CharsetEntry& entry : CharsetMenu()) {
    const QString caption =
        entry.number == 0 ? setCharset->text() : QString::fromLatin1(entry.caption);
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(entry.name));
    action->setToolTip(setCharset->toolTip());
    action->setCheckable(true);
    action->setData(entry.number);
    charsetGroup_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, number = entry.number] { RunGuarded([&] { SetCharsetExecute(number); }); });
    charsetActions_.push_back(action);
  }
}

void TCorvane::BuildMenus() {
  std::function<QMenu*(const MenuItem&, QWidget*)> build = [&](const MenuItem& item,
                                                               QWidget* parent) {
    auto* menu = new QMenu(QString::fromUtf8(item.caption), parent);
    menu->setObjectName(QString::fromLatin1(item.name));
    menu->setToolTipsVisible(true);
    menus_.push_back(menu);
    for (const MenuItem& child : item.items) {
      if (child.separator) {
        QAction* sep = menu->addSeparator();
        sep->setObjectName(QString::fromLatin1(child.name));
        if (std::string_view(child.name) == "N2") separatorN2_ = sep;
      } else if (!child.items.empty()) {
        QMenu* sub = build(child, menu);
        menu->addMenu(sub);
      } else if (child.action && *child.action == ActionId::SetCharset) {
        for (QAction* a : charsetActions_)
          if (a->objectName() == QLatin1String(child.name)) menu->addAction(a);
      } else if (child.action) {
        menu->addAction(Action(*child.action));
      } else {
        // "About": the About box comes with the custom About data.
        QAction* about = menu->addAction(QString::fromUtf8(child.caption));
        about->setObjectName(QString::fromLatin1(child.name));
        connect(about, &QAction::triggered, this, [this] {
          about_->show();
          about_->raise();
          about_->activateWindow();
        });
      }
    }
    return menu;
  };
  QList<QMenu*> top;
  for (const MenuItem& item : MainMenu()) top.append(build(item, this));
  // Submenu captions that localization replaces.
  if (QMenu* m = Menu("StartPrevewas1")) m->setTitle(ToQt(Msg(MsgStartPreviewAs)));
  if (QMenu* m = Menu("MenTools")) m->setToolTip(ToQt(Msg(MsgUseCharset)));
  // The documents opened last, before Close.
  if (QMenu* file = Menu("MenFile")) {
    recentMenu_ = new QMenu(ToQt(Msg(MsgRecentDocuments)), file);
    recentMenu_->setObjectName(QStringLiteral("RecentDocuments1"));
    recentMenu_->setToolTipsVisible(true);
    QAction* n1 = nullptr;
    for (QAction* a : file->actions())
      if (a->objectName() == QLatin1String("N1")) n1 = a;
    file->insertMenu(n1, recentMenu_);
    connect(recentMenu_, &QMenu::aboutToShow, this, &TCorvane::RebuildRecentMenu);
    RebuildRecentMenu();
  }
  // The spelling language, at the end of the Edit menu.
  if (QMenu* edit = Menu("menEdit")) {
    edit->addSeparator()->setObjectName(QStringLiteral("SpellingSeparator"));
    spellingMenu_ = new QMenu(ToQt(Msg(MsgSpellingLanguage)), edit);
    spellingMenu_->setObjectName(QStringLiteral("SpellingLanguage1"));
    edit->addMenu(spellingMenu_);
    connect(spellingMenu_, &QMenu::aboutToShow, this, &TCorvane::RebuildSpellingMenu);
  }
  menuBar_ = new TMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("MenuBar1"));
  menuBar_->SetMenu(top);
  setMenuBar(menuBar_);
  // F10 takes the keyboard to the menu bar.
  auto* f10 = new QAction(this);
  f10->setShortcut(QKeySequence(Qt::Key_F10));
  f10->setShortcutContext(Qt::WindowShortcut);
  connect(f10, &QAction::triggered, menuBar_, &TMenuBar::FocusFromKeyboard);
  addAction(f10);
}

void TCorvane::BuildToolBars() {
  // A tool bar from its buttons in order; nullopt stands for a separator.
  using Buttons = std::initializer_list<std::optional<ActionId>>;
  auto toolBar = [this](const char* name, Buttons buttons, std::vector<QAction*>* separators) {
    auto* bar = new QToolBar(QString::fromLatin1(name), this);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setMovable(false);
    bar->setIconSize(QSize(16, 16));
    for (const auto& button : buttons) {
      if (button)
        bar->addAction(Action(*button));
      else
        separators->push_back(bar->addSeparator());
    }
    addToolBar(Qt::TopToolBarArea, bar);
    return bar;
  };
  using A = ActionId;
  std::vector<QAction*> separators;
  toolBar2_ = toolBar("ToolBar2",
                      {A::OpenFile, A::SaveFile, std::nullopt, A::PrevNew, A::PrevFront,
                       A::ClosePrev, std::nullopt, A::UpdateSite, std::nullopt, A::ViewSite},
                      &separators);
  // The separator after "Close Preview Window" comes and goes with it.
  toolButton15_ = separators[1];
  toolButton15_->setObjectName(QStringLiteral("ToolButton15"));
  toolBar1_ = toolBar("ToolBar1",
                      {A::edBold, A::edItalic, A::edUnderline, A::edStrike, std::nullopt,
                       A::edColor, std::nullopt, A::MoveMessageDown, A::MoveMessageUp},
                      &separators);
}

void TCorvane::BuildPages() {
  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("PageControl1"));
  pages_->setDocumentMode(false);
  pages_->tabBar()->setExpanding(false);

  pageEdit_ = new QWidget;
  pageEdit_->setObjectName(QStringLiteral("PageEdit"));
  auto* v = new QVBoxLayout(pageEdit_);
  v->setContentsMargins(4, 4, 4, 0);
  auto* strip = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add news article"));
  add->setObjectName(QStringLiteral("Button1"));
  connect(add, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddArticle(); }); });
  strip->addWidget(add);
  strip->addSpacing(12);
  strip->addWidget(NamedLabel(QStringLiteral("Total news articles:"), "TotalLabel"));
  numRep_ = new QLabel(QStringLiteral("0"));
  numRep_->setObjectName(QStringLiteral("NumRep"));
  QPalette navy = numRep_->palette();
  navy.setColor(QPalette::WindowText, NavyText(navy));
  numRep_->setPalette(navy);
  strip->addWidget(numRep_);
  strip->addStretch(1);
  strip->addWidget(NamedLabel(QStringLiteral("Display"), "DisplayLabel"));
  spinEdit1_ = new QSpinBox;
  spinEdit1_->setObjectName(QStringLiteral("SpinEdit1"));
  spinEdit1_->setMaximumWidth(spinEdit1_->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                              40);
  strip->addWidget(spinEdit1_);
  strip->addWidget(NamedLabel(QStringLiteral("News articles"), "NewsArticlesLabel"));
  v->addLayout(strip);
  pageEdit_->findChild<QLabel*>(QStringLiteral("DisplayLabel"))->setBuddy(spinEdit1_);
  articles_ = new ArticleList(doc_, *ui_, pageEdit_);
  findBar_ = new FindBar(doc_, *articles_, pageEdit_);
  v->addWidget(findBar_);
  v->addWidget(articles_, 1);

  fields_ = new FieldPages(doc_, this);
  fields_->Binder().Bind(Field::SpinEdit1, spinEdit1_);
  connect(&fields_->Binder(), &FieldBinder::fieldLeft, this, [this](Field f) {
    if (closing_) return;
    if (f == Field::CssName) RunGuarded([this] { doc_.CssNameExit(); });
    if (f == Field::JpegCompression)
      RunGuarded([this] {
        std::lock_guard lock(doc_.PreviewLock());
        doc_.JpegCompressionExit();
      });
  });

  pages_->addTab(pageEdit_, ActionIcon(15), QStringLiteral("News Editor"));
  pages_->addTab(fields_->TemplatePage(), ActionIcon(6), QStringLiteral("Template"));
  pages_->widget(1)->setObjectName(QStringLiteral("Template"));
  pages_->addTab(fields_->SettingsPage(), ActionIcon(4), QStringLiteral("Settings"));
  pages_->widget(2)->setObjectName(QStringLiteral("Settings"));
  // A tab never switches while something is dragged over it.
  pages_->tabBar()->setChangeCurrentOnDrag(false);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (pages_->widget(index) == pageEdit_) PageEditShow();
  });
  setCentralWidget(pages_);
}

// Runs when the panel is built and again after localization, whose captions may need more room.
// The fixed size left by the earlier call is lifted before a new one is set.
void TCorvane::FitFileSelection() {
  // Designed at 161 by 121; it grows with the desktop's font and its texts so they fit.
  fileSelection_->setMinimumSize(0, 0);
  fileSelection_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Width and height are compared separately: a hint of 150 by 140 gives a panel of 161 by 140.
  fileSelection_->setFixedSize(fileSelection_->sizeHint().expandedTo(QSize(161, 121)));
}

void TCorvane::BuildFileSelection() {
  fileSelection_ = new QFrame(this);
  fileSelection_->setObjectName(QStringLiteral("FileSelection"));
  fileSelection_->setFrameShape(QFrame::Panel);
  fileSelection_->setFrameShadow(QFrame::Raised);
  fileSelection_->setAutoFillBackground(true);
  auto* v = new QVBoxLayout(fileSelection_);
  v->setContentsMargins(6, 6, 6, 6);
  v->addWidget(NamedLabel(QStringLiteral("Select page to edit:"), "SelectLabel"));
  selectPage_ = new QListWidget;
  selectPage_->setObjectName(QStringLiteral("SelectPage"));
  fileSelection_->findChild<QLabel*>(QStringLiteral("SelectLabel"))->setBuddy(selectPage_);
  v->addWidget(selectPage_, 1);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("SelCancel"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("SelOk"));
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  v->addLayout(buttons);
  FitFileSelection();
  fileSelection_->hide();
  connect(ok, &QPushButton::clicked, this, [this] { RunGuarded([this] { SelOkClick(); }); });
  connect(selectPage_, &QListWidget::itemDoubleClicked, this,
          [this] { RunGuarded([this] { SelOkClick(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { SelCancelClick(); });
  for (const std::string& entry : ListWsuFiles(ProgramDir()))
    selectPage_->addItem(QString::fromStdString(entry));
}

void TCorvane::WireDocument() {
  doc_.onFieldChanged = [this](Field f) {
    if (recovery_) recovery_->FieldChanged();
    fields_->FieldChanged(f);
    if (f == Field::BitCheckBox) articles_->RefreshPictureParts();
    if (f == Field::HideStatus) statusWindow_->RefreshFromDocument();
    if (f == Field::BrowserStartState) ScheduleUpdate();
    if (IsAboutField(f)) about_->ShowDocument(doc_);
    if (f == Field::SpellLanguage) ApplySpellingLanguage();
  };
  doc_.onArticlesChanged = [this] {
    articles_->Rebuild();
    ShowArticleCount();
  };
  doc_.onArticlesEnabled = [this] { articles_->RefreshEnabled(); };
}

// ---- Start-up ----------------------------------------------------------------------------

void TCorvane::CompleteStartup(const std::string& givenFile) {
  StartupHooks hooks = CharsetHooks();
  hooks.safeBrowseExecute = [this] { preview_.SafeBrowseExecute(); };
  hooks.localize = [this] { Localize(); };
  StartupResult result;
  RunGuarded([&] { result = corvane::CompleteStartup(files_, *ui_, hooks, givenFile); });
  // After the move to the document's own port, which waits for the event loop too.
  QTimer::singleShot(0, this, [this] { server_.ReleaseFallbackNotice(); });
  if (result.showSelectionPanel) {
    selectPage_->setCurrentRow(0);
    fileSelection_->show();
    fileSelection_->raise();
    selectPage_->setFocus();
    FormResize();
  }
  ShowDocument();
}

// ---- Commands ----------------------------------------------------------------------------

// "Browse Disk and Load Image": the chosen picture becomes the About box's logo as it is.
// A picture that cannot be loaded leaves the previous logo.
void TCorvane::LoadLogo() {
  const std::optional<std::string> path = ui_->ChooseFile(FileDialog::OpenLogo);
  if (!path) return;
  // The file is read before the lock is taken, so a slow disk does not hold up the preview, and an
  // error leaves before the document is touched.
  Logo logo = LoadLogoFile(*path);
  {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.SetLogo(std::move(logo));
  }
  about_->ShowDocument(doc_);
}

// The boundary for errors: commands run from Qt's event handling, through which an exception must
// not pass. A throw skips the rest of the command, but execution goes on after the RunGuarded
// call, so callers cannot take its return as success.
void TCorvane::RunGuarded(const std::function<void()>& command) {
  try {
    command();
  } catch (const CorvaneError& e) {
    ui_->ReportError(e.Message(), e.Detail());
  } catch (const std::exception& e) {
    ui_->ReportError(e.what(), {});
  }
  // Reached after a failure as well, since a command that broke off may still have changed what is
  // allowed.
  ScheduleUpdate();
}

void TCorvane::Execute(ActionId id) {
  if (status_.Busy()) {
    // Another command waits until the FTP job has ended.
    ui_->Beep();
    return;
  }
  RunGuarded([&] {
    switch (id) {
      case ActionId::OpenFile: OpenFileExecute(); break;
      case ActionId::SaveFile: files_.SaveFileExecute(); break;
      case ActionId::CloseTheApp: close(); break;
      case ActionId::UpdateSite: WhileJobRuns([this] { update_.UpdateSiteExecute(); }); break;
      case ActionId::SaveAs: files_.SaveAsExecute(); break;
      case ActionId::ViewSite: preview_.ViewSiteExecute(); break;
      case ActionId::EditHTM: EditHTMExecute(); break;
      case ActionId::PrevFront: preview_.PrevFrontExecute(); break;
      case ActionId::PrevHome: preview_.PrevHomeExecute(); break;
      case ActionId::PrevNew: preview_.PrevNewExecute(); break;  // locks what it changes
      case ActionId::edBold:
      case ActionId::edItalic:
      case ActionId::edUnderline:
      case ActionId::edStrike: FormatExecute(id); break;
      case ActionId::edColor: ColorExecute(); break;
      case ActionId::ClosePrev: preview_.ClosePrevExecute(); break;
      case ActionId::BroMaximized:
      case ActionId::BroMinimized:
      case ActionId::BroNormal: preview_.BroMaximizedExecute(ActionOf(id).tag); break;
      case ActionId::MakeNew:
        if (files_.MakeNewExecute()) {
          UnlockSettings();
          menuBar_->setFocus();
        }
        break;
      case ActionId::SafeBrowse: preview_.SafeBrowseExecute(); break;
      case ActionId::PwdSet: PwdSetExecute(); break;
      case ActionId::SetCharset: break;  // each entry carries its own number
      case ActionId::RetBack:
        WhileJobRuns([this] { update_.RetBackExecute(Sender::RetBack); });
        break;
      case ActionId::MoveMessageUp: MoveExecute(true); break;
      case ActionId::MoveMessageDown: MoveExecute(false); break;
      case ActionId::ShowPlan: ShowPlanExecute(); break;
      case ActionId::Find:
      case ActionId::FindNext:
      case ActionId::FindPrevious:
        // The find bar stands above the articles of the News Editor.
        pages_->setCurrentWidget(pageEdit_);
        if (id == ActionId::Find)
          findBar_->Open();
        else
          findBar_->FindNext(id == ActionId::FindPrevious);
        break;
      case ActionId::EditUndo: UndoExecute(false); break;
      case ActionId::EditRedo: UndoExecute(true); break;
      case ActionId::PreviewDrafts: {
        // Only the preview changes: the document is not modified by it.
        std::lock_guard lock(doc_.PreviewLock());
        doc_.PreviewDrafts = !doc_.PreviewDrafts;
        doc_.Changes().Raise();
        break;
      }
      case ActionId::Count_: break;
    }
  });
  ShowDocument();
}

// The window's pages wait while an FTP job runs; its status window stays live.
void TCorvane::WhileJobRuns(const std::function<void()>& job) {
  // The control that had the keyboard gets it back when the pages are enabled again (greyed,
  // they lose it), so the person goes on where they were once the Status window is closed.
  QWidget* focus = focusWidget();
  struct Enable {
    QWidget* pages;
    QPointer<QWidget> focus;
    ~Enable() {
      pages->setEnabled(true);
      if (focus && focus->isVisible() && focus->isEnabled()) focus->setFocus(Qt::OtherFocusReason);
    }
  } enable{centralWidget(), focus && centralWidget()->isAncestorOf(focus) ? focus : nullptr};
  centralWidget()->setEnabled(false);
  job();
}

// The plan of the next update in a dialog: Update runs it (with every file sent again when
// the person ticked that), Cancel sends nothing.
void TCorvane::ShowPlanExecute() {
  bool planned = false;
  update_.sendAll = false;
  WhileJobRuns([&] { planned = update_.PlanSiteUpdate(); });
  if (!planned) return;
  PlanDialog dialog(status_.Plan(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  update_.sendAll = dialog.SendAll();
  WhileJobRuns([this] { update_.UpdateSiteExecute(); });
  update_.sendAll = false;
}

void TCorvane::OpenFileExecute() {
  files_.OpenFileExecute(Sender::OpenCommand);
  ShowDocument();
}

void TCorvane::SelOkClick() {
  QListWidgetItem* item = selectPage_->currentItem();
  menuBar_->setFocus();
  // An error while opening leaves this method before the panel is hidden, so the person can pick
  // another file.
  if (item) files_.OpenFileExecute(Sender::SelOk, item->text().toStdString());
  fileSelection_->hide();
  ShowDocument();
}

void TCorvane::SelCancelClick() {
  menuBar_->setFocus();
  fileSelection_->hide();
}

void TCorvane::AddArticle() {
  {
    std::lock_guard lock(doc_.PreviewLock());
    doc_.AddArticle();
  }
  // The new article is the last one: with four articles after the addition, index 3 gets the
  // focus. The lock has been released by then, as it is needed for the change alone.
  articles_->FocusArticle(doc_.ArticleCount() - 1);
}

// Up means towards a higher index: the article at 2 goes to 3 when moved up and to 1 when moved
// down. The focus follows it only when the document reports a move.
void TCorvane::MoveExecute(bool up) {
  const int i = articles_->CurrentArticleIndex();
  bool moved = false;
  {
    std::lock_guard lock(doc_.PreviewLock());
    moved = up ? doc_.MoveUp(i) : doc_.MoveDown(i);
  }
  // The moved article keeps the focus.
  if (moved) articles_->FocusArticle(up ? i + 1 : i - 1);
}

void TCorvane::UndoExecute(bool redo) {
  if (QWidget* field = FieldWithOwnHistory(redo)) {
    // The field tells its article itself, as when the key is typed in it.
    if (auto* line = qobject_cast<QLineEdit*>(field))
      redo ? line->redo() : line->undo();
    else if (auto* text = qobject_cast<QTextEdit*>(field))
      redo ? text->redo() : text->undo();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
      redo ? plain->redo() : plain->undo();
    return;
  }
  bool done = false;
  std::vector<const NewsArticle*> before;
  {
    std::lock_guard lock(doc_.PreviewLock());
    for (const auto& a : doc_.Articles()) before.push_back(a.get());
    done = redo ? doc_.Redo() : doc_.Undo();
  }
  if (!done) return;
  // A date or a picture put back shows in its panel; the list was told of added, deleted
  // and moved articles already.
  articles_->Rebuild();
  ShowArticleCount();
  // An article that comes back is shown, with the keyboard in it.
  for (int i = 0; i < doc_.ArticleCount(); ++i)
    if (std::find(before.begin(), before.end(), &doc_.Article(i)) == before.end()) {
      articles_->FocusArticle(i);
      break;
    }
}

void TCorvane::UpdateUndoActions() {
  struct Entry {
    ActionId id;
    bool redo;
    QString& caption;
    QString& shown;
  };
  for (const Entry& e : {Entry{ActionId::EditUndo, false, undoCaption_, undoShown_},
                         Entry{ActionId::EditRedo, true, redoCaption_, redoShown_}}) {
    QAction* action = Action(e.id);
    if (action->text() != e.shown) e.caption = action->text();  // the table's or the localization's
    const bool field = FieldWithOwnHistory(e.redo) != nullptr;
    const Bytes& step = e.redo ? doc_.UndoSteps().RedoName() : doc_.UndoSteps().UndoName();
    const bool document = e.redo ? doc_.UndoSteps().CanRedo() : doc_.UndoSteps().CanUndo();
    e.shown = field || !document ? e.caption
                                 : ToQt(Msg(e.redo ? MsgRedoNamed : MsgUndoNamed))
                                       .replace(QLatin1String("%1"), ToQt(step));
    action->setText(e.shown);
    action->setEnabled(field || document);
  }
}

void TCorvane::FormatExecute(ActionId id) {
  QTextEdit* body = FocusedBody(articles_);
  if (!body) return;
  // A checkable action switches its state before it signals, so this is already the state the
  // person wants.
  const bool on = Action(id)->isChecked();
  // The format holds just the one property set below. Merging it therefore leaves colour, size and
  // the other styles of the text as they are.
  QTextCharFormat format;
  switch (id) {
    case ActionId::edBold: format.setFontWeight(on ? QFont::Bold : QFont::Normal); break;
    case ActionId::edItalic: format.setFontItalic(on); break;
    case ActionId::edUnderline: format.setFontUnderline(on); break;
    case ActionId::edStrike: format.setFontStrikeOut(on); break;
    default: return;
  }
  body->mergeCurrentCharFormat(format);
}

void TCorvane::ColorExecute() {
  QTextEdit* body = FocusedBody(articles_);
  if (!body) return;
  const QColor current = body->currentCharFormat().foreground().color();
  // The mask removes the alpha byte: 0xFFFF8000 becomes 0x00FF8000. Text without a colour of its
  // own gives black, and fromRgb below makes the chosen colour opaque again.
  const auto chosen = ui_->ChooseColour(static_cast<std::uint32_t>(current.rgb() & 0xFFFFFF));
  if (!chosen) return;
  QTextCharFormat format;
  format.setForeground(QColor::fromRgb(*chosen));
  body->mergeCurrentCharFormat(format);
  // The colour dialog took the focus; giving it back lets the person go on typing in the same
  // body.
  body->setFocus();
}

// Without a settings password there is nothing to ask, so the settings open at once; otherwise
// they stay locked unless the dialog is accepted.
void TCorvane::EditHTMExecute() {
  if (doc_.Text(Field::EditPass).empty()) {
    UnlockSettings();
    return;
  }
  if (AskPassword(true)) {
    UnlockSettings();
    menuBar_->setFocus();
  }
}

// The password question: no OK button; the dialog closes the moment the field holds the
// password, or on Cancel.
bool TCorvane::AskPassword(bool forSettings) {
  const Field field = forSettings ? Field::EditPass : Field::EditorPassword;
  TEnterPass dialog(StoredPasswordOf(doc_, field), forSettings, this);
  ApplyRecorded(&dialog, enterPassTexts_, locCodec_);
  // Nothing of a locked document shows while its password is asked.
  if (!forSettings) pages_->hide();
  const bool given = dialog.exec() == QDialog::Accepted;
  pages_->show();
  if (!forSettings && !given && selectPage_->count() > 1) {
    fileSelection_->show();
    fileSelection_->raise();
  }
  return given;
}

TPassChangeDialog* TCorvane::PassChangeDialog() const {
  return passChange_.data();
}

void TCorvane::PwdSetExecute() {
  if (passChange_) return;  // one change dialog at a time
  passChange_ = new TPassChangeDialog(doc_, this);
  passChange_->show();
}

// ---- The charset -------------------------------------------------------------------------

QAction* TCorvane::CharsetAction(int number) const {
  // Null when no entry has the number, which callers must test.
  for (QAction* a : charsetActions_)
    if (a->data().toInt() == number) return a;
  return nullptr;
}

// Applying a "Use Charset" entry checks it too (its radio group unchecks the others).
std::vector<LocWindow> TCorvane::LocalizationWindows(QWidget* enterPass, const LocTextCodec& codec,
                                                     std::vector<AppliedEntry>* enterPassApplied) {
  std::vector<LocWindow> windows;
  windows.push_back({"Corvane", ControlTree(this, codec)});
  windows.push_back({"About", ControlTree(about_, codec)});
  windows.push_back({"EnterPass", ControlTree(enterPass, codec, enterPassApplied)});
  windows.push_back({"Status", ControlTree(statusWindow_, codec)});
  return windows;
}

LocalizeResult TCorvane::Localize(const std::string& path) {
  // The texts are in the code page the person chose for the program.
  const auto stored = ParseWholeNumber(LoadPreference(*ui_, "DefaultCharset"));
  const auto& numbers = CharsetNumbers();
  locCodec_ = {};
  if (stored && std::find(numbers.begin(), numbers.end(), *stored) != numbers.end())
    locCodec_.charset = *stored;

  TEnterPass enterPass(Bytes(), true, this);
  std::vector<AppliedEntry> applied;
  LocalizeTargets targets;
  targets.windows = LocalizationWindows(&enterPass, locCodec_, &applied);
  targets.actionCount = kActionCount;
  targets.applyAction = [this](int index, const Bytes& caption, const Bytes& hint) {
    QAction* action = actions_[index];
    action->setText(locCodec_.ToQt(caption));
    action->setToolTip(locCodec_.ToQt(hint));
    action->setStatusTip(locCodec_.ToQt(hint));
    if (index != static_cast<int>(ActionId::SetCharset)) return;
    // Of the charset entries only the first shows the action's caption.
    charsetActions_.front()->setText(locCodec_.ToQt(caption));
    for (QAction* entry : charsetActions_) entry->setToolTip(locCodec_.ToQt(hint));
  };
  targets.finish = [this] {
    if (QMenu* m = Menu("StartPrevewas1")) m->setTitle(locCodec_.ToQt(Msg(MsgStartPreviewAs)));
    if (QMenu* m = Menu("MenTools")) m->setToolTip(locCodec_.ToQt(Msg(MsgUseCharset)));
    if (recentMenu_) recentMenu_->setTitle(locCodec_.ToQt(Msg(MsgRecentDocuments)));
    if (spellingMenu_) spellingMenu_->setTitle(locCodec_.ToQt(Msg(MsgSpellingLanguage)));
    fields_->ShowMessageTexts();
    findBar_->ShowTexts();
    ShowTitle();
    // The entry that opens the About box bears the box's caption.
    if (auto* about = findChild<QAction*>(QStringLiteral("MenAbout")))
      about->setText(about_->windowTitle());
    FitFileSelection();
    FormResize();
    about_->ShowProjectAddresses();
    // Names for screen readers follow the captions just given.
    for (QWidget* window : {static_cast<QWidget*>(this), static_cast<QWidget*>(about_),
                            static_cast<QWidget*>(statusWindow_)})
      NameAccessibly(window);
  };
  // Localizing is not an edit of a document: the fields it sets leave the empty document
  // unmodified, so no question about saving follows.
  const bool modified = doc_.DocumentModified;
  const LocalizeResult result = corvane::Localize(path, targets, *ui_);
  doc_.DocumentModified = modified;
  // Qt's own buttons and dialogs speak the file's language too.
  if (result.fileFound) LoadQtTranslations(result.language);
  textsLanguage_ = result.fileFound ? result.language : std::string();
  ApplySpellingLanguage();
  enterPassTexts_ = std::move(applied);
  return result;
}

std::vector<LocalizationSource::Control> TCorvane::LocalizationControls() {
  TEnterPass enterPass(Bytes(), true, this);
  // Texts are read as UTF-8 here whatever charset is in use, because that is what a localization
  // source holds. Nothing is applied, so no record is passed.
  const LocTextCodec utf8{0, true};
  std::vector<LocalizationSource::Control> controls;
  for (const SourceControl& c : WalkControls(LocalizationWindows(&enterPass, utf8, nullptr)))
    controls.push_back({c.window, c.entry.name, c.entry.caption, c.entry.hint, c.entry.text});
  return controls;
}

StartupHooks TCorvane::CharsetHooks() {
  StartupHooks hooks;
  // Checking the entry by program does not send its triggered signal, so this does not lead back
  // into SetCharsetExecute.
  hooks.applyCharset = [this](int number) {
    SetCharsetTo(number);
    if (QAction* a = CharsetAction(number)) a->setChecked(true);
  };
  return hooks;
}

void TCorvane::SetCharsetExecute(int number) {
  ChooseCharset(number, CharsetHooks());
}

// The charset is set first because the texts shown at the end are converted through it. charset_
// keeps the number so that PageEditShow can apply it again.
void TCorvane::SetCharsetTo(int number) {
  charset_ = number;
  SetCurrentCharset(number);
  {
    // The news feed converts the document's texts from this code page.
    std::lock_guard lock(doc_.PreviewLock());
    doc_.CodePage = number;
  }
  // The window's font, the two groups, the article panels, then the template and settings
  // fields take the character set; every text is shown again through its code page.
  const QFont base = QApplication::font();
  // Derived from the application's font and not from the window's current one, so repeated changes
  // of charset do not build on each other.
  setFont(FontForCharset(base, number));
  articles_->ApplyCharset(number);
  std::vector<QWidget*> controls = fields_->TemplateControls();
  for (QWidget* w : fields_->SettingsControls()) controls.push_back(w);
  for (QWidget* w : controls) w->setFont(FontForCharset(w->font(), number));
  // Showing the texts again comes after the fields have their new fonts.
  fields_->Binder().ShowAll();
  about_->setFont(FontForCharset(about_->font(), number));
  about_->ShowDocument(doc_);
}

// ---- The settings lock -------------------------------------------------------------------

void TCorvane::LockSettings() {
  doc_.SettingsLocked = true;
  ShowDocument();
}

void TCorvane::UnlockSettings() {
  doc_.SettingsLocked = false;
  ShowDocument();
}

bool TCorvane::SettingsLocked() const {
  return doc_.SettingsLocked;
}

// Shows the state the document's commands leave: the lock, the pages, the counts.
void TCorvane::ShowDocument() {
  const bool locked = doc_.SettingsLocked;
  // While locked the Template and Settings pages are not pages of the page control at all:
  // no key, tab, mnemonic, accessibility call or drag can switch to a page that is not there.
  // They stay the page control's children (localization reaches them), hidden.
  QWidget* locked_pages[] = {fields_->TemplatePage(), fields_->SettingsPage()};
  if (locked) {
    pages_->setCurrentWidget(pageEdit_);
    for (int n = 0; n < 2; ++n) {
      QWidget* page = locked_pages[n];
      const int i = pages_->indexOf(page);
      if (i < 0) continue;
      page->setProperty(kParkedPageCaption, pages_->tabText(i));
      page->setProperty(kParkedPageIndex, n + 1);
      pages_->removeTab(i);
      page->hide();
    }
  } else {
    const int icons[] = {6, 4};
    for (int n = 0; n < 2; ++n) {
      QWidget* page = locked_pages[n];
      if (pages_->indexOf(page) >= 0) continue;
      const int i = pages_->insertTab(n + 1, page, ActionIcon(icons[n]),
                                      page->property(kParkedPageCaption).toString());
      pages_->setTabToolTip(i, page->toolTip());
    }
  }
  pages_->tabBar()->setVisible(!locked);
  // Hidden tab headers take no focus: Tab would move into them and stay there, out of sight.
  pages_->tabBar()->setFocusPolicy(locked ? Qt::NoFocus : Qt::TabFocus);
  if (locked && pages_->tabBar()->hasFocus()) pages_->currentWidget()->setFocus();
  // "Edit Template / Settings" and its separator follow the lock through the update rules.
  UpdateActions();
}

void TCorvane::ShowArticleCount() {
  numRep_->setText(QString::number(doc_.ArticleCount()));
}

// ---- Title, recent documents, the window's place ------------------------------------------

void TCorvane::ShowTitle() {
  const std::string& path = doc_.DocumentPath;
  QString name;
  if (path.empty()) {
    name = ToQt(Msg(MsgUntitled));
    if (name.isEmpty()) name = QStringLiteral("Untitled");
  } else {
    name = QString::fromStdString(std::filesystem::path(path).filename().string());
    if (name.endsWith(QLatin1String(".wsu"), Qt::CaseInsensitive)) name.chop(4);
  }
  const QString title = name + QStringLiteral("[*] \u2014 Corvane");
  if (windowTitle() != title) setWindowTitle(title);
  setWindowModified(doc_.DocumentModified);
  // A document with a new path (opened, saved under a new name) heads the recent list.
  // (A document whose editor password is still asked waits until it shows.)
  if (path.empty()) {
    shownPath_.clear();
  } else if (path != shownPath_ && !doc_.EditorLocked) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    SaveRecentDocuments(WithRecentDocument(LoadRecentDocuments(), ec ? path : absolute));
    RebuildRecentMenu();
    shownPath_ = path;
  }
}

void TCorvane::RebuildRecentMenu() {
  if (!recentMenu_) return;
  recentMenu_->clear();
  const std::vector<std::string> paths = LoadRecentDocuments();
  int n = 0;
  for (const std::string& path : paths) {
    ++n;
    const std::filesystem::path p(path);
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(p, ec);
    // "&1 news.wsu  (/home/…/site)": the number is the entry's mnemonic.
    QString label = QStringLiteral("&%1 %2  (%3)")
                        .arg(n % 10)
                        .arg(QString::fromStdString(p.filename().string())
                                 .replace(QLatin1Char('&'), QLatin1String("&&")),
                             QString::fromStdString(p.parent_path().string())
                                 .replace(QLatin1Char('&'), QLatin1String("&&")));
    QAction* entry = recentMenu_->addAction(label);
    entry->setToolTip(QString::fromStdString(path));
    // A document no longer there is shown greyed.
    entry->setEnabled(present);
    connect(entry, &QAction::triggered, this, [this, path] {
      if (status_.Busy()) {
        ui_->Beep();
        return;
      }
      RunGuarded([&] { files_.OpenPath(Sender::OpenCommand, path); });
      ShowDocument();
    });
  }
  recentMenu_->setEnabled(!paths.empty());
}

// ---- Spelling language --------------------------------------------------------------------

std::string TCorvane::SpellingLanguageInUse() {
  const std::string chosen = doc_.Text(Field::SpellLanguage);
  if (chosen == "none") return {};
  const std::vector<Dictionary>& installed = Spelling::Instance().Installed();
  // The plain "C" locale of a bare system is the language of the program's own texts.
  std::string locale = QLocale::system().name().toStdString();
  if (locale == "C" || locale == "POSIX") locale = "en_US";
  for (const std::string& wanted : {chosen, textsLanguage_, locale}) {
    if (wanted.empty()) continue;
    const std::string match = MatchDictionary(installed, wanted);
    if (!match.empty()) return match;
    if (!chosen.empty() && wanted == chosen) break;  // a dictionary chosen but gone: none
  }
  return {};
}

void TCorvane::ApplySpellingLanguage() {
  Spelling::Instance().SetLanguage(SpellingLanguageInUse());
}

void TCorvane::RebuildSpellingMenu() {
  if (!spellingMenu_) return;
  spellingMenu_->clear();
  for (QActionGroup* old : spellingMenu_->findChildren<QActionGroup*>()) delete old;
  auto* group = new QActionGroup(spellingMenu_);
  const std::string inUse = SpellingLanguageInUse();
  const auto entry = [&](const QString& caption, const std::string& value, bool checked) {
    QAction* action = spellingMenu_->addAction(caption);
    action->setCheckable(true);
    action->setChecked(checked);
    action->setData(QString::fromStdString(value));
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, value] {
      RunGuarded([&] {
        std::lock_guard lock(doc_.PreviewLock());
        doc_.SetText(Field::SpellLanguage, value);
      });
      ApplySpellingLanguage();
      ScheduleUpdate();
    });
  };
  std::vector<std::pair<QString, std::string>> languages;
  for (const Dictionary& d : Spelling::Instance().Installed())
    languages.emplace_back(Spelling::LanguageName(d.language), d.language);
  std::sort(languages.begin(), languages.end());
  for (const auto& [name, code] : languages) entry(name, code, code == inUse);
  spellingMenu_->addSeparator();
  entry(ToQt(Msg(MsgSpellingNone)), "none", inUse.empty());
  // A document whose record is not ours keeps its default language.
  for (QAction* a : spellingMenu_->actions())
    a->setEnabled(doc_.FieldEnabled(Field::SpellLanguage));
}

void TCorvane::ShowAsRemembered() {
  const std::optional<WindowPlace> place = LoadWindowPlace();
  if (!place) {
    showMaximized();
    return;
  }
  const QRect rect(place->x, place->y, place->width, place->height);
  // A place on a screen that is no longer there is not taken: the window opens maximized.
  bool onScreen = false;
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().intersects(rect)) onScreen = true;
  if (!onScreen) {
    showMaximized();
    return;
  }
  setGeometry(rect);
  if (place->maximized)
    showMaximized();
  else
    show();
}

// ---- Update rules and shortcuts ----------------------------------------------------------

void TCorvane::ScheduleUpdate() {
  if (updatePending_) return;
  updatePending_ = true;
  QTimer::singleShot(0, this, [this] {
    updatePending_ = false;
    UpdateActions();
  });
}

void TCorvane::UpdateActions() {
  ShowTitle();
  const bool busy = status_.Busy();
  Action(ActionId::SaveFile)->setEnabled(!busy && files_.SaveFileUpdate());
  Action(ActionId::ViewSite)->setEnabled(preview_.ViewSiteUpdate());
  Action(ActionId::PrevFront)->setEnabled(preview_.PrevFrontUpdate());
  Action(ActionId::PrevNew)->setEnabled(preview_.PrevNewUpdate());
  Action(ActionId::PrevHome)->setEnabled(preview_.PrevHomeUpdate());
  Action(ActionId::ClosePrev)->setEnabled(preview_.ClosePrevUpdate());
  Action(ActionId::ClosePrev)->setVisible(preview_.ClosePrevVisible());
  if (toolButton15_) toolButton15_->setVisible(preview_.ClosePrevVisible());
  Action(ActionId::SafeBrowse)->setChecked(preview_.SafeBrowseChecked());
  Action(ActionId::PreviewDrafts)->setChecked(doc_.PreviewDrafts);
  Action(ActionId::BroMaximized)->setChecked(preview_.BroMaximizedChecked());
  Action(ActionId::BroMinimized)->setChecked(preview_.BroMinimizedChecked());
  Action(ActionId::BroNormal)->setChecked(preview_.BroNormalChecked());
  Action(ActionId::EditHTM)->setVisible(doc_.SettingsLocked);
  if (separatorN2_) separatorN2_->setVisible(doc_.SettingsLocked);
  Action(ActionId::PwdSet)->setEnabled(true);
  Action(ActionId::RetBack)->setVisible(update_.RetBackUpdate());

  // The formatting commands: refreshed when the focus enters a body, not while it stays.
  QTextEdit* body = FocusedBody(articles_);
  switch (formatActions_.Update(body != nullptr)) {
    case FormatActions::Step::EnableAndRefresh: {
      for (ActionId id : {ActionId::edBold, ActionId::edItalic, ActionId::edUnderline,
                          ActionId::edStrike, ActionId::edColor})
        Action(id)->setEnabled(true);
      const QTextCharFormat f = body->currentCharFormat();
      Action(ActionId::edBold)->setChecked(f.fontWeight() >= QFont::Bold);
      Action(ActionId::edItalic)->setChecked(f.fontItalic());
      Action(ActionId::edUnderline)->setChecked(f.fontUnderline());
      Action(ActionId::edStrike)->setChecked(f.fontStrikeOut());
      break;
    }
    case FormatActions::Step::Disable:
      for (ActionId id : {ActionId::edBold, ActionId::edItalic, ActionId::edUnderline,
                          ActionId::edStrike, ActionId::edColor})
        Action(id)->setEnabled(false);
      break;
    case FormatActions::Step::None: break;
  }

  const int i = articles_->CurrentArticleIndex();
  Action(ActionId::MoveMessageUp)->setEnabled(doc_.CanMoveUp(i));
  Action(ActionId::MoveMessageDown)->setEnabled(doc_.CanMoveDown(i));
  UpdateUndoActions();
}

// True means the key belongs to a command, even one that is disabled or hidden, so the key is used
// up and does not reach the editor. The portable form gives the same text, such as Ctrl+S, in
// every language.
bool TCorvane::DispatchShortcut(const QKeySequence& key) {
  const auto id = ActionForShortcut(key.toString(QKeySequence::PortableText).toStdString());
  if (!id) return false;
  // Updates are normally deferred, so an action may still show an old state when a key follows
  // quickly on an edit. Without this, Ctrl+S could find saving disabled.
  UpdateActions();
  QAction* action = Action(*id);
  if (action->isEnabled() && action->isVisible()) action->trigger();
  return true;
}

bool TCorvane::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      auto* widget = qobject_cast<QWidget*>(watched);
      // Only keys typed in this window (not in a dialog or message box above it).
      if (!widget || widget->window() != this || QApplication::activeModalWidget()) break;
      const Qt::KeyboardModifiers mods = key->modifiers();
      const bool functionKey = key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35;
      if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && !functionKey) break;
      const QKeySequence sequence(key->keyCombination());
      if (!ActionForShortcut(sequence.toString(QKeySequence::PortableText).toStdString())) break;
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // the key comes back as a key press, which the window takes
        return true;
      }
      DispatchShortcut(sequence);
      return true;
    }
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::WindowActivate: ScheduleUpdate(); break;
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Window events -----------------------------------------------------------------------

void TCorvane::FormResize() {
  if (!fileSelection_) return;
  const QRect outer = frameGeometry();
  const PanelPos pos = CentredPanel(outer.width(), outer.height(), fileSelection_->width(),
                                    fileSelection_->height());
  fileSelection_->move(pos.left, pos.top);
}

void TCorvane::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TCorvane::PageEditShow() {
  // Focusing an article and showing every field again may mark the document as modified. Looking
  // at a page is no edit, so the flag is put back afterwards.
  const bool modified = doc_.DocumentModified;
  if (doc_.ArticleCount() > 0) {
    articles_->FocusArticle(doc_.ArticleCount() - 1);
    SetCharsetTo(charset_);
  }
  doc_.DocumentModified = modified;
}

void TCorvane::KeepRecoveryCopies(const std::string& folder) {
  if (recovery_ || folder.empty()) return;
  recovery_ = new RecoveryKeeper(doc_, files_, folder, this);
  recovery_->ask = [this](const QString& question, const QString& document) {
    return qtUi_ ? qtUi_->AskRecovery(question, document) : RecoveryAnswer::Later;
  };
}

bool TCorvane::OfferRecoveryCopies() {
  if (!recovery_) return false;
  bool restored = false;
  RunGuarded([&] { restored = recovery_->OfferCopies(); });
  if (restored) {
    fileSelection_->hide();
    ShowDocument();
  }
  return restored;
}

void TCorvane::closeEvent(QCloseEvent* event) {
  if (status_.Busy()) {
    ui_->Beep();
    event->ignore();
    return;
  }
  bool mayClose = true;
  RunGuarded([&] { mayClose = files_.FormCloseQuery(Sender::CloseWindow); });
  if (!mayClose) {
    event->ignore();
    return;
  }
  closing_ = true;
  // A clean exit: the changes were saved, dropped, or belong to no file.
  if (recovery_) recovery_->DocumentClosed();
  // The place and size of the window's normal state, and whether it was maximized.
  const QRect normal = normalGeometry();
  if (normal.isValid())
    SaveWindowPlace({normal.x(), normal.y(), normal.width(), normal.height(), isMaximized()});
  preview_.ClosePrevExecute();
  statusWindow_->hide();
  event->accept();
}

// Finds submenus as well as top menus. An unknown name gives null, so callers test the result
// before setting a title.
QMenu* TCorvane::Menu(const char* name) const {
  for (QMenu* m : menus_)
    if (m->objectName() == QLatin1String(name)) return m;
  return nullptr;
}

}  // namespace corvane::ui
