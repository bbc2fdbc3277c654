/*
 * Maps the main window's command ids to handlers in the command modules, and runs the setup the
 * window needs once it exists. runCommand returns true for every id it knows, even when it ignores
 * the notification, and false for any other id. The paste, push and clear address commands each
 * call addressTextChanged after their own work. The previous and next controls go to the
 * local-file queue first and fall back to the channel zapper.
 */
#include "app/commands.h"

#include <windows.h>

#include "commands/address.h"
#include "commands/channel_list.h"
#include "commands/local_media.h"
#include "commands/media_queue.h"
#include "commands/kept_settings.h"
#include "commands/remembered_devices.h"
#include "commands/playback.h"
#include "commands/push.h"
#include "commands/relay.h"
#include "commands/search.h"
#include "commands/zap.h"
#include "platform/settings_folder.h"
#include "common/ids.h"
#include "server/local_address.h"
#include "server/media_server.h"
#include "settings/settings_store.h"

// notification is checked only for the device list and the mute button; every other known id acts
// whatever notification came with it.
bool runCommand(ui::Ui& ui, int id, int notification) {
    switch (id) {
        case IDC_SEARCH:
            startSearch(ui);
            listRememberedDevices(ui, false);  // a search empties the list
            startLiveDeviceList(ui);
            return true;
        case IDC_ADD_DEVICE:
            addDeviceByAddress(ui);
            return true;
        case IDM_FORGET_DEVICE:
            forgetSelectedDevice(ui);
            return true;
        case IDC_DEVICE_LIST:
            // Only a selection change acts; other list notifications are still reported as
            // handled.
            if (notification == LBN_SELCHANGE) deviceSelected(ui);
            return true;
        case IDC_PASTE:
            pasteAddress(ui);
            addressTextChanged();
            return true;
        case IDC_PUSH:
            pushToSelectedDevice(ui);
            addressTextChanged();  // what was pushed is what the user typed
            return true;
        case IDC_CLEAR_ADDRESS:
            clearAddress(ui);
            addressTextChanged();
            return true;
        case IDM_RESTORE_BUILTIN_CHANNELS:
            restoreBuiltinChannels(ui);
            return true;
        case IDC_CLEAR_LIST:
            clearChannelList(ui);
            return true;
        case IDC_DEDUPLICATE:
            startChannelDedup(ui);
            return true;
        case IDC_EXPORT:
            exportPlaylist(ui);
            return true;
        case IDC_IMPORT:
            importPlaylists(ui);
            return true;
        case IDC_LOCAL_FILE:
            chooseLocalVideo(ui);
            return true;
        case IDC_SUBTITLE:
            chooseSubtitle(ui);
            return true;
        case IDC_LOCAL_FOLDER:
            chooseLocalFolder(ui);
            return true;
        case IDC_PLAY_PAUSE:
            playPausePressed(programPlayback(ui));
            return true;
        case IDC_STOP:
            // Stop reaches the local-file queue as a user stop before playback and the relay are
            // stopped.
            programQueue(ui).stopByUser();
            stopPressed(programPlayback(ui), programRelayDispatch());
            return true;
        case IDC_PREVIOUS_CHANNEL:
            zapPressed(ui, -1);
            return true;
        case IDC_NEXT_CHANNEL:
            zapPressed(ui, 1);
            return true;
        case IDC_RELAY_MODE:
            return true;  // read when a push starts
        case IDC_MUTE:
            if (notification == BN_CLICKED) muteClicked(ui, programPlayback(ui));
            return true;
        default:
            return false;
    }
}

void zapPressed(ui::Ui& ui, int step) {
    // The same buttons and keys step through a queue of local files while one plays.
    if (step < 0 ? queuePrevious(ui) : queueNext(ui)) return;
    programZapper(ui).zap(step);
}

void sliderReleased(ui::Ui& ui, int id) {
    // Only the seek and volume sliders act; any other id is ignored.
    if (id == IDC_SEEK) seekReleased(ui, programPlayback(ui));
    if (id == IDC_VOLUME) volumeReleased(ui, programPlayback(ui));
}

void onMainWindowCreated(ui::Ui& ui) {
    // The playback view starts from a default model, and the local address is chosen before the
    // media server starts.
    ui.showPlayback(playbackViewOf(PlaybackModel{}));
    selectLocalAddress(localAddress);
    server::startProgramMediaServer(mediaSession, ui);
    // Never destroyed: the writers may still be finishing when the process exits.
    static settings::SettingsStore* store = new settings::SettingsStore(platform::settingsFolder());
    // Keeping starts on the store before the remembered devices are listed.
    startKeeping(ui, *store);
    listRememberedDevices(ui, true);
}
