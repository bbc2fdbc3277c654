#pragma once

#include <chrono>

#include "settings/settings_store.h"
#include "ui/ui.h"

// What the window keeps between runs: the channel list as the user left it and the address
// page's text. At start they are put back; after each change to the list (an import, a
// de-duplication, a clear, the built-in rows restored) a worker writes the list to the
// settings file, so the window never waits on the disk and a crash loses at most the change
// being written. Changes that come while a write runs are gathered into one more write.
//
// Until startKeeping is called nothing is kept (the commands' tests and korv run without).

// Puts back what store holds (rows, address text) into ui and keeps later changes there.
// A notice from the store (a file set aside, no folder) goes to the status line.
void startKeeping(ui::Ui& ui, settings::SettingsStore& store);
// Nothing is kept from now on (after the pending writes).
void stopKeeping();

// The channel list changed: keep it as it is now.
void channelListChanged();
// The address text changed: keep it.
void addressTextChanged();
// The window closes: the address text kept now, on the calling thread (the edit may be gone
// once this returns). Waits for no worker.
void keepAddressTextNow(ui::Ui& ui);

// The built-in rows put back in place of the list, and the list marked as not changed, so
// a later version's built-in rows are what the next start shows.
void restoreBuiltinChannels(ui::Ui& ui);

// The store keeping is done in; nothing before startKeeping.
settings::SettingsStore* keptSettingsStore();

// For tests: waits until no write is pending or running.
bool waitForKeptSettings(std::chrono::milliseconds timeout);
