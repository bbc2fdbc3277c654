#include "app/commands.h"

#include "discovery/workers.h"
#include "server/local_address.h"
#include "server/media_server.h"

// Routing of the commands to the subsystems that carry them out. A command whose subsystem
// is not built yet does nothing.

void searchCommand(ui::Ui& ui) {
    startSearch(ui);
}

void pushCommand(ui::Ui&) {}

void dedupCommand(ui::Ui&) {}

void exportCommand(ui::Ui&) {}

void importCommand(ui::Ui&) {}

void onMainWindowCreated(ui::Ui& ui) {
    selectLocalAddress(localAddress);
    server::startProgramMediaServer(mediaSession, ui);
}
