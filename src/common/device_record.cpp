/*
 * Implements the reference-counted device record, with every getter and setter holding the
 * record's mutex for the field it touches, so the window thread reads whole values while workers
 * fill them. The count starts at one, the last release deletes the record, and the destructor
 * destroys any icon still set.
 */
#include "common/device_record.h"

#include "common/text.h"

DeviceRecord* DeviceRecord::create() {
    return new DeviceRecord();
}

DeviceRecord::~DeviceRecord() {
    destroyIcon(fields_.icon);
}

void DeviceRecord::retain() {
    // Relaxed ordering is enough here: a caller retains only through a reference it already holds,
    // so the record cannot be freed meanwhile.
    references_.fetch_add(1, std::memory_order_relaxed);
}

void DeviceRecord::release() {
    // acq_rel makes the release that takes the count from 1 to 0 see every earlier holder's writes
    // before it deletes the record.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

DeviceFields DeviceRecord::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fields_;
}

// Each generated getter returns a copy taken under the lock, never a reference into the record.
#define KORV_GET(type, name, expr)                \
    type DeviceRecord::name() const {             \
        std::lock_guard<std::mutex> lock(mutex_); \
        return expr;                              \
    }
KORV_GET(std::int32_t, kind, fields_.kind)
KORV_GET(std::string, ipAddress, std::string(fields_.ipAddress))
KORV_GET(std::string, hostPort, std::string(fields_.hostPort))
KORV_GET(std::int32_t, port, fields_.port)
KORV_GET(std::string, descriptionPath, fields_.descriptionPath)
KORV_GET(std::u16string, friendlyName, fields_.friendlyName)
KORV_GET(std::string, controlHostPort, fields_.controlHostPort)
KORV_GET(std::string, controlPath, fields_.controlPath)
KORV_GET(std::string, renderingControlHostPort, fields_.renderingControlHostPort)
KORV_GET(std::string, renderingControlPath, fields_.renderingControlPath)
KORV_GET(std::string, connectionManagerHostPort, fields_.connectionManagerHostPort)
KORV_GET(std::string, connectionManagerPath, fields_.connectionManagerPath)
KORV_GET(HlsSink, hlsSink, fields_.hlsSink)
KORV_GET(bool, hasIcon, fields_.icon != nullptr)
#undef KORV_GET

void DeviceRecord::setKind(std::int32_t kind) {
    set(fields_.kind, kind);
}

void DeviceRecord::setIpAddress(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address fields are cut to their capacity, terminator included, so the 20-byte ipAddress
    // field keeps at most 19 characters.
    copyCut(fields_.ipAddress, sizeof fields_.ipAddress, text);
}

void DeviceRecord::setHostPort(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    copyCut(fields_.hostPort, sizeof fields_.hostPort, text);
}

void DeviceRecord::setPort(std::int32_t port) {
    set(fields_.port, port);
}

void DeviceRecord::setDescriptionPath(std::string_view text) {
    set(fields_.descriptionPath, text);
}

void DeviceRecord::setFriendlyName(std::u16string_view text) {
    set(fields_.friendlyName, text);
}

void DeviceRecord::setControlHostPort(std::string_view text) {
    set(fields_.controlHostPort, text);
}

void DeviceRecord::setControlPath(std::string_view text) {
    set(fields_.controlPath, text);
}

// Host and path are written under one lock, so a reader never sees a new host paired with the old
// path.
void DeviceRecord::setRenderingControl(std::string_view hostPort, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.renderingControlHostPort.assign(hostPort);
    fields_.renderingControlPath.assign(path);
}

void DeviceRecord::setConnectionManager(std::string_view hostPort, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.connectionManagerHostPort.assign(hostPort);
    fields_.connectionManagerPath.assign(path);
}

bool DeviceRecord::claimSinkQuery() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checking and setting under one lock means only one of two racing callers finds NotAsked.
    if (fields_.hlsSink != HlsSink::NotAsked) return false;
    fields_.hlsSink = HlsSink::Asking;
    return true;
}

void DeviceRecord::setHlsSink(HlsSink sink) {
    set(fields_.hlsSink, sink);
}

void DeviceRecord::setIcon(IconHandle icon) {
    // The old handle is swapped out under the lock but destroyed after the lock is released.
    IconHandle old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = fields_.icon;
        fields_.icon = icon;
    }
    destroyIcon(old);
}

void DeviceRecord::destroyIconNow() {
    setIcon(nullptr);
}
