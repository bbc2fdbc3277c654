#include "commands/search.h"

#include "commands/remembered_devices.h"

#include "discovery/description_worker.h"
#include "discovery/workers.h"
#include "push/control_exchange.h"

void startDiscovery(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    // The search worker gives Search back when it ends; without it, nothing else would.
    if (!group.start([&ui, &group, options] { ssdpSearchWorker(ui, group, options); })) {
        ui.enableSearch(true);
    }
    group.start([&ui, &group, options] { ssdpListenWorker(ui, group, options); });
    group.start([&ui, options] { mdnsSearchWorker(ui, options); });
}

void startSearch(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    // Renderers of the last search that still wait for their description have left the list.
    dropWaitingDescriptions();
    for (const RecordRef& record : ui.deviceRecords()) {
        if (record) record->destroyIconNow();
    }
    ui.resetDevices();
    ui.enableSearch(false);
    startDiscovery(ui, group, options);
}

DiscoveryOptions programDiscoveryOptions() {
    DiscoveryOptions options;
    // Each renderer is asked once per search what it plays, so that a push of a live channel
    // knows at once whether to relay it.
    options.described = [](const RecordRef& record) {
        learnHlsSink(*record);
        // A remembered renderer this search found first keeps the name it gives now.
        refreshRememberedDevice(*record, settings::deviceKey(rememberedDevice(record->snapshot())));
    };
    options.refreshed = [](const RecordRef& record, const std::string& previousHostPort) {
        refreshRememberedDevice(*record, previousHostPort);
    };
    return options;
}

void startSearch(ui::Ui& ui) {
    // Never destroyed: detached workers may still use it when the program ends.
    static WorkerGroup* const programWorkers = new WorkerGroup(WorkerGroup::Mode::Detached);
    startSearch(ui, *programWorkers, programDiscoveryOptions());
}
