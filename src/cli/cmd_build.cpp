// corvane-cli build FILE.wsu -o DIR: generates what a site update publishes (the news page,
// the news feed, the style sheet, the front-page snippet, the pictures of the shown articles) and
// writes each file below DIR where the update would put it below the site's base folder.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "cli/command_registry.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "html/archive.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "wsu/document_files.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

struct Output {
  std::string what;      // "news page", "picture of article 3", ...
  Bytes name;            // the name as the document gives it
  std::string relative;  // its place below the output folder
  Bytes data;
};

// The place of a server name below the output folder: its folders and file name as the FTP
// engine would create them. Names that climb out of the folder are refused.
std::string PlaceBelowOutput(const std::string& what, BytesView name) {
  const Bytes normal = NormalizeRemoteDir(name);
  std::string relative;
  std::size_t start = 0;
  while (start <= normal.size()) {
    std::size_t end = normal.find('/', start);
    if (end == Bytes::npos) end = normal.size();
    const BytesView part = BytesView(normal).substr(start, end - start);
    if (part == "..")
      throw CorvaneError("The " + what + " name \"" + Bytes(name) +
                         "\" leads out of the output folder");
    if (part.find('\0') != BytesView::npos)
      throw CorvaneError("The " + what + " name \"" + Bytes(name) + "\" holds a zero byte");
    if (!part.empty() && part != ".") {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    start = end + 1;
  }
  if (relative.empty())
    throw CorvaneError("The " + what + " name \"" + Bytes(name) + "\" names no file");
  return relative;
}

// Writes through a flushed temporary file that then takes the name, so an earlier version
// survives a failed run whole.
void WriteBelow(const fs::path& root, const Output& out) {
  const fs::path target = root / out.relative;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw CorvaneError("Cannot create folder " + target.parent_path().string(), ec.message());
  // A folder below the output that is a link to elsewhere must not carry a file out of it.
  const fs::path realRoot = fs::canonical(root, ec);
  const fs::path realParent = fs::canonical(target.parent_path(), ec);
  const auto rel = realParent.lexically_relative(realRoot);
  if (ec || rel.empty() || *rel.begin() == "..")
    throw CorvaneError("Cannot create file " + target.string(),
                       "its folder lies outside the output folder");
  FileOps ops;
  std::string temp;
  int fd = -1;
  auto fail = [&](std::error_code e) {
    if (fd >= 0) ops.Close(fd);
    if (!temp.empty()) ops.Remove(temp);
    throw CorvaneError("Cannot create file " + target.string(), e.message());
  };
  if (auto e = ops.CreateTemp(target.string(), temp, fd)) fail(e);
  if (auto e = ops.Write(fd, out.data)) fail(e);
  if (auto e = ops.Sync(fd)) fail(e);
  const int closing = fd;
  fd = -1;
  if (auto e = ops.Close(closing)) fail(e);
  if (auto e = ops.Rename(temp, target.string())) fail(e);
}

struct BuildOptions {
  std::string file;
  std::string output;
  std::string dateFormat;
  int codepage = 0;
};

// A place on disk that cannot take a file of the output: a file where a folder must be, a
// folder where the file goes. Checked for every file before any is written.
void CheckPlace(const fs::path& root, const Output& out) {
  std::error_code ec;
  fs::path at = root;
  const auto refuse = [&](const fs::path& p, const std::string& why) {
    throw CorvaneError("Cannot create file " + (root / out.relative).string(),
                       p.string() + " " + why);
  };
  if (fs::exists(root, ec) && !fs::is_directory(root, ec)) refuse(root, "is not a folder");
  const fs::path relative(out.relative);
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    at /= *it;
    const bool last = std::next(it) == relative.end();
    const auto status = fs::status(at, ec);
    if (ec || !fs::exists(status)) {
      if (ec && ec != std::errc::no_such_file_or_directory) refuse(at, ec.message());
      return;  // made by the writing
    }
    if (last && fs::is_directory(status)) refuse(at, "is a folder");
    if (!last && !fs::is_directory(status)) refuse(at, "is not a folder");
    if (!last) {
      // A folder below the output that is a link to elsewhere must not carry a file out of it.
      const fs::path realRoot = fs::canonical(root, ec);
      const fs::path real = fs::canonical(at, ec);
      const auto rel = real.lexically_relative(realRoot);
      if (ec || rel.empty() || *rel.begin() == "..") refuse(at, "lies outside the output folder");
    }
  }
}

