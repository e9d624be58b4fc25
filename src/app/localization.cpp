#include "app/localization.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/actions.h"
#include "core/codec.h"
#include "core/errors.h"
#include "core/messages.h"

namespace corvane {

namespace {

// The walk of LocalizeForms: one pending entry and a counter that starts at the number of
// entries; when the counter is negative every entry has been taken and the walk ends.
class FormWalk {
 public:
  // The first entry is fetched at once, so `counter_` is the number of entries still unread behind
  // the pending one. With a count of 2 it is 1 after construction, 0 after the first match and -1
  // after the second. A count of 0 or less reads nothing and is done immediately.
  FormWalk(StreamReader& stream, int count) : stream_(stream), counter_(count) { Next(); }

  void Visit(LocControl& control) {
    Compare(control);
    for (int pass = 0; pass < 2; ++pass) {
      // Drawn elements first, then windowed controls, each in creation order.
      const bool windowedPass = pass == 1;
      for (LocControl& child : control.children) {
        if (Done()) return;
        if (child.windowed != windowedPass) continue;
        if (child.windowed)
          Visit(child);
        else
          Compare(child);
      }
    }
  }

  // Zero does not mean finished: the last entry is then pending and still waits for its control.
  bool Done() const { return counter_ < 0; }
  int Applied() const { return applied_; }

  // Reads past the entries the walk did not reach, so the next section starts in place.
  void SkipRest() {
    // The pending entry has already been read, so only the ones behind it are skipped. With 5
    // entries and the walk stuck on the second, the counter is 3 and three entries are read past.
    while (counter_ > 0) {
      ReadEntry();
      --counter_;
    }
  }

 private:
  void Next() {
    if (counter_ > 0) pending_ = ReadEntry();
    --counter_;
  }

  // The order of the four strings is the file's layout and must match what PackLocalization
  // writes.
  LocalizationEntry ReadEntry() {
    LocalizationEntry entry;
    entry.name = ReadStr(stream_);
    entry.caption = ReadStr(stream_);
    entry.hint = ReadStr(stream_);
    entry.text = ReadStr(stream_);
    return entry;
  }

  // A control takes one entry at most: after a match the next entry becomes pending, and it is
  // compared with the following controls, not with this one again. An entry counts as applied even
  // if the control has no apply function.
  void Compare(LocControl& control) {
    if (Done() || !control.name || *control.name != pending_.name) return;
    if (control.apply) control.apply(pending_);
    ++applied_;
    Next();
  }

  StreamReader& stream_;
  // Wider than the count it starts from, so that stepping below the smallest 32-bit value cannot
  // overflow.
  std::int64_t counter_;
  int applied_ = 0;
  LocalizationEntry pending_;
};

void CollectControls(const LocControl& control, const std::string& window,
                     std::vector<SourceControl>& out) {
  auto take = [&](const LocControl& c) {
    if (!c.name || !c.current) return;
    LocalizationEntry entry = c.current();
    entry.name = *c.name;
    if (entry.caption.empty() && entry.hint.empty() && entry.text.empty()) return;
    out.push_back({window, std::move(entry)});
  };
  take(control);
  for (int pass = 0; pass < 2; ++pass)
    for (const LocControl& child : control.children) {
      if (child.windowed != (pass == 1)) continue;
      if (child.windowed)
        CollectControls(child, window, out);
      else
        take(child);
    }
}

using nlohmann::json;

// A missing key counts as an empty text, whereas a value of another type is an error.
std::string TakeString(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_string()) throw CorvaneError(where + ": \"" + key + "\" is not a text");
  return it->get<std::string>();
}

// TakeString reads a missing key as empty, so a misspelled one such as "captoin" would quietly
// lose its text; rejecting unknown keys reports it instead.
void CheckKeys(const json& object, std::initializer_list<const char*> keys,
               const std::string& where) {
  if (!object.is_object()) throw CorvaneError(where + " is not an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) throw CorvaneError(where + ": unknown key \"" + key + "\"");
  }
}

// Refuses a text that would lose characters in the code page, so a translator learns of it while
// packing and not from wrong letters on the screen.
Bytes Encode(const std::string& text, int charset, const std::string& where) {
  bool lossy = false;
  Bytes bytes = Utf8ToBytes(text, charset, &lossy);
  if (lossy)
    throw CorvaneError(where + ": the code page " + CodePageName(charset) +
                       " cannot hold this text");
  return bytes;
}

}  // namespace

