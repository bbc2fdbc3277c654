#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/subtitle_text.h"
#include "ui/ui.h"

// The local media of the address page: the files chosen (one, several, a folder's or dropped
// on the window), the subtitle of a video, the queue they make.

// The paths of an explorer-style open dialog's answer (its buffer in UTF-8, NUL-separated):
// one full path, or a folder followed by the names chosen in it, each joined to the folder.
std::vector<std::string> splitDialogSelection(std::string_view buffer, char separator);

// Whether a file name is one the program pushes: a video, music or picture by its extension.
bool isMediaName(std::string_view name);

// "Episode 2" before "Episode 10": names compared by their text, runs of digits by value,
// letter case ignored (ASCII).
bool naturalLess(std::string_view a, std::string_view b);

// The media files of a folder (UTF-8 path), in natural order of their names; sub-folders are
// not entered.
std::vector<std::string> mediaInFolder(const std::string& folder, char separator);

// What a list of paths (files and folders, as chosen or dropped) plays: files that are media
// as they come, each folder by its media in natural order. Others are left out.
std::vector<std::string> mediaOfPaths(const std::vector<std::string>& paths, char separator);

// The selection of these paths, the subtitle found beside the first one shown (a video's).
ui::LocalSelection selectionOf(std::vector<std::string> paths);

// The local selection while the address edit still shows its first path; an empty one once
// something else was put there (pasted over it), which is then the path to push.
ui::LocalSelection shownLocalSelection(ui::Ui& ui);

// The label text (UTF-8) for a subtitle choice of the selection's first file.
std::string subtitleShownFor(const ui::LocalSelection& selection);

// The words (GBK) for a subtitle that was not used.
const char* subtitleRefusalWords(subtitle::Refusal refusal);

// The local selection becomes paths (nothing changes when there is no media among them):
// the address edit shows the first, is disabled, and the queue's length shows beside it. A
// selection of paths with no media in it tells so on the status line. True when it changed.
bool selectLocalMedia(ui::Ui& ui, const std::vector<std::string>& paths);

// 字幕…: picks the subtitle of the selection's video; cancelling the dialog means no subtitle.
void chooseSubtitle(ui::Ui& ui);
ui::FileDialogRequest subtitleDialog();

// 文件夹: the media of a folder, chosen by picking any file in it, become the queue.
void chooseLocalFolder(ui::Ui& ui);
ui::FileDialogRequest folderDialog();
