#include "app/commands.h"

#include "cast/push_action.h"
#include "channels/channels.h"
#include "discovery/workers.h"
#include "server/local_address.h"
#include "server/media_server.h"

// Routing of the commands to the subsystems that carry them out. A command whose subsystem
// is not built yet does nothing.

void searchCommand(ui::Ui& ui) {
    startSearch(ui);
}

void pushCommand(ui::Ui& ui) {
    pushToSelectedDevice(ui);
}

void dedupCommand(ui::Ui& ui) {
    startChannelDedup(ui);
}

void exportCommand(ui::Ui& ui) {
    exportPlaylist(ui);
}

void importCommand(ui::Ui& ui) {
    importPlaylists(ui);
}

void onMainWindowCreated(ui::Ui& ui) {
    selectLocalAddress(localAddress);
    server::startProgramMediaServer(mediaSession, ui);
}
