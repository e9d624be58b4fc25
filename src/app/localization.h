// Localization: every text a person sees can come from one file, "Local.lkz", read once at
// start-up from the working directory. The file (scrambled with LocalizationKey) holds three
// sections: control entries applied to the windows' controls in the order the windows are
// walked, one entry per action, and the message texts.
//
// The walk and the reading are rules of the program and live here; the desktop program hands
// in its windows as trees of LocControl, the command-line tool packs and unpacks the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "wsu/stream_tools.h"

namespace corvane {

// The name of the localization file.
inline constexpr const char* kLocalizationFile = "Local.lkz";

// One control entry: the control's name, then the values for its caption, hint and text.
struct LocalizationEntry {
  Bytes name;
  Bytes caption;
  Bytes hint;
  Bytes text;
};

// A control as localization sees it. `name` is empty for a control made without a name (the
// menu bar's buttons); no name at all marks a plain container that is not a control of its
// own (a layout's holder): it is walked through without being compared.
struct LocControl {
  std::optional<Bytes> name;
  // A windowed control (panel, group box, page, edit, button …) is a container whose subtree
  // is walked; a drawn element (label, image, bevel, tool button) is only compared.
  bool windowed = true;
  // Takes the three values of an entry (each as the control's kind uses it).
  std::function<void(const LocalizationEntry&)> apply;
  // What the control holds now, as an entry that would change nothing.
  std::function<LocalizationEntry()> current;
  // In creation order; the walk takes the drawn ones first, then the windowed ones.
  std::vector<LocControl> children;
};

// A window to walk: its name for the exported source ("Corvane", "About" …) and its tree.
struct LocWindow {
  std::string name;
  LocControl root;
};

// The control entries applied to the windows, from the position of `stream` onward, after the
// control count. Each entry goes to the first control met in the walk, from where the walk
// stands, whose name equals the entry's; an entry that matches nothing later stops the
// applying. Entries the walk did not reach are read past, so that the sections after them
// are read from their own place. Returns the number of entries applied.
int LocalizeForms(StreamReader& stream, std::vector<LocWindow>& windows, int count);

// The action section: the last index A, then A + 1 entries of name, caption and hint. Entry i
// goes to the action at position i (its name is not changed: an entry is applied by position
// and the name it carries is ignored); positions beyond the list take no strings.
using ApplyActionTexts = std::function<void(int index, const Bytes& caption, const Bytes& hint)>;
void LocalizeActions(StreamReader& stream, int actionCount, const ApplyActionTexts& apply);

// What the windows take from a localization besides their controls.
struct LocalizeTargets {
  std::vector<LocWindow> windows;  // main window, About box, password entry, status window
  int actionCount = 0;
  ApplyActionTexts applyAction;
  // After the messages are read: the menu bar's width and the two submenu captions.
  std::function<void()> finish;
};

// A file names its language after its message texts: the last message index counts one more
// string, "language=" and the language's code ("de", "pt_BR"), which follows the texts. It is
// known by that prefix, not by its place, so a file made when there were fewer or more texts
// than today names its language all the same. A program that reads only the first 33 texts
// leaves it unread, and a file without it has no language; either way the file reads as before.
inline constexpr const char* kLanguageTag = "language=";
// The language a file names after its message texts, from the stream's position `next` (the
// index after the last text read) when the last message index leaves room for it; empty when
// it names none. Never fails: what is not such a string is left as it is.
std::string ReadLanguage(StreamReader& stream, std::int64_t lastMessage, std::size_t next);

struct LocalizeResult {
  bool fileFound = false;
  bool complete = false;  // the whole file was read without an error
  int entriesApplied = 0;
  std::string error;     // the read error's full text when not complete
  std::string language;  // the language the file names ("de"), or empty
};

// The start-up step: without the file the built-in message texts; with it every message
// text comes from the file (entries it does not supply stay empty). A file that ends early
// stops with "Stream read error" shown to the person; what was applied stays in force.
LocalizeResult Localize(const std::string& path, LocalizeTargets& targets, UserInterface& ui);
// The same from bytes already read (the file's content as stored, scrambled).
LocalizeResult LocalizeFromBytes(Bytes content, LocalizeTargets& targets, UserInterface& ui);

// The walk order as a list: every control with a name, in the order LocalizeForms visits
// them, with what it holds now. Controls that hold nothing to localize are left out.
struct SourceControl {
  std::string window;
  LocalizationEntry entry;
};
std::vector<SourceControl> WalkControls(const std::vector<LocWindow>& windows);

// A localization source: what a translator edits (texts in UTF-8) and what a file holds.
struct LocalizationSource {
  int charset = 0;  // the "Use Charset" number whose code page the file's bytes use
  // The language of the texts ("de", "pt_BR"): the program's own windows and dialogs from the
  // toolkit (Yes, No, Cancel, the colour and file dialogs) take it. Empty: none named.
  std::string language;
  struct Control {
    std::string window;  // for the translator; the file does not keep it
    std::string name, caption, hint, text;
  };
  struct Action {
    std::string name, caption, hint;
  };
  std::vector<Control> controls;
  std::vector<Action> actions;
  std::vector<std::string> messages;
};

// The source with the program's built-in actions and message texts and the given controls
// (already UTF-8).
LocalizationSource BuiltInSource(std::vector<LocalizationSource::Control> controls);

// JSON text of a source and back. Parsing throws CorvaneError naming the key at fault.
std::string SourceToJson(const LocalizationSource& source);
LocalizationSource SourceFromJson(std::string_view json);

// The scrambled file of a source; texts the code page cannot hold are an error naming them.
Bytes PackLocalization(const LocalizationSource& source);
// A file read back as the program reads it; throws CorvaneError "Stream read error" for a
// file that ends early. `unread` gets the number of bytes the program leaves unread.
LocalizationSource UnpackLocalization(Bytes content, int charset, std::size_t* unread = nullptr);

}  // namespace corvane