int LocalizeForms(StreamReader& stream, std::vector<LocWindow>& windows, int count) {
  FormWalk walk(stream, count);
  // One walk spans all windows, so the second window continues with the entry at which the first
  // one stopped. The order of `windows` is therefore part of the matching.
  for (LocWindow& window : windows) {
    if (walk.Done()) break;
    walk.Visit(window.root);
  }
  walk.SkipRest();
  return walk.Applied();
}

namespace {

// The language a string names ("language=de"), or nothing when it is no such string.
std::optional<std::string> LanguageOf(BytesView text) {
  const std::string_view tag(kLanguageTag);
  if (text.size() <= tag.size() || text.size() > tag.size() + 16 ||
      text.substr(0, tag.size()) != tag)
    return std::nullopt;
  std::string code(text.substr(tag.size()));
  const bool plain = std::all_of(code.begin(), code.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  if (!plain) return std::nullopt;
  return code;
}

}  // namespace

// The message texts after the original ones, where the file has them: they are read only
// while the file holds them whole (a file made before they were added may count more texts
// than it holds, and reads fine all the same). The language string that ends a file's texts
// is no message text: reading stops before it, wherever it stands, so a file made when there
// were fewer texts than today (or more) is read right. Returns the index after the last text.
static std::size_t ReadAddedMessages(StreamReader& stream, std::int64_t last, MessageTable& texts) {
  std::size_t i = kOriginalMessageCount;
  for (; static_cast<std::int64_t>(i) <= last && i < kMessageCount; ++i) {
    const std::size_t at = stream.Position();
    try {
      Bytes text = ReadStr(stream);
      if (LanguageOf(text)) {
        stream.Seek(at);
        break;
      }
      texts[i] = std::move(text);
    } catch (const CorvaneError&) {
      stream.Seek(at);
      break;
    }
  }
  return i;
}

void LocalizeActions(StreamReader& stream, int actionCount, const ApplyActionTexts& apply) {
  const std::int32_t last = ReadInt(stream);
  // Positions beyond the list take no strings.
  for (std::int64_t i = 0; i <= last && i < actionCount; ++i) {
    // The name has to be read even though it is unused, since the caption starts right behind it.
    ReadStr(stream);  // the action's name: applied by position, the name is ignored
    Bytes caption = ReadStr(stream);
    Bytes hint = ReadStr(stream);
    if (apply) apply(static_cast<int>(i), caption, hint);
  }
}

std::string ReadLanguage(StreamReader& stream, std::int64_t lastMessage, std::size_t next) {
  const std::size_t start = stream.Position();
  try {
    // The texts of a later version than this one come before the language: read past them.
    for (auto i = static_cast<std::int64_t>(next); i <= lastMessage; ++i)
      if (auto code = LanguageOf(ReadStr(stream))) return *code;
  } catch (const CorvaneError&) {
    // Not a language: the file counts more texts than it holds.
  }
  stream.Seek(start);
  return {};
}

LocalizeResult LocalizeFromBytes(Bytes content, LocalizeTargets& targets, UserInterface& ui) {
  LocalizeResult result;
  result.fileFound = true;
  // With a file every message text comes from it; what it does not supply stays empty. The
  // texts added after the first kOriginalMessageCount keep their built-in English until a file
  // supplies them, so that a file made for an earlier version shows no empty texts.
  SetDefaultTexts();
  for (std::size_t i = 0; i < kOriginalMessageCount; ++i) MessageTexts()[i].clear();
  StreamReader stream(std::move(content));
  ScrambleStream(LocalizationKey, stream);
  try {
    const std::int32_t count = ReadInt(stream);
    result.entriesApplied = LocalizeForms(stream, targets.windows, count);
    ReadInt(stream);  // a separator, ignored
    LocalizeActions(stream, targets.actionCount, targets.applyAction);
    const std::int32_t last = ReadInt(stream);
    // Only the first kMessageCount strings are read; any further ones stay unread.
    for (std::int64_t i = 0; i <= last && i < static_cast<std::int64_t>(kOriginalMessageCount); ++i)
      MessageTexts()[static_cast<std::size_t>(i)] = ReadStr(stream);
    const std::size_t next = ReadAddedMessages(stream, last, MessageTexts());
    result.language = ReadLanguage(stream, last, next);
    result.complete = true;
  } catch (const CorvaneError& e) {
    result.error = e.FullText();
    ui.ShowError(e.Message());
    return result;
  }
  if (targets.finish) targets.finish();
  return result;
}

LocalizeResult Localize(const std::string& path, LocalizeTargets& targets, UserInterface& ui) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened is treated as absent and reported to no one. The result keeps
  // fileFound false, and neither the windows nor `finish` are touched.
  if (!in) {
    SetDefaultTexts();
    return {};
  }
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LocalizeFromBytes(std::move(content), targets, ui);
}

