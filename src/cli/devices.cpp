/*
 * Lists, adds and forgets the devices remembered in this user's settings, and finds a remembered
 * device for DEVICE. rememberedEntry turns a stored record into the DeviceEntry that matching and
 * output use. listRemembered merges the remembered devices with those the search found, probing
 * the missing ones in parallel before printing. runAdd probes an address and stores every record
 * that answered, and runForget removes exactly one stored record. Each function opens the store
 * for this user and prints its notices on standard error after loading or updating.
 */
#include "cli/devices.h"

#include <algorithm>
#include <thread>

#include "cli/console.h"
#include "cli/output.h"
#include "commands/remembered_devices.h"
#include "common/ipv4.h"
#include "common/worker_group.h"
#include "discovery/address_probe.h"
#include "discovery/description.h"
#include "platform/codepage.h"
#include "settings/settings_store.h"

namespace cli {
namespace {

void say(std::string_view line) {
    writeOut(std::string(line) + "\n");
}

// Returns the given status so a caller can end with return complain(...).
Exit complain(std::string_view text, Exit e) {
    writeErr("korv: " + std::string(text) + "\n");
    return e;
}

// Each notice the store hands over is printed once, in its order, prefixed "korv:".
void tellNotices(settings::SettingsStore& store) {
    for (const settings::Notice& n : store.takeNotices()) {
        switch (n.kind) {
            case settings::NoticeKind::SetAside:
                writeErr("korv: the settings file could not be read (" + n.reason + "); it was moved to " +
                         n.path + "\n");
                break;
            case settings::NoticeKind::WriteFailed:
                writeErr("korv: cannot write the settings file " + n.path + "\n");
                break;
            case settings::NoticeKind::NoFolder:
                writeErr("korv: there is no settings folder; nothing is remembered\n");
                break;
        }
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    // Example: {"a", "b"} gives "a, b"; an empty list gives "".
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

DeviceEntry rememberedEntry(const settings::RememberedDevice& device) {
    DeviceEntry e;
    e.name = device.name;
    if (device.kind == settings::DeviceKind::Renderer) {
        e.kind = DEVICE_KIND_AVTRANSPORT;
        const auto target = resolveUrl(device.location, UrlTarget{"0.0.0.0:80", "/"});
        if (target) {
            const HostAndPort split = splitHostPort(target->hostPort);
            e.ip = split.address;
            e.address = split.address + ":" + std::to_string(split.port);
        }
    } else {
        e.kind = DEVICE_KIND_WHISPERPLAY;
        // A receiver's location is itself its host:port.
        e.address = device.location;
        e.ip = splitHostPort(device.location).address;
    }
    return e;
}

std::vector<ListedDevice> listWithRemembered(const std::vector<DeviceEntry>& found,
                                             const std::vector<settings::RememberedDevice>& remembered,
                                             const std::vector<bool>& answering) {
    std::vector<ListedDevice> out;
    std::vector<bool> seen(remembered.size(), false);
    // Found devices come first, in search order, and always count as answering; a remembered
    // device with the same address only marks them. The unmatched remembered devices follow in
    // stored order, and a missing answering index counts as not answering.
    for (const DeviceEntry& e : found) {
        ListedDevice l{e, false, true};
        for (std::size_t i = 0; i < remembered.size(); ++i) {
            if (rememberedEntry(remembered[i]).address == e.address) {
                l.remembered = true;
                seen[i] = true;
            }
        }
        out.push_back(std::move(l));
    }
    for (std::size_t i = 0; i < remembered.size(); ++i) {
        if (seen[i]) continue;
        out.push_back({rememberedEntry(remembered[i]), true, i < answering.size() && answering[i]});
    }
    return out;
}

std::string listedHuman(const ListedDevice& device) {
    std::string line = deviceHuman(device.entry);
    if (device.remembered) line += device.answers ? "  (remembered)" : "  (remembered, not answering)";
    return line;
}

std::string listedJson(const ListedDevice& device) {
    std::string object = deviceJson(device.entry);
    // Relies on deviceJson ending its object with '}', which is replaced so the two fields join
    // the same object.
    object.pop_back();  // the closing brace
    object += std::string(",\"remembered\":") + (device.remembered ? "true" : "false") +
              ",\"answers\":" + (device.answers ? "true" : "false") + "}";
    return object;
}

Exit listRemembered(const Invocation& inv, const std::vector<DeviceEntry>& found) {
    settings::SettingsStore store(settings::SettingsStore::forThisUser().folder());
    const std::vector<settings::RememberedDevice> remembered = store.load().devices;
    tellNotices(store);
    // Those the search missed are asked directly, all at once, each within about 3 s.
    std::vector<char> answering(remembered.size(), 0);
    std::vector<DeviceEntry> described(remembered.size());
    {
        WorkerGroup group;
        for (std::size_t i = 0; i < remembered.size(); ++i) {
            const DeviceEntry e = rememberedEntry(remembered[i]);
            if (std::any_of(found.begin(), found.end(),
                            [&](const DeviceEntry& f) { return f.address == e.address; })) {
                continue;
            }
            // The lambda copies d and e; answered and entry point into vectors sized before the
            // loop and not resized, so the pointers stay valid.
            const settings::RememberedDevice d = remembered[i];
            char* answered = &answering[i];
            DeviceEntry* entry = &described[i];
            group.start([d, e, answered, entry] {
                if (d.kind == settings::DeviceKind::Whisperplay) {
                    const HostAndPort split = splitHostPort(d.location);
                    *answered = acceptsConnection(split.address, split.port, 2000) ? 1 : 0;
                    return;
                }
                const AddressQuery q = readAddressQuery(d.location);
                // A renderer answers only when its description can be read again, and that
                // description fills both the flag and the entry.
                const RecordRef r = describeRendererAt(q.hostPort, q.path);
                if (r) {
                    *answered = 1;
                    *entry = deviceEntry(r->snapshot());
                }
            });
        }
    }
    std::vector<bool> answers(answering.begin(), answering.end());
    std::vector<ListedDevice> listed = listWithRemembered(found, remembered, answers);
    // A remembered renderer that answered shows what its description says now.
    for (ListedDevice& l : listed) {
        for (std::size_t i = 0; i < remembered.size(); ++i) {
            // Entries are paired by address; the control URL is always taken from the new
            // description, but the name only when it is not empty.
            if (answering[i] && !described[i].address.empty() && l.remembered && !l.entry.address.empty() &&
                l.entry.address == described[i].address) {
                l.entry.controlUrl = described[i].controlUrl;
                if (!described[i].name.empty()) l.entry.name = described[i].name;
            }
        }
    }
    for (const ListedDevice& l : listed) say(inv.json ? listedJson(l) : listedHuman(l));
    // In JSON mode an empty list prints nothing, and the exit status is Done either way.
    if (listed.empty() && !inv.json) writeErr("korv: no device answered\n");
    return Exit::Done;
}

// Gives an empty record unless exactly one remembered device matches. A receiver's stored record
// is returned as it is, while a renderer's record comes from describeRendererAt.
RecordRef rememberedRecordFor(const DeviceQuery& query) {
    settings::SettingsStore store(settings::SettingsStore::forThisUser().folder());
    const std::vector<settings::RememberedDevice> remembered = store.load().devices;
    tellNotices(store);
    std::vector<DeviceEntry> entries;
    for (const auto& d : remembered) entries.push_back(rememberedEntry(d));
    const DeviceMatch match = matchDevice(entries, query);
    if (!match.found()) return {};
    const settings::RememberedDevice& d = remembered[match.matches[0]];
    RecordRef record = recordOf(d);
    if (!record || d.kind == settings::DeviceKind::Whisperplay) return record;
    return describeRendererAt(record->hostPort(), record->descriptionPath());
}

Exit runAdd(const Invocation& inv) {
    // The argument is converted to UTF-8 first, because Windows passes the ANSI code page.
    const std::string text = argumentText(inv.device);
    const AddressQuery query = readAddressQuery(text);
    if (query.kind == AddressQuery::Kind::Invalid)
        return complain("'" + text + "' is no address (IP, IP:PORT or http://IP:PORT/PATH)", Exit::Usage);
    // When nothing answers, the message lists every address that was tried and the exit status is
    // NoDevice.
    const ProbeOutcome outcome = probeAddress(query);
    if (outcome.records.empty())
        return complain("no renderer or receiver answered at " + text + " (tried " + join(outcome.tried) + ")",
                        Exit::NoDevice);
    settings::SettingsStore store(settings::SettingsStore::forThisUser().folder());
    // All records that answered are saved in a single update.
    store.update([&](settings::Settings& s) {
        for (const RecordRef& r : outcome.records) settings::rememberDevice(s, ::rememberedDevice(r->snapshot()));
    });
    tellNotices(store);
    for (const RecordRef& r : outcome.records) {
        const DeviceEntry entry = deviceEntry(r->snapshot());
        say(inv.json ? listedJson({entry, true, true}) : "Remembered " + deviceHuman(entry));
    }
    return Exit::Done;
}

Exit runForget(const Invocation& inv) {
    const std::string text = argumentText(inv.device);
    settings::SettingsStore store(settings::SettingsStore::forThisUser().folder());
    const std::vector<settings::RememberedDevice> remembered = store.load().devices;
    tellNotices(store);
    std::vector<DeviceEntry> entries;
    for (const auto& d : remembered) entries.push_back(rememberedEntry(d));
    // A description URL or an exact IP:PORT names its record; anything else matches as DEVICE
    // does for the other commands.
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < remembered.size(); ++i) {
        // An exact location string, such as a receiver's "IP:PORT" or a full description URL, is
        // matched first.
        if (remembered[i].location == text) matches.push_back(i);
    }
    const DeviceQuery query = readDeviceQuery(text);
    // A description URL that equals no location is not matched further, so it ends in "no
    // remembered device is".
    if (matches.empty() && query.kind != DeviceQuery::Kind::DescriptionUrl) {
        const DeviceMatch match = matchDevice(entries, query);
        if (!match.found()) {
            writeErr("korv: " + (remembered.empty() ? "no device is remembered\n"
                                                    : matchProblem(entries, query, match)));
            return Exit::NoDevice;
        }
        matches = match.matches;
    }
    // More than one match can come only from several records sharing a location; matchDevice's
    // path already ensured exactly one.
    if (matches.size() != 1) return complain("no remembered device is " + text, Exit::NoDevice);
    const settings::RememberedDevice gone = remembered[matches[0]];
    // The record is removed by its deviceKey, not by its index.
    store.update([&](settings::Settings& s) { settings::forgetDevice(s, settings::deviceKey(gone)); });
    tellNotices(store);
    say("Forgot " + deviceHuman(entries[matches[0]]));
    return Exit::Done;
}

}  // namespace cli
