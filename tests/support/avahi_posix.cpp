#include "support/avahi_posix.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace peers {

bool avahiAvailable() {
    return access("/usr/sbin/avahi-daemon", X_OK) == 0;
}

bool AvahiResponder::start(netns::NamespacePair& pair, const AvahiService& service,
                           int readyTimeoutMs) {
    error_.clear();
    if (!avahiAvailable()) {
        error_ = "avahi-daemon is not installed (Debian package avahi-daemon)";
        return false;
    }
    // `ip netns exec` lays <etc>/avahi over /etc/avahi for this daemon alone.
    const std::string dir = pair.tvEtcDir() + "/avahi";
    netns::runCommand({"mkdir", "-p", dir + "/services"});
    {
        std::ofstream conf(dir + "/avahi-daemon.conf");
        conf << "[server]\nhost-name=korvtv\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                "allow-interfaces="
             << pair.tvInterface()
             << "\nenable-dbus=no\n[publish]\npublish-addresses=yes\npublish-hinfo=no\n"
                "publish-workstation=no\n";
        std::ofstream svc(dir + "/services/wplay.service");
        svc << "<?xml version=\"1.0\" standalone='no'?>\n"
               "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n<service-group>\n"
               "  <name>"
            << service.instanceName
            << "</name>\n  <service>\n    <type>_amzn-wplay._tcp</type>\n    <port>" << service.port
            << "</port>\n    <txt-record>n=" << service.txtName
            << "</txt-record>\n  </service>\n</service-group>\n";
        if (!conf || !svc) {
            error_ = "could not write the avahi configuration under " + dir;
            return false;
        }
    }
    process_ =
        pair.startInTv({"unshare", "-m", "sh", "-c",
                        "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                        "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits"});
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
        if (process_.log().find("successfully established") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "avahi-daemon did not publish the service; its log:\n" + process_.log();
    process_.stop();
    return false;
}

}  // namespace peers
