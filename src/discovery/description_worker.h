#pragma once

#include "common/device_record.h"
#include "common/worker_group.h"
#include "discovery/options.h"

// The description worker: fetches a renderer's description (its name and control path) and
// its icon, and fills in its record.
void describeRendererWorker(RecordRef record, const DiscoveryOptions& options = {});

// Starts a description worker in the group for a new renderer. At most 16 run at once, and
// up to 256 more renderers wait for one of them (a renderer heard beyond that is listed
// without its description).
void describeWhenPossible(const RecordRef& record, const DiscoveryOptions& options,
                          WorkerGroup& group);

// Drops the renderers that still wait for a description: a new search has emptied the list
// they were on.
void dropWaitingDescriptions();

// How many description workers run now.
int descriptionWorkersRunning();
