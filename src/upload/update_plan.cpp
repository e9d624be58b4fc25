/*
 * Puts the plan of an update into words and numbers: the reasons as phrases, the sizes, the totals
 * and the table a person reads. The reason of an entry drives its line, PlanWhat giving the kind
 * of file and PlanWhy the cause. Text lists the sends, the deletions and the kept entries and ends
 * with Totals, which counts sends and deletions only. EverySent builds a second plan from the
 * first and leaves the first unchanged.
 */
#include "upload/update_plan.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace corvane {

const char* PlanWhat(PlanReason reason) {
  // There is no default case, so a compiler can warn when a new reason is not handled here. Other
  // leaves the switch and gets the general word.
  switch (reason) {
    case PlanReason::NewPicture:
    case PlanReason::PictureMissing:
    case PlanReason::PictureOtherSize:
    case PlanReason::PictureSentAgain:
    case PlanReason::PictureOnServer: return "picture";
    case PlanReason::Page: return "page";
    case PlanReason::StyleSheet: return "style sheet";
    case PlanReason::Snippet: return "snippet";
    case PlanReason::Feed: return "feed";
    case PlanReason::Backup: return "backup";
    case PlanReason::ArchivePage:
    case PlanReason::ArchiveUnchanged:
    case PlanReason::ArchiveMissing:
    case PlanReason::ArchiveSentAgain: return "archive page";
    case PlanReason::Other: break;
  }
  return "file";
}

const char* PlanWhy(PlanReason reason) {
  switch (reason) {
    case PlanReason::NewPicture: return "new picture";
    case PlanReason::PictureMissing: return "missing on the server, sending again";
    case PlanReason::PictureOtherSize: return "of another size on the server, sending again";
    case PlanReason::PictureSentAgain: return "on the server already, sending every file again";
    case PlanReason::PictureOnServer: return "on the server already";
    case PlanReason::Page: return "the news page, sent every time";
    case PlanReason::StyleSheet: return "the style sheet, sent every time";
    case PlanReason::Snippet: return "the front-page snippet, sent every time";
    case PlanReason::Feed: return "the news feed, sent every time";
    case PlanReason::Backup: return "the backup of the document";
    case PlanReason::ArchivePage: return "changed since the last update";
    case PlanReason::ArchiveUnchanged: return "unchanged and on the server already";
    case PlanReason::ArchiveMissing:
      return "unchanged, but missing on the server or of another size there";
    case PlanReason::ArchiveSentAgain: return "unchanged, sending every file again";
    case PlanReason::Other: break;
  }
  return "queued";
}

// The comparison with the server speaks in picture reasons, and this turns them into archive ones.
// Queued ArchivePage and found PictureOtherSize give ArchiveMissing; queued Page and found
// PictureMissing stay PictureMissing. A found reason without a mapping, such as ArchivePage, is
// returned as it is.
PlanReason CheckedReason(PlanReason queued, PlanReason found) {
  if (queued != PlanReason::ArchivePage && queued != PlanReason::ArchiveUnchanged) return found;
  switch (found) {
    case PlanReason::PictureOnServer: return PlanReason::ArchiveUnchanged;
    case PlanReason::PictureSentAgain:
    case PlanReason::NewPicture: return PlanReason::ArchiveSentAgain;
    case PlanReason::PictureMissing:
    case PlanReason::PictureOtherSize: return PlanReason::ArchiveMissing;
    default: return found;
  }
}

Bytes PlanSize(std::int64_t bytes) {
  char text[32];
  const double kb = static_cast<double>(bytes) / 1024.0;
  // Zero and negative sizes both read "0 KB", while a file of 20 bytes (0.02 KB) is lifted to "0.1
  // KB" so that it does not look empty. 12288 bytes give "12 KB" and 1572864 give "1.5 MB".
  if (bytes <= 0)
    return "0 KB";
  else if (kb < 10)
    std::snprintf(text, sizeof text, "%.1f KB", std::max(kb, 0.1));
  else if (kb < 1024)
    std::snprintf(text, sizeof text, "%.0f KB", kb);
  else
    std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
  return text;
}

std::int64_t UpdatePlan::TotalBytes() const {
  std::int64_t total = 0;
  for (const PlanEntry& entry : sends) total += entry.size;
  return total;
}

UpdatePlan UpdatePlan::EverySent() const {
  UpdatePlan all = *this;
  all.kept.clear();
  for (PlanEntry entry : kept) {
    entry.reason = PlanReason::PictureSentAgain;
    all.sends.push_back(std::move(entry));
  }
  // The kept entries were added at the end; sorting by queue position puts them back between the
  // others. Sends at 0 and 2 with a kept one at 1 become 0, 1, 2.
  std::stable_sort(all.sends.begin(), all.sends.end(),
                   [](const PlanEntry& a, const PlanEntry& b) { return a.position < b.position; });
  return all;
}

Bytes UpdatePlan::Totals() const {
  return "Plan: " + std::to_string(Files()) + (Files() == 1 ? " file, " : " files, ") +
         std::to_string(TotalBytes()) + " bytes to send, " + std::to_string(Deletions()) +
         " to delete";
}

namespace {
// Text longer than the width is left whole, so a caller adds its own gap to the widest entry.
Bytes Padded(Bytes text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
}  // namespace

Bytes UpdatePlan::Text() const {
  std::size_t nameWidth = 4;
  // 12 is the length of "(top folder)", which is written for an empty folder; the size of that
  // folder's name is 0 and would not make room for it.
  std::size_t folderWidth = 12;
  for (const auto* list : {&sends, &kept})
    for (const PlanEntry& entry : *list) {
      nameWidth = std::max(nameWidth, entry.fileName.size());
      folderWidth = std::max(folderWidth, entry.folder.size());
    }
  for (const PlanDeletion& entry : deletions) {
    nameWidth = std::max(nameWidth, entry.fileName.size());
    folderWidth = std::max(folderWidth, entry.folder.size());
  }
  const auto folderOf = [](const Bytes& folder) {
    return folder.empty() ? Bytes("(top folder)") : folder;
  };
  Bytes text;
  for (const PlanEntry& entry : sends)
    text += "send    " + Padded(PlanWhat(entry.reason), 13) +
            Padded(entry.fileName, nameWidth + 2) +
            Padded(folderOf(entry.folder), folderWidth + 2) + Padded(PlanSize(entry.size), 10) +
            PlanWhy(entry.reason) + "\n";
  for (const PlanDeletion& entry : deletions)
    text += "delete  " + Padded("picture", 13) + Padded(entry.fileName, nameWidth + 2) +
            folderOf(entry.folder) + "\n";
  for (const PlanEntry& entry : kept)
    text += "keep    " + Padded(PlanWhat(entry.reason), 13) +
            Padded(entry.fileName, nameWidth + 2) +
            Padded(folderOf(entry.folder), folderWidth + 2) + Padded(PlanSize(entry.size), 10) +
            PlanWhy(entry.reason) + "\n";
  text += Totals() + "\n";
  return text;
}

}  // namespace corvane
