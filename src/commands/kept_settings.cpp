/*
 * Keeps the channel list and the address text in the settings store, using at most one detached
 * writer thread at a time. schedule marks what changed under the Keeper's mutex and starts a
 * writer only when none is running. The writer takes and clears the dirty flags, reads the rows
 * and the text without the lock, writes them in one store update, and loops until nothing is
 * dirty. It then clears running and wakes any waiters. startKeeping must come first: until it sets
 * ui and store, schedule does nothing. stopKeeping waits for the writer before it unsets them.
 */
#include "commands/kept_settings.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <iterator>
#include <thread>
#include <utility>

#include "common/builtin_channels.h"
#include "common/kept_texts.h"
#include "platform/codepage.h"

namespace {

using codepage::CodePage;

// Never destroyed: a writer may still be finishing when the process exits.
struct Keeper {
    std::mutex mutex;
    std::condition_variable idle;
    ui::Ui* ui = nullptr;
    settings::SettingsStore* store = nullptr;
    // True from the moment schedule starts a writer until that writer finds nothing dirty, so a
    // second writer is never started while one runs.
    bool running = false;
    // Set by schedule and cleared by the writer as it takes the change, so a change that arrives
    // during a write sets it again and causes one more pass.
    bool listDirty = false;
    bool addressDirty = false;
    bool channelsChanged = false;  // the list is no longer the built-in rows
};

Keeper& keeper() {
    static Keeper* k = new Keeper;
    return *k;
}

// The edit holds text in the ANSI code page; the file holds UTF-8.
std::string ansiToUtf8(std::string_view text) {
    return codepage::fromUtf16(codepage::toUtf16(text, CodePage::Ansi), CodePage::Utf8);
}

std::string utf8ToAnsi(std::string_view text) {
    return codepage::fromUtf16(codepage::toUtf16(text, CodePage::Utf8), CodePage::Ansi);
}

void tellNotices(ui::Ui& ui, settings::SettingsStore& store) {
    // Each notice the store hands over goes to the status line in turn, with its path converted
    // from UTF-8.
    for (const settings::Notice& n : store.takeNotices()) {
        const std::u16string path = codepage::toUtf16(n.path, CodePage::Utf8);
        switch (n.kind) {
            case settings::NoticeKind::SetAside:
                ui.setStatusText(std::u16string(texts::kSettingsSetAside) + path +
                                 texts::kSettingsDefaults);
                break;
            case settings::NoticeKind::WriteFailed:
                ui.setStatusText(std::u16string(texts::kSettingsNotSaved) + path);
                break;
            case settings::NoticeKind::NoFolder:
                ui.setStatusText(texts::kSettingsNoFolder);
                break;
        }
    }
}

// The rows in slices, so the window answers its user between them however long the list.
std::vector<ui::Channel> readRows(ui::Ui& ui) {
    constexpr int kSlice = 512;
    std::vector<ui::Channel> rows;
    for (int from = 0;; from += kSlice) {
        std::vector<ui::Channel> slice = ui.channelRange(from, from + kSlice);
        rows.insert(rows.end(), std::make_move_iterator(slice.begin()),
                    std::make_move_iterator(slice.end()));
        // A short slice means the end was reached. For 1024 rows the slices are 0–512, 512–1024
        // and an empty 1024–1536, which stops the loop.
        if (slice.size() < static_cast<std::size_t>(kSlice)) break;
    }
    return rows;
}

void writer() {
    Keeper& k = keeper();
    std::unique_lock<std::mutex> lock(k.mutex);
    // Checked under the lock, so a writer still running after stopKeeping has cleared ui stops
    // after its current pass.
    while (k.ui && (k.listDirty || k.addressDirty)) {
        ui::Ui& ui = *k.ui;
        settings::SettingsStore& store = *k.store;
        // The flags are taken and cleared under the lock, so any change made after this point sets
        // them again and is written on the next pass.
        const bool list = std::exchange(k.listDirty, false);
        const bool address = std::exchange(k.addressDirty, false);
        const bool changed = k.channelsChanged;
        lock.unlock();
        std::vector<ui::Channel> rows;
        // While the list is the built-in rows, none are read, and an empty list is stored with
        // channelsChanged false. The next start then leaves the built-in rows that the ui already
        // holds.
        if (list && changed) rows = readRows(ui);
        // In local-file mode the edit holds a file's path, which is not kept.
        const bool keepAddress = address && ui.addressEnabled();
        std::string text;
        if (keepAddress) text = ansiToUtf8(ui.addressText());
        // Only the parts taken as dirty are written; every other setting stays as the store holds
        // it.
        store.update([&](settings::Settings& s) {
            if (list) {
                s.channelsChanged = changed;
                s.channels = std::move(rows);
            }
            if (keepAddress) s.addressText = text;
        });
        tellNotices(ui, store);
        // Relocked before the loop condition reads the flags again.
        lock.lock();
    }
    k.running = false;
    // Wakes waitForKeptSettings, whose predicate reads running.
    k.idle.notify_all();
}

// builtin: the list now holds the built-in rows again.
void schedule(bool list, bool address, bool builtin = false) {
    Keeper& k = keeper();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (!k.ui) return;
    if (list) {
        k.listDirty = true;
        // The last list change decides: a user change after a restore marks the list as changed
        // again.
        k.channelsChanged = !builtin;
    }
    if (address) k.addressDirty = true;
    if (k.running) return;  // the running writer takes this change too
    k.running = true;
    // Thread creation can throw. The dirty flags stay set, so the next schedule starts a writer
    // that writes them too.
    try {
        std::thread(writer).detach();
    } catch (const std::system_error&) {
        k.running = false;  // kept with the next change
    }
}

}  // namespace