std::vector<SourceControl> WalkControls(const std::vector<LocWindow>& windows) {
  std::vector<SourceControl> out;
  for (const LocWindow& window : windows) CollectControls(window.root, window.name, out);
  return out;
}

LocalizationSource BuiltInSource(std::vector<LocalizationSource::Control> controls) {
  LocalizationSource source;
  source.controls = std::move(controls);
  for (const ActionInfo& info : ActionTable())
    source.actions.push_back({info.name, info.caption, info.hint});
  // The default texts can only be had by loading them into the shared table, so its current
  // contents are copied first and put back afterwards. Without that, an export would undo a
  // localization already in force.
  const MessageTable saved = MessageTexts();
  SetDefaultTexts();
  for (const Bytes& text : MessageTexts()) source.messages.push_back(BytesToUtf8(text, 0));
  MessageTexts() = saved;
  return source;
}

std::string SourceToJson(const LocalizationSource& source) {
  json controls = json::array();
  for (const auto& c : source.controls)
    controls.push_back({{"window", c.window},
                        {"name", c.name},
                        {"caption", c.caption},
                        {"hint", c.hint},
                        {"text", c.text}});
  json actions = json::array();
  for (const auto& a : source.actions)
    actions.push_back({{"name", a.name}, {"caption", a.caption}, {"hint", a.hint}});
  json doc = {{"charset", source.charset},
              {"controls", controls},
              {"actions", actions},
              {"messages", source.messages}};
  if (!source.language.empty()) doc["language"] = source.language;
  return doc.dump(2) + "\n";
}

LocalizationSource SourceFromJson(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    throw CorvaneError(std::string("not a localization source: ") + e.what());
  }
  CheckKeys(doc, {"charset", "language", "controls", "actions", "messages"}, "the source");
  LocalizationSource source;
  if (doc.contains("language")) {
    const json& language = doc["language"];
    const std::string code = language.is_string() ? language.get<std::string>() : std::string();
    const bool plain = !code.empty() && code.size() <= 16 &&
                       std::all_of(code.begin(), code.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '_' || c == '-';
                       });
    if (!plain)
      throw CorvaneError("\"language\" is not a language code such as \"de\" or \"pt_BR\"");
    source.language = code;
  }
  if (doc.contains("charset")) {
    const json& cs = doc["charset"];
    const auto& numbers = CharsetNumbers();
    if (!cs.is_number_integer() ||
        std::find(numbers.begin(), numbers.end(), cs.get<int>()) == numbers.end())
      throw CorvaneError("\"charset\" is not a number of the \"Use Charset\" menu");
    source.charset = cs.get<int>();
  }
  auto list = [&](const char* key) -> const json& {
    static const json empty = json::array();
    if (!doc.contains(key)) return empty;
    if (!doc[key].is_array()) throw CorvaneError(std::string("\"") + key + "\" is not a list");
    return doc[key];
  };
  int n = 0;
  for (const json& c : list("controls")) {
    const std::string where = "control " + std::to_string(++n);
    CheckKeys(c, {"window", "name", "caption", "hint", "text"}, where);
    source.controls.push_back({TakeString(c, "window", where), TakeString(c, "name", where),
                               TakeString(c, "caption", where), TakeString(c, "hint", where),
                               TakeString(c, "text", where)});
  }
  n = 0;
  for (const json& a : list("actions")) {
    const std::string where = "action " + std::to_string(++n);
    CheckKeys(a, {"name", "caption", "hint"}, where);
    source.actions.push_back({TakeString(a, "name", where), TakeString(a, "caption", where),
                              TakeString(a, "hint", where)});
  }
  // Every action in list order under its own name: the file applies them by position. A
  // source made before the later actions were added lists the first ones only; the later
  // ones keep their built-in texts.
  if (source.actions.size() > ActionTable().size() || source.actions.size() < kFirstActions)
    throw CorvaneError("\"actions\" must list the " + std::to_string(ActionTable().size()) +
                       " actions (or the first " + std::to_string(kFirstActions) + "), not " +
                       std::to_string(source.actions.size()));
  for (std::size_t i = 0; i < source.actions.size(); ++i)
    if (source.actions[i].name != ActionTable()[i].name)
      throw CorvaneError("action " + std::to_string(i + 1) + ": \"" + source.actions[i].name +
                         "\" stands where \"" + ActionTable()[i].name + "\" belongs");
  n = 0;
  for (const json& m : list("messages")) {
    ++n;
    if (!m.is_string()) throw CorvaneError("message " + std::to_string(n) + " is not a text");
    source.messages.push_back(m.get<std::string>());
  }
  // A source made before texts were added may leave them out.
  if (source.messages.size() < kOriginalMessageCount || source.messages.size() > kMessageCount)
    throw CorvaneError("\"messages\" must hold the " + std::to_string(kMessageCount) +
                       " message texts, not " + std::to_string(source.messages.size()));
  return source;
}

