// The plan of a site update, made before anything is sent: every file the run sends (its
// remote name, folder on the server, size and why it goes), every picture it deletes, the
// pictures it leaves because the server has them already, and the totals. The run does
// what its plan says, in the plan's order; a dry run shows the plan and stops.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace corvane {

// Why a file is sent (or, for a picture, why not).
enum class PlanReason {
  Other,             // a file of the queue with no reason of its own
  NewPicture,        // a picture not on the server yet
  PictureMissing,    // marked uploaded, but missing on the server
  PictureOtherSize,  // marked uploaded, but of another size on the server
  PictureSentAgain,  // on the server already: sent again because every file is sent again
  PictureOnServer,   // on the server already with the right size: not sent
  Page,              // the news page
  StyleSheet,
  Snippet,  // the front-page snippet
  Feed,
  Backup,
  ArchivePage,       // an archive page that changed since the last update (or is new)
  ArchiveUnchanged,  // an archive page as the last update sent it, on the server: not sent
  ArchiveMissing,    // as the last update sent it, but missing or of another size there
  ArchiveSentAgain,  // as the last update sent it: sent again because every file is sent again
};

// What kind of file it is, in a word: "picture", "page", "style sheet", ...
const char* PlanWhat(PlanReason reason);
// Why it goes, in plain words: "new picture", "missing on the server, sending again", ...
const char* PlanWhy(PlanReason reason);
// The reason of a file compared with the server's folder: a queued archive page takes the
// archive's form of the picture's reason (on the server, missing, sent again).
PlanReason CheckedReason(PlanReason queued, PlanReason found);
// A size as a person reads it: "0 KB", "0.4 KB", "12 KB", "1.5 MB".
Bytes PlanSize(std::int64_t bytes);

struct PlanEntry {
  Bytes remoteName;  // as queued: the directory part, a backslash, the file name
  Bytes fileName;
  Bytes folder;  // the folder on the server, below the login folder
  std::int64_t size = 0;
  PlanReason reason = PlanReason::Other;
  std::size_t position = 0;  // its place in the run's queue
};

struct PlanDeletion {
  Bytes remoteName;  // the entry of the deletion list
  Bytes fileName;
  Bytes folder;
};

struct UpdatePlan {
  std::vector<PlanEntry> sends;  // in the order they are sent
  std::vector<PlanDeletion> deletions;
  std::vector<PlanEntry> kept;  // pictures the server has already: not sent
  // Whether the server's folders were listed (false when every file is sent again).
  bool checked = false;

  int Files() const { return static_cast<int>(sends.size()); }
  std::int64_t TotalBytes() const;
  int Deletions() const { return static_cast<int>(deletions.size()); }
  // The plan with every file sent again: the pictures kept go too, in their places.
  UpdatePlan EverySent() const;
  // "Plan: 5 files, 23456 bytes to send, 1 to delete".
  Bytes Totals() const;
  // One line a file (what, name, folder, size, why), the deletions, the pictures left as
  // they are, then the totals; each line ends in "\n".
  Bytes Text() const;
};

}  // namespace corvane
