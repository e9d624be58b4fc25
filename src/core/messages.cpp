/*
 * Builds the table of built-in texts and keeps the one live copy that the program reads and a
 * localization may overwrite. A text is found by its MsgId used directly as an array index, so the
 * enum's numbers and the assignments here must agree. Msg reads the live table, SetDefaultTexts
 * puts it back to the built-in state, and BuiltInMessageTexts hands out a separate copy. Nothing
 * here locks the table, so replacing texts must not overlap with reads on another thread.
 */
#include "core/messages.h"

namespace corvane {

namespace {

// Starts from empty entries and fills them by index, so the order of the lines is free. An id
// without a line here yields an empty text: that is the case for positions 6 to 8, which have no
// MsgId. A new text needs its enum value, a larger kMessageCount and a line here.
MessageTable BuiltInTexts() {
  MessageTable t;
  t[MsgCannotCreateDirectory] = "Cannot create directory";
  t[MsgSaveOrUpload] = "Save or upload changes before proceeding?";
  t[MsgVersionNotSupported] = "This file version is not supported.";
  t[MsgMakeBackup] = "Make Backup";
  t[MsgDisableImages] = "All images will be deleted!\r\nAre you sure you want to disable images?";
  t[MsgSaveAs] = "Save As";
  t[MsgChangePassword] = "Change Password";
  t[MsgCurrentPassword] = "Current Password:";
  t[MsgNewPassword] = "New Password:";
  t[MsgPasswordWarning] = "Attention! Forgotten passwords cannot be retrieved!";
  t[MsgCaseSensitive] = "Passwords are case sensitive.";
  t[MsgCancel] = "Cancel";
  t[MsgOK] = "OK";
  t[MsgNoHomeDir] =
      "Server does not support \"cd ~\" to get to \"home\" directory, continuing anyway...";
  // The blank at the end belongs to the text, here and in the creating, uploading and deleting
  // texts: a name appended directly would otherwise run into the last word.
  t[MsgChangingDir] = "Changing directory to ";
  t[MsgCreatingDir] = "Directory doesn't exist, creating ";
  t[MsgNoNewDir] =
      "Could not change directory, not creating new dir because \"cd ~\" didn't work "
      "previously";
  t[MsgUploading] = "Uploading: ";
  t[MsgDeleting] = "Deleting: ";
  t[MsgOldImages] = "old image(s) used in deleted articles";
  t[MsgCannotChangeDir] = "Could not change directory";
  t[MsgCannotDelete] = "Could not delete the file";
  t[MsgHeading] = "Heading:";
  // Edit → Undo brings a deleted article back, so the question says so.
  t[MsgDeleteArticle] =
      "Are you sure you want to delete this Article?\r\nUndo Delete Article in the Edit menu "
      "brings it back.";
  t[MsgAltTextHint] =
      "Describes the picture for people who cannot see it, screen readers and search engines";
  t[MsgAddImage] = "Add an Image";
  t[MsgRemoveImage] =
      "Are you sure?\r\nThis image can only be recovered by loading the original again.";
  t[MsgNoImageFilename] = "No filename was assigned to the image.";
  t[MsgStartPreviewAs] = "Start Preview as";
  t[MsgUseCharset] = "Use Charset";
  // The text ends in a label after a blank line, so whoever is named has to follow it; the table
  // holds only the fixed part.
  t[MsgDocumentInUse] =
      "This document is already open in another window, on this computer or another one.\r\n"
      "Open it anyway? Whichever window saves last replaces what the other one saved.\r\n"
      "\r\nOpened by:";
  t[MsgSettingsPasswordQuestion] = "Type the settings password to edit the template and settings.";
  t[MsgEditorPasswordQuestion] = "Type the password of this document to open it.";
  t[MsgWrongPassword] = "This is not the password.";
  t[MsgConfirmNewPassword] = "Confirm New Password:";
  t[MsgPasswordsDiffer] = "The two new passwords differ.";
  t[MsgUntitled] = "Untitled";
  t[MsgRecentDocuments] = "Recent Documents";
  // The article panel's label and tool tip, and the names a screen reader gives its fields.
  t[MsgPictureText] = "Picture text:";
  t[MsgDeleteArticleHint] =
      "Delete this article. Shift+click or Ctrl+click deletes it without asking.";
  t[MsgDateName] = "Date";
  t[MsgArticleTextName] = "Article text";
  t[MsgDeleteArticleName] = "Delete article";
  t[MsgChangedOnDisk] =
      "This document was changed on disk, by another window or program, since it was opened "
      "or saved here.\r\nSave it anyway and replace those changes?";
  // Spell checking (the Edit menu, the right-click menu of the article's fields) and the word
  // count under the article text (%1 words, %2 characters).
  t[MsgSpellingLanguage] = "Spelling Language";
  t[MsgSpellingNone] = "None";
  t[MsgAddToDictionary] = "Add to Dictionary";
  t[MsgIgnoreAll] = "Ignore All";
  // Msg returns the placeholders unfilled, so the caller has to put the two numbers in.
  t[MsgWordCount] = "Words: %1   Characters: %2";
  // %s is the date and time of the recovery copy.
  t[MsgRestoreRecovery] = "Restore unsaved changes from %s?";
  t[MsgRestore] = "Restore";
  t[MsgDiscard] = "Discard";
  t[MsgLater] = "Later";
  // The limit is written out in the sentence, not filled in, so a changed limit means changing
  // this text too.
  t[MsgPictureTooLarge] =
      "This picture is too large to add: pictures of up to 40 megapixels can be added.\r\n"
      "Make it smaller in a photo program first.";
  // The find bar above the articles; %1 is how many matches were replaced.
  t[MsgFindLabel] = "Find:";
  t[MsgReplaceWith] = "Replace with:";
  t[MsgMatchCase] = "Match case";
  t[MsgWholeWords] = "Whole words";
  t[MsgFindPrevious] = "Previous match (Shift+F3)";
  t[MsgFindNextMatch] = "Next match (F3)";
  t[MsgReplace] = "Replace";
  t[MsgReplaceAll] = "Replace All";
  t[MsgNotFound] = "Not found";
  t[MsgReplacedCount] = "%1 replaced";
  t[MsgSearchWrapped] = "Continued from the other end";
  t[MsgCloseFindBar] = "Close the find bar (Escape)";
  // Takes one of the step names below: with "Add Article" for %1 it reads "Undo Add Article". The
  // step names therefore have to make sense after both "Undo" and "Redo".
  t[MsgUndoNamed] = "Undo %1";
  t[MsgRedoNamed] = "Redo %1";
  t[MsgStepAddArticle] = "Add Article";
  t[MsgStepDeleteArticle] = "Delete Article";
  t[MsgStepMoveUp] = "Move Up";
  t[MsgStepMoveDown] = "Move Down";
  t[MsgStepAddPicture] = "Add Picture";
  t[MsgStepRemovePicture] = "Remove Picture";
  t[MsgStepChangeDate] = "Change Date";
  t[MsgDraft] = "Draft";
  t[MsgStepChangeDraft] = "Change Draft";
  t[MsgStepChangeHideDate] = "Change Hide Date";
  t[MsgHideFromDate] = "Hide from date";
  t[MsgShowFromDate] = "Show articles from their date on";
  t[MsgArchiveNewer] = "Newer";
  t[MsgArchiveOlder] = "Older";
  t[MsgArchivePageSizeAuto] = "as on the news page";
  return t;
}

}  // namespace

// The table is built at the first call, so code that runs during static initialization can use it
// too. The reference is writable, and what is stored through it shows in every later Msg call.
MessageTable& MessageTexts() {
  static MessageTable table = BuiltInTexts();
  return table;
}

// The index is not checked, so the id must be below kMessageCount. The reference points into the
// live table: it shows the new text after a replacement, and a caller that needs the old one must
// copy it.
const Bytes& Msg(MsgId id) {
  return MessageTexts()[id];
}

// Returned by value: changing the result leaves the table in use as it is.
MessageTable BuiltInMessageTexts() {
  return BuiltInTexts();
}

// Overwrites all 86 entries, the ones past kOriginalMessageCount included. Without this, a
// localization that writes just the first 33 texts would leave the later ones of a previous
// localization standing.
void SetDefaultTexts() {
  MessageTexts() = BuiltInTexts();
}

}  // namespace corvane
