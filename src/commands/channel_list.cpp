#include "commands/channel_list.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "channels/channel_list.h"
#include "channels/playlist.h"
#include "commands/kept_settings.h"
#include "common/texts.h"
#include "platform/files.h"

namespace {

// The dialogs' file buffer; also the longest selection the open dialog accepts.
constexpr std::size_t kPathBufferSize = 260;

using namespace std::string_literals;

void showError(ui::Ui& ui, const char* text) {
    ui.messageBox({text, std::string(texts::kCaptionPlaylist), ui::Owner::MainWindow});
}

// The de-duplication run's state. Never destroyed: a worker may still be finishing when the
// process exits.
struct DedupState {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
};

DedupState& dedupState() {
    static DedupState* state = new DedupState;
    return *state;
}

}  // namespace

void importPlaylists(ui::Ui& ui) {
    ui::FileDialogRequest request;
    request.save = false;
    request.filter = "All Files\0*.*\0M3U8/TXT Files (*.m3u8;*.txt)\0*.m3u8;*.txt\0\0"s;
    request.filterIndex = 2;
    request.options = {
        .explorer = true, .fileMustExist = true, .pathMustExist = true, .allowMultiSelect = true};
    request.bufferSize = kPathBufferSize;
    const ui::FileDialogResult answer = ui.fileDialog(request);
    if (!answer.ok) return;

    for (const auto& file :
         playlist::selectedFiles(answer.buffer, answer.fileOffset, files::pathSeparator())) {
        // A file that is not a playlist by its name gives no rows: it is not read at all (a
        // video chosen under "All Files" may be larger than memory).
        const playlist::ImportKind kind = playlist::importKindFor(file.name);
        if (kind == playlist::ImportKind::None) continue;
        files::ReadResult read;
        std::string text;
        try {
            read = files::readWholeFile(file.path);
            if (read.status == files::ReadStatus::Ok) text = playlist::decodePlaylistText(read.bytes);
        } catch (const std::bad_alloc&) {
            // Too large to hold: told as a file that cannot be read.
            read.status = files::ReadStatus::ReadFailed;
        }
        switch (read.status) {
            case files::ReadStatus::Ok:
                break;
            case files::ReadStatus::OpenFailed:
                showError(ui, texts::kFileNotFoundImport);
                channelListChanged();  // the files before it went in
                return;
            case files::ReadStatus::SizeFailed:
                showError(ui, texts::kCannotGetFileSize);
                channelListChanged();
                return;
            case files::ReadStatus::ReadFailed:
                showError(ui, texts::kCannotReadFile);
                channelListChanged();
                return;
        }
        // Each file's rows go in at the top, in file order, above the earlier files' rows.
        switch (kind) {
            case playlist::ImportKind::M3u8: {
                const playlist::M3u8Result parsed = playlist::parseM3u8Playlist(text);
                if (!parsed.headOk) showError(ui, texts::kFileHeadError);
                if (!parsed.entries.empty()) ui.insertChannels(0, parsed.entries);
                break;
            }
            case playlist::ImportKind::Txt: {
                const playlist::TxtResult parsed = playlist::parseTxtPlaylist(text);
                if (!parsed.anyComma) {
                    channelListChanged();
                    return;
                }
                if (!parsed.entries.empty()) ui.insertChannels(0, parsed.entries);
                break;
            }
            case playlist::ImportKind::None:
                break;
        }
    }
    ui.repaintChannels();
    channelListChanged();
}

void exportPlaylist(ui::Ui& ui) {
    const int count = ui.channelCount();

    ui::FileDialogRequest request;
    request.save = true;
    request.filter =
        "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0M3U8 Files (*.m3u8)\0*.m3u8\0\0"s;
    request.filterIndex = 0;
    request.options = {.explorer = true, .pathMustExist = true, .overwritePrompt = true};
    request.bufferSize = kPathBufferSize;
    request.defaultExtension = "txt";
    const ui::FileDialogResult answer = ui.fileDialog(request);
    if (!answer.ok) return;

    const std::string path(answer.buffer.c_str());
    const playlist::ExportFormat format = playlist::exportFormatFor(path);
    std::string bytes;
    if (format != playlist::ExportFormat::None) {
        // The rows counted before the dialog; a de-duplication run may have shortened the
        // list meanwhile, and a row that is gone is not written.
        std::vector<ui::Channel> rows = ui.channels();
        if (count >= 0 && rows.size() > static_cast<std::size_t>(count))
            rows.resize(static_cast<std::size_t>(count));
        bytes = format == playlist::ExportFormat::Txt ? playlist::writeTxtPlaylist(rows)
                                                      : playlist::writeM3u8Playlist(rows);
    }
    switch (files::writeWholeFile(path, bytes)) {
        case files::WriteStatus::Ok:
            break;
        case files::WriteStatus::CreateFailed:
            showError(ui, texts::kFileNotFound);
            break;
        case files::WriteStatus::WriteFailed:
            showError(ui, texts::kCannotWriteFile);
            break;
    }
}

void clearChannelList(ui::Ui& ui) {
    ui.deleteAllChannels();
    channelListChanged();
}

bool startChannelDedup(ui::Ui& ui) {
    DedupState& state = dedupState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.running) return false;
        state.running = true;
    }
    try {
        std::thread([&ui, &state] {
            channelDedupWorker(ui);
            channelListChanged();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.running = false;
            state.done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the list stays as it is, and the next press tries again.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.running = false;
        return false;
    }
    return true;
}

void channelDedupWorker(ui::Ui& ui) {
    // The rows are taken out in one step, so rows an import adds while this runs stay in the
    // list rather than being emptied away with the old ones.
    const std::vector<ui::Channel> kept = deduplicateChannels(ui.takeAllChannels());
    // In batches, so the window thread answers its user between them rather than stalling
    // for the whole of a long list. The last batch goes in first and each earlier one on top
    // of it: imports also go on top, so one that lands between two batches never splits a
    // run of kept rows or changes their order.
    constexpr std::size_t kBatch = 4096;
    const std::size_t batches = (kept.size() + kBatch - 1) / kBatch;
    for (std::size_t b = batches; b-- > 0;) {
        const auto begin = kept.begin() + static_cast<std::ptrdiff_t>(b * kBatch);
        const auto end =
            kept.begin() + static_cast<std::ptrdiff_t>(std::min((b + 1) * kBatch, kept.size()));
        ui.insertChannels(0, std::vector<ui::Channel>(begin, end));
    }
    ui.repaintChannels();
}

bool waitForChannelDedup(std::chrono::milliseconds timeout) {
    DedupState& state = dedupState();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.done.wait_for(lock, timeout, [&] { return !state.running; });
}
