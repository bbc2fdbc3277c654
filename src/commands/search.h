#pragma once

#include "common/worker_group.h"
#include "discovery/options.h"
#include "ui/ui.h"

// The Search button: destroys the icons of the listed records, empties the device
// list, disables Search and starts the workers. Search comes back when the search worker
// ends.
void startSearch(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
// The discovery options of the program's searches (the window's and korv's): the defaults,
// and every described renderer asked what it plays.
DiscoveryOptions programDiscoveryOptions();
// The program's Search: its workers run detached, with the default windows and addresses.
void startSearch(ui::Ui& ui);

// Starts ssdpSearchWorker, ssdpListenWorker and mdnsSearchWorker, in that order.
void startDiscovery(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
