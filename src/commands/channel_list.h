#pragma once

#include <chrono>

#include "ui/ui.h"

// The channel list's commands. Import and export run on the calling (window) thread;
// de-duplication runs on a worker thread of its own.

// Import: asks for one or more playlist files and inserts their channels at the top of
// the address list, each file's rows in file order above the rows already there.
void importPlaylists(ui::Ui& ui);

// Export: asks for a file name and writes every row of the address list to it, as a
// text playlist (".txt") or an extended M3U playlist (".m3u8").
void exportPlaylist(ui::Ui& ui);

// Clear on the list page: deletes every row of the address list.
void clearChannelList(ui::Ui& ui);

// Sort and de-duplicate: starts channelDedupWorker and returns at once. A press while a run is still
// going is ignored (returns false). ui must outlive the run.
bool startChannelDedup(ui::Ui& ui);

// Sorts the address list by name and drops rows whose URL an upper row already has.
void channelDedupWorker(ui::Ui& ui);

// Waits until no de-duplication run is going; false if one still is after timeout.
bool waitForChannelDedup(std::chrono::milliseconds timeout);
