#pragma once

#include "common/device_record.h"
#include "common/worker_group.h"
#include "discovery/options.h"
#include "ui/ui.h"

// The description worker: fetches a renderer's description (its name and control endpoints)
// and its icon, fills in its record, and puts the name in the record's line of the list.
void describeRendererWorker(RecordRef record, ui::Ui& ui, const DiscoveryOptions& options = {});

// Starts a description worker in the group for a new renderer. At most 16 run at once, and
// up to 256 more renderers wait for one of them (a renderer heard beyond that is listed
// without its description).
void describeWhenPossible(const RecordRef& record, ui::Ui& ui, const DiscoveryOptions& options,
                          WorkerGroup& group);

// Drops the renderers that still wait for a description: a new search has emptied the list
// they were on.
void dropWaitingDescriptions();

// How many description workers run now.
int descriptionWorkersRunning();