Bytes PackLocalization(const LocalizationSource& source) {
  const int cs = source.charset;
  Bytes out;
  WriteInt(static_cast<std::int32_t>(source.controls.size()), out);
  int n = 0;
  for (const auto& c : source.controls) {
    const std::string where = "control " + std::to_string(++n) + " (" + c.name + ")";
    WriteStr(Encode(c.name, cs, where), out);
    WriteStr(Encode(c.caption, cs, where + " caption"), out);
    WriteStr(Encode(c.hint, cs, where + " hint"), out);
    WriteStr(Encode(c.text, cs, where + " text"), out);
  }
  WriteInt(0, out);  // the separator
  WriteInt(static_cast<std::int32_t>(source.actions.size()) - 1, out);
  for (const auto& a : source.actions) {
    const std::string where = "action " + a.name;
    WriteStr(Encode(a.name, cs, where), out);
    WriteStr(Encode(a.caption, cs, where + " caption"), out);
    WriteStr(Encode(a.hint, cs, where + " hint"), out);
  }
  // A language goes after the texts, counted as one more message that the program's reading
  // of the texts leaves alone.
  const bool language = !source.language.empty() && source.messages.size() == kMessageCount;
  WriteInt(static_cast<std::int32_t>(source.messages.size()) - (language ? 0 : 1), out);
  n = 0;
  for (const auto& m : source.messages)
    WriteStr(Encode(m, cs, "message " + std::to_string(n++)), out);
  if (language) WriteStr(Bytes(kLanguageTag) + source.language, out);
  ScrambleStream(LocalizationKey, out);
  return out;
}

LocalizationSource UnpackLocalization(Bytes content, int charset, std::size_t* unread) {
  LocalizationSource source;
  source.charset = charset;
  StreamReader stream(std::move(content));
  ScrambleStream(LocalizationKey, stream);
  auto text = [&] { return BytesToUtf8(ReadStr(stream), charset); };
  const std::int32_t count = ReadInt(stream);
  for (std::int32_t i = 0; i < count; ++i) {
    LocalizationSource::Control c;
    c.name = text();
    c.caption = text();
    c.hint = text();
    c.text = text();
    source.controls.push_back(std::move(c));
  }
  ReadInt(stream);
  const std::int32_t lastAction = ReadInt(stream);
  for (std::int64_t i = 0; i <= lastAction && i < kActionCount; ++i) {
    LocalizationSource::Action a;
    a.name = text();
    a.caption = text();
    a.hint = text();
    source.actions.push_back(std::move(a));
  }
  const std::int32_t lastMessage = ReadInt(stream);
  for (std::int64_t i = 0; i <= lastMessage && i < static_cast<std::int64_t>(kOriginalMessageCount);
       ++i)
    source.messages.push_back(text());
  // The added texts as the file has them, else in English for the translator.
  MessageTable added = BuiltInMessageTexts();
  const std::size_t next = ReadAddedMessages(stream, lastMessage, added);
  if (source.messages.size() == kOriginalMessageCount)
    for (std::size_t i = kOriginalMessageCount; i < kMessageCount; ++i)
      source.messages.push_back(BytesToUtf8(added[i], charset));
  source.language = ReadLanguage(stream, lastMessage, next);
  if (unread) *unread = stream.Left();
  return source;
}

}  // namespace corvane