int Build(const BuildOptions& options) {
  SilentUserInterface ui;
  SiteDocument doc(ui);
  doc.ClearAll(Sender::OpenCommand);
  try {
    OpenDocumentFile(doc, options.file);
  } catch (const CorvaneError& e) {
    return Fail(e.FullText());
  }
  if (!options.dateFormat.empty()) SetDateFormat(options.dateFormat);
  doc.CodePage = options.codepage;

  // The names the site update falls back on when the document leaves them empty.
  if (doc.Text(Field::HTMFileName).empty()) doc.SetText(Field::HTMFileName, "news.htm");
  if (doc.Text(Field::CssName).empty()) doc.SetText(Field::CssName, "news.css");
  const bool front = doc.Flag(Field::FrontCheckBox);
  if (front && doc.Text(Field::FrontName).empty()) doc.SetText(Field::FrontName, "front.htm");
  const bool feed = FeedWanted(doc);
  if (feed && TrimBlanks(doc.Text(Field::FeedName)).empty())
    doc.SetText(Field::FeedName, "news.xml");
  if (ArchiveWanted(doc) && !ArchiveNameUsable(doc.Text(Field::ArchiveName)))
    doc.SetText(Field::ArchiveName, kDefaultArchiveName);

  std::vector<Output> outputs;
  // The pictures of the articles on the site, newest first, as the update queues them.
  for (const int k : ArticlesOnSite(doc)) {
    const NewsArticle& a = doc.Article(k);
    if (!a.CanHaveBitmap() || !a.HasBitmap()) continue;
    const std::string what = "picture of article " + std::to_string(k + 1);
    if (!a.Picture() || a.Picture()->jpeg.empty())
      throw CorvaneError("The " + what + " (\"" + a.Heading() + "\") has no picture data");
    if (a.ImageFilename().empty())
      throw CorvaneError("The " + what + " (\"" + a.Heading() + "\") has no file name");
    Output out{what, doc.Text(Field::ImageDir) + "/" + a.ImageFilename(), {}, {}};
    try {
      a.WriteUploadPicture(out.data);  // the web copy is made here, one picture at a time
    } catch (const PictureError& e) {
      throw CorvaneError(
          "The " + what + " (\"" + a.Heading() + "\") does not decode: " + e.Message(), e.Detail());
    }
    if (out.data.empty())
      throw CorvaneError("The " + what + " (\"" + a.Heading() + "\") has no picture data");
    outputs.push_back(std::move(out));
  }
  Output page{"news page", doc.Text(Field::HTMFileName), {}, {}};
  GetNewsStream(doc, page.data);
  outputs.push_back(std::move(page));
  const int archivePages = static_cast<int>(CurrentSplit(doc).pages.size());
  for (int number = 1; number <= archivePages; ++number) {
    Output archive{"archive page " + std::to_string(number), ArchivePagePath(doc, number), {}, {}};
    archive.data = GetArchivePage(doc, number);
    outputs.push_back(std::move(archive));
  }
  if (feed) {
    Output atom{"news feed", doc.Text(Field::FeedName), {}, {}};
    GetFeedStream(doc, atom.data);  // the feed of the page just generated
    outputs.push_back(std::move(atom));
  }
  Output sheet{"style sheet", doc.Text(Field::CssName), {}, {}};
  GetCssStream(doc, sheet.data);  // the sheet of the page just generated
  outputs.push_back(std::move(sheet));
  if (front) {
    Output snippet{"front page", doc.Text(Field::FrontName), {}, {}};
    GetFrontStream(doc, snippet.data);
    outputs.push_back(std::move(snippet));
  }

  // Every name is checked before anything is written.
  std::set<std::string> places;
  for (auto& out : outputs) {
    out.relative = PlaceBelowOutput(out.what, out.name);
    if (!places.insert(out.relative).second)
      throw CorvaneError("Two files would be written to " + out.relative + " (the " + out.what +
                         " and another)");
  }
  // A file's place must not be the folder of another.
  for (const auto& out : outputs) {
    const auto below = places.lower_bound(out.relative + "/");
    if (below != places.end() &&
        below->compare(0, out.relative.size() + 1, out.relative + "/") == 0)
      throw CorvaneError("The " + out.what + " would be written to " + out.relative +
                         ", which must be the folder of " + *below);
  }
  const fs::path root(options.output);
  for (const auto& out : outputs) CheckPlace(root, out);
  for (const auto& out : outputs) {
    WriteBelow(root, out);
    std::cout << "wrote " << (root / out.relative).string() << " (" << out.what << ", "
              << out.data.size() << " bytes)\n";
  }
  return 0;
}

const CommandRegistration kBuild{
    "build", "Generate the news page, style sheet, front page and pictures into a folder",
    [](CLI::App& sub) {
      auto options = std::make_shared<BuildOptions>();
      sub.add_option("FILE", options->file, "The WSU document")->required();
      sub.add_option("-o,--output", options->output,
                     "The folder that stands for the site's base folder")
          ->required();
      sub.add_option("--date-format", options->dateFormat,
                     "strftime format of the article dates (default: the locale's short date)");
      AddCodepageOption(sub, options->codepage);
      return [options]() -> int {
        try {
          return Build(*options);
        } catch (const CorvaneError& e) {
          return Fail(options->file + ": " + e.FullText());
        }
      };
    }};

}  // namespace

}  // namespace corvane::cli
