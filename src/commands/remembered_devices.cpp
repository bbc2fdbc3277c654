#include "commands/remembered_devices.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/kept_settings.h"
#include "common/ipv4.h"
#include "common/kept_texts.h"
#include "common/texts.h"
#include "discovery/address_probe.h"
#include "discovery/live_list.h"
#include "platform/codepage.h"
#include "ui/device_line.h"

namespace {

using codepage::CodePage;

// The workers of these commands, counted so that tests can wait for them. Never destroyed:
// a worker may still run when the process ends.
struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Workers& workers() {
    static Workers* w = new Workers;
    return *w;
}

template <typename F>
void startWorker(F&& work) {
    Workers& w = workers();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        ++w.running;
    }
    const auto done = [&w] {
        std::lock_guard<std::mutex> lock(w.mutex);
        --w.running;
        w.idle.notify_all();
    };
    try {
        std::thread([work = std::forward<F>(work), done]() mutable {
            work();
            done();
        }).detach();
    } catch (const std::system_error&) {
        done();
    }
}

std::string ansi(std::u16string_view text) {
    return codepage::fromUtf16(text, CodePage::Ansi);
}

std::u16string wide(std::string_view utf8) {
    return codepage::toUtf16(utf8, CodePage::Utf8);
}

std::string lineOf(const DeviceRecord& record, bool offline) {
    std::u16string name = record.friendlyName();
    if (offline) name += texts::kOfflineMark;
    return ui::deviceLine(record.hostPort(), name);
}

// Asks a listed remembered device whether it is there: a renderer's description is read
// again (its line then shows its name as it gives it now), a receiver is connected to.
void checkQuietly(ui::Ui& ui, RecordRef record) {
    bool there = false;
    if (record->kind() == DEVICE_KIND_WHISPERPLAY) {
        const int port = record->port();
        there = acceptsConnection(record->ipAddress(), port, 2000);
        // A search's reply may have moved it to the port it took at its last start while this
        // asked the old one: the receiver is where the reply says.
        if (!there && record->port() != port) there = acceptsConnection(record->ipAddress(), record->port(), 2000);
    } else {
        const RecordRef described = describeRendererAt(record->hostPort(), record->descriptionPath());
        if (described) {
            const DeviceFields f = described->snapshot();
            record->setControlHostPort(f.controlHostPort);
            record->setControlPath(f.controlPath);
            record->setRenderingControl(f.renderingControlHostPort, f.renderingControlPath);
            if (!f.friendlyName.empty() && f.friendlyName != record->friendlyName()) {
                record->setFriendlyName(f.friendlyName);
                const DeviceFields now = record->snapshot();
                refreshRememberedDevice(*record, settings::deviceKey(rememberedDevice(now)));
            }
            there = true;
        }
    }
    ui.renameDevice(record.get(), lineOf(*record, !there));
}

settings::SettingsStore* store() {
    return keptSettingsStore();
}

void remember(const std::vector<RecordRef>& records, bool last) {
    settings::SettingsStore* s = store();
    if (!s || records.empty()) return;
    s->update([&](settings::Settings& kept) {
        for (const RecordRef& r : records) settings::rememberDevice(kept, rememberedDevice(r->snapshot()));
        if (last) kept.lastDevice = settings::deviceKey(rememberedDevice(records.front()->snapshot()));
    });
}

}  // namespace

settings::RememberedDevice rememberedDevice(const DeviceFields& fields) {
    settings::RememberedDevice d;
    d.name = codepage::fromUtf16(fields.friendlyName, CodePage::Utf8);
    if (fields.kind == DEVICE_KIND_WHISPERPLAY) {
        d.kind = settings::DeviceKind::Whisperplay;
        d.location = std::string(fields.ipAddress) + ":" + std::to_string(fields.port);
    } else {
        d.kind = settings::DeviceKind::Renderer;
        d.location = "http://" + std::string(fields.hostPort) + fields.descriptionPath;
    }
    return d;
}

RecordRef recordOf(const settings::RememberedDevice& device) {
    const AddressQuery q = readAddressQuery(device.location);
    RecordRef r = RecordRef::adopt(DeviceRecord::create());
    if (device.kind == settings::DeviceKind::Renderer) {
        if (q.kind != AddressQuery::Kind::Url) return {};
        r->setKind(DEVICE_KIND_AVTRANSPORT);
        r->setHostPort(q.hostPort);
        r->setDescriptionPath(q.path);
    } else {
        if (q.kind != AddressQuery::Kind::IpPort) return {};
        r->setKind(DEVICE_KIND_WHISPERPLAY);
        r->setHostPort(q.hostPort);
    }
    r->setIpAddress(q.ip);
    r->setPort(q.port);
    r->setFriendlyName(wide(device.name));
    return r;
}

void listRememberedDevices(ui::Ui& ui, bool selectLast) {
    settings::SettingsStore* s = store();
    if (!s) return;
    const settings::Settings kept = s->load();
    for (const settings::RememberedDevice& d : kept.devices) {
        RecordRef record = recordOf(d);
        if (!record) continue;
        const int line = ui.addDeviceIfAbsent(lineOf(*record, false), record.get());
        if (line < 0) continue;  // already listed (a search found it)
        if (selectLast && settings::deviceKey(d) == kept.lastDevice) ui.setDeviceSelection(line);
        startWorker([&ui, record] { checkQuietly(ui, record); });
    }
}

