// The message texts the program shows. A localization file may replace them; every other
// unit takes its texts from here by name.
#pragma once

#include <array>
#include <cstddef>

#include "core/bytes.h"

namespace corvane {

enum MsgId : std::size_t {
  MsgCannotCreateDirectory = 0,
  MsgSaveOrUpload = 1,
  MsgVersionNotSupported = 2,
  MsgMakeBackup = 3,
  MsgDisableImages = 4,
  MsgSaveAs = 5,
  MsgChangePassword = 9,
  MsgCurrentPassword = 10,
  MsgNewPassword = 11,
  MsgPasswordWarning = 12,
  MsgCaseSensitive = 13,
  MsgCancel = 14,
  MsgOK = 15,
  MsgNoHomeDir = 16,
  MsgChangingDir = 17,
  MsgCreatingDir = 18,
  MsgNoNewDir = 19,
  MsgUploading = 20,
  MsgDeleting = 21,
  MsgOldImages = 22,
  MsgCannotChangeDir = 23,
  MsgCannotDelete = 24,
  MsgHeading = 25,
  MsgDeleteArticle = 26,
  MsgAltTextHint = 27,
  MsgAddImage = 28,
  MsgRemoveImage = 29,
  MsgNoImageFilename = 30,
  MsgStartPreviewAs = 31,
  MsgUseCharset = 32,
  // Added after the first 33: a localization file addresses its texts by position, so new
  // texts only ever go at the end, and a file may leave them out.
  MsgDocumentInUse = 33,
  MsgSettingsPasswordQuestion = 34,
  MsgEditorPasswordQuestion = 35,
  MsgWrongPassword = 36,
  MsgConfirmNewPassword = 37,
  MsgPasswordsDiffer = 38,
  MsgUntitled = 39,
  MsgRecentDocuments = 40,
  MsgPictureText = 41,
  MsgDeleteArticleHint = 42,
  MsgDateName = 43,
  MsgArticleTextName = 44,
  MsgDeleteArticleName = 45,
  MsgChangedOnDisk = 46,
  // Spell checking and the word count of the article panel.
  MsgSpellingLanguage = 47,
  MsgSpellingNone = 48,
  MsgAddToDictionary = 49,
  MsgIgnoreAll = 50,
  MsgWordCount = 51,
  // The recovery copy of a document's unsaved changes, and a picture too large to add.
  MsgRestoreRecovery = 52,
  MsgRestore = 53,
  MsgDiscard = 54,
  MsgLater = 55,
  MsgPictureTooLarge = 56,
  // The find bar of the News Editor (%1 in MsgReplacedCount is how many were replaced).
  MsgFindLabel = 57,
  MsgReplaceWith = 58,
  MsgMatchCase = 59,
  MsgWholeWords = 60,
  MsgFindPrevious = 61,
  MsgFindNextMatch = 62,
  MsgReplace = 63,
  MsgReplaceAll = 64,
  MsgNotFound = 65,
  MsgReplacedCount = 66,
  MsgSearchWrapped = 67,
  MsgCloseFindBar = 68,
  // The document's Undo and Redo in the Edit menu ("Undo %1") and the names of its steps.
  MsgUndoNamed = 69,
  MsgRedoNamed = 70,
  MsgStepAddArticle = 71,
  MsgStepDeleteArticle = 72,
  MsgStepMoveUp = 73,
  MsgStepMoveDown = 74,
  MsgStepAddPicture = 75,
  MsgStepRemovePicture = 76,
  MsgStepChangeDate = 77,
  // Drafts and articles that appear on a date: the article panel's check box and mark (and
  // the preview's label), the steps, the article panel's hide date and the setting.
  MsgDraft = 78,
  MsgStepChangeDraft = 79,
  MsgStepChangeHideDate = 80,
  MsgHideFromDate = 81,
  MsgShowFromDate = 82,
  // The links between the news page and the archive pages, and the archive's page size
  // while it follows the display count.
  MsgArchiveNewer = 83,
  MsgArchiveOlder = 84,
  MsgArchivePageSizeAuto = 85,
};

inline constexpr std::size_t kMessageCount = 86;
// The texts every localization file has supplied from the start. The ones after them keep
// their built-in text where a file has none.
inline constexpr std::size_t kOriginalMessageCount = 33;

using MessageTable = std::array<Bytes, kMessageCount>;

// The table in use (built-in texts until a localization replaces them).
MessageTable& MessageTexts();
// The text of one entry.
const Bytes& Msg(MsgId id);
// The built-in texts.
MessageTable BuiltInMessageTexts();
// Fills MessageTexts with the built-in texts.
void SetDefaultTexts();

}  // namespace corvane
