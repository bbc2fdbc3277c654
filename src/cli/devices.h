#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/device_match.h"
#include "common/device_record.h"
#include "settings/settings_file.h"

// The devices korv remembers, in the settings file the window uses too: `korv add` asks an
// address for a device and remembers it, `korv forget` drops one, `korv list` shows them
// beside what a search found, with whether they answer.
namespace cli {

// A device of `korv list`.
struct ListedDevice {
    DeviceEntry entry;
    bool remembered = false;
    bool answers = true;  // found by the search, or a remembered one that answered when asked
};

// The record of a remembered device, for the list and for matching (no control URL: that
// comes from its description).
DeviceEntry rememberedEntry(const settings::RememberedDevice& device);

// The found devices, then the remembered ones the search did not find; a remembered one
// that was found is marked as such. answers(i) tells whether remembered device i answers
// when asked (called only for those the search missed).
std::vector<ListedDevice> listWithRemembered(const std::vector<DeviceEntry>& found,
                                             const std::vector<settings::RememberedDevice>& remembered,
                                             const std::vector<bool>& answering);

// "renderer  IP:PORT  NAME  CONTROL", then "  (remembered)" or "  (remembered, not answering)".
std::string listedHuman(const ListedDevice& device);
// deviceJson's object with "remembered" and "answers" added.
std::string listedJson(const ListedDevice& device);

// The one remembered device that query names, asked directly (a renderer described, a
// receiver taken as remembered): a device the search cannot find is still reached by name.
// Empty when none or several match, or a renderer does not answer.
RecordRef rememberedRecordFor(const DeviceQuery& query);

Exit runAdd(const Invocation& inv);
Exit runForget(const Invocation& inv);
// list: the search's devices (and their records) with the remembered ones.
Exit listRemembered(const Invocation& inv, const std::vector<DeviceEntry>& found);

}  // namespace cli
