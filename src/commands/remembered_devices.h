#pragma once

#include <chrono>
#include <string>

#include "common/device_record.h"
#include "settings/settings_file.h"
#include "ui/ui.h"

// The devices the window remembers: every device pushed to successfully and every device
// added by its address. They are listed at start without a search (and again after each
// search), each asked quietly whether it is there; one that does not answer is marked
// 已离线 in its line ("（离线）") and can still be chosen. The last device pushed to is
// selected at start. Kept in the settings file (commands/kept_settings.h) the window and
// korv share.

// What a device is remembered as: a renderer by its description URL, a receiver by its
// address and port; its name as it gave it.
settings::RememberedDevice rememberedDevice(const DeviceFields& fields);
// A record for a remembered device, as a search would have made it before its description.
RecordRef recordOf(const settings::RememberedDevice& device);

// Lists the remembered devices that are not in the list yet and asks each, on workers,
// whether it is there. selectLast: select the last device used (at start).
void listRememberedDevices(ui::Ui& ui, bool selectLast);

// A push to record went through: remember the device and that it was used last.
void devicePushedTo(const DeviceRecord& record);

// A device that answered a search or a check under another name, or (a receiver) at
// another port, than it is remembered by: its remembered record, found by previousKey (its
// key before), becomes what record says now. Nothing when it is not remembered. Reads and
// writes the settings file: never on the window's thread.
void refreshRememberedDevice(const DeviceRecord& record, const std::string& previousKey);

// The 添加设备… button: asks for an address, then a worker asks that address for devices and
// lists and remembers what answers; nothing found is told in a box naming what was tried.
void addDeviceByAddress(ui::Ui& ui);

// 移除设备: the selected line's device leaves the list and is forgotten.
void forgetSelectedDevice(ui::Ui& ui);

// After the first Search: renderers' announcements are heard for as long as the program
// runs (discovery/live_list.h), so the list shows who comes and goes. Once; later calls do
// nothing.
void startLiveDeviceList(ui::Ui& ui);

// For tests: waits until no worker of these commands runs.
bool waitForDeviceWorkers(std::chrono::milliseconds timeout);