void startKeeping(ui::Ui& ui, settings::SettingsStore& store) {
    const settings::Settings s = store.load();
    // Rows are replaced only when the user had changed them; otherwise the ui keeps whatever rows
    // it started with.
    if (s.channelsChanged) {
        ui.deleteAllChannels();
        if (!s.channels.empty()) ui.insertChannels(0, s.channels);
        ui.repaintChannels();
    }
    if (s.addressText) ui.setAddressText(utf8ToAnsi(*s.addressText));
    tellNotices(ui, store);
    Keeper& k = keeper();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.ui = &ui;
    k.store = &store;
    // ui and store are published only after the ui holds the loaded state; until then schedule
    // returns at once.
    k.channelsChanged = s.channelsChanged;
}

void stopKeeping() {
    // Waits up to ten seconds. The pointers are cleared even if the writer has not finished by
    // then.
    waitForKeptSettings(std::chrono::seconds(10));
    Keeper& k = keeper();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.ui = nullptr;
    k.store = nullptr;
}

void channelListChanged() {
    schedule(true, false);
}

void addressTextChanged() {
    schedule(false, true);
}

void keepAddressTextNow(ui::Ui& ui) {
    Keeper& k = keeper();
    settings::SettingsStore* store;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        store = k.store;
    }
    // A disabled edit holds a local file's path, which is not kept.
    if (!store || !ui.addressEnabled()) return;
    const std::string text = ansiToUtf8(ui.addressText());
    store->update([&](settings::Settings& s) { s.addressText = text; });
}

void restoreBuiltinChannels(ui::Ui& ui) {
    ui.deleteAllChannels();
    ui.insertChannels(0, builtinChannelRows());
    ui.repaintChannels();
    // builtin true stores channelsChanged false, so the next start keeps the built-in rows.
    schedule(true, false, true);
}

settings::SettingsStore* keptSettingsStore() {
    Keeper& k = keeper();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.store;
}

bool waitForKeptSettings(std::chrono::milliseconds timeout) {
    Keeper& k = keeper();
    std::unique_lock<std::mutex> lock(k.mutex);
    // wait_for with a predicate returns the predicate's value, so false means a writer was still
    // running at the timeout.
    return k.idle.wait_for(lock, timeout, [&] { return !k.running; });
}