void devicePushedTo(const DeviceRecord& record) {
    settings::SettingsStore* s = store();
    if (!s) return;
    const settings::RememberedDevice d = rememberedDevice(record.snapshot());
    s->update([&](settings::Settings& kept) {
        settings::rememberDevice(kept, d);
        kept.lastDevice = settings::deviceKey(d);
    });
}

void refreshRememberedDevice(const DeviceRecord& record, const std::string& previousKey) {
    settings::SettingsStore* s = store();
    if (!s) return;
    const settings::RememberedDevice now = rememberedDevice(record.snapshot());
    if (now.name.empty()) return;  // a device that tells no name keeps the one it had
    const auto differs = [&](const settings::Settings& kept) {
        for (const settings::RememberedDevice& d : kept.devices) {
            if (settings::deviceKey(d) == previousKey) return !(d == now);
        }
        return false;  // not remembered: a search does not make it so
    };
    // Most answers change nothing: only a change is written.
    if (!differs(s->load())) return;
    s->update([&](settings::Settings& kept) {
        if (!differs(kept)) return;
        const bool wasLast = kept.lastDevice == previousKey;
        // In the old record's place, so the list keeps its order at the next start.
        for (settings::RememberedDevice& d : kept.devices) {
            if (settings::deviceKey(d) == previousKey) d = now;
        }
        // Two records of one key (the receiver moved onto a port remembered for it already):
        // the first stays.
        std::vector<settings::RememberedDevice> unique;
        for (const settings::RememberedDevice& d : kept.devices) {
            bool seen = false;
            for (const settings::RememberedDevice& u : unique) seen |= settings::deviceKey(u) == settings::deviceKey(d);
            if (!seen) unique.push_back(d);
        }
        kept.devices = std::move(unique);
        if (wasLast) kept.lastDevice = settings::deviceKey(now);
    });
}

void addDeviceByAddress(ui::Ui& ui) {
    const std::optional<std::string> text = ui.askDeviceAddress();
    if (!text) return;
    const AddressQuery query = readAddressQuery(*text);
    const std::u16string shown = wide(*text);
    if (query.kind == AddressQuery::Kind::Invalid) {
        ui.messageBox({ansi(std::u16string(texts::kNotAnAddress) + shown), std::string(texts::kCaptionError),
                       ui::Owner::MainWindow});
        return;
    }
    ui.setStatusText(std::u16string(texts::kAddingDevice) + shown);
    startWorker([&ui, query, shown] {
        const ProbeOutcome outcome = probeAddress(query);
        if (outcome.records.empty()) {
            std::u16string tried;
            for (const std::string& t : outcome.tried) tried += (tried.empty() ? u"" : u", ") + wide(t);
            const std::u16string message = std::u16string(texts::kNoDeviceAt) + shown + u"\n" + texts::kTried + tried;
            ui.setStatusText(std::u16string(texts::kNoDeviceAt) + shown);
            // Owned by nobody: the window goes on answering while the box is up.
            ui.messageBox({ansi(message), std::string(texts::kCaptionError), ui::Owner::None});
            return;
        }
        int first = -1;
        for (const RecordRef& r : outcome.records) {
            const int line = ui.addDeviceIfAbsent(lineOf(*r, false), r.get());
            if (first < 0) first = line;
        }
        remember(outcome.records, false);
        if (first >= 0) ui.setDeviceSelection(first);
        ui.setStatusText(std::u16string(texts::kDeviceAdded) + ui::shownDeviceName(outcome.records.front()->snapshot()));
    });
}

void forgetSelectedDevice(ui::Ui& ui) {
    const int line = ui.deviceSelection();
    if (line < 0) return;
    const RecordRef record = ui.deviceRecord(line);
    if (!record) return;
    const std::string key = settings::deviceKey(rememberedDevice(record->snapshot()));
    ui.removeDevice(record.get());
    if (settings::SettingsStore* s = store()) {
        // A file write: small, but not on the window's thread.
        startWorker([s, key] { s->update([&](settings::Settings& kept) { settings::forgetDevice(kept, key); }); });
    }
}

void startLiveDeviceList(ui::Ui& ui) {
    static std::once_flag once;
    std::call_once(once, [&ui] {
        // Never destroyed, never stopped: the listener lives as long as the program.
        static std::atomic<bool>* const never = new std::atomic<bool>(false);
        static WorkerGroup* const describers = new WorkerGroup(WorkerGroup::Mode::Detached);
        static const DiscoveryOptions* const options = new DiscoveryOptions;
        try {
            std::thread([&ui] { liveListWorker(ui, *describers, *never, *options); }).detach();
        } catch (const std::system_error&) {
            // No thread: the list is as live as each Search makes it.
        }
    });
}

bool waitForDeviceWorkers(std::chrono::milliseconds timeout) {
    Workers& w = workers();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.idle.wait_for(lock, timeout, [&] { return w.running == 0; });
}
