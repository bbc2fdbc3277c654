#pragma once

#include <string>

#include "support/netns_posix.h"

// A real standard mDNS responder (Debian's avahi-daemon) in the tv namespace of a pair,
// publishing one _amzn-wplay._tcp service with a TXT "n=" name. It runs with its own
// configuration and without D-Bus, in a private mount namespace so that its runtime folder
// is its own.
namespace peers {

struct AvahiService {
    std::string instanceName = "Den Stick";
    int port = 53725;
    std::string txtName = "Den Stick";
};

class AvahiResponder {
  public:
    AvahiResponder() = default;
    ~AvahiResponder() { stop(); }
    AvahiResponder(const AvahiResponder&) = delete;
    AvahiResponder& operator=(const AvahiResponder&) = delete;

    // Starts it and waits (bounded) until it says the service is established.
    bool start(netns::NamespacePair& pair, const AvahiService& service = {},
               int readyTimeoutMs = 15000);
    void stop() { process_.stop(); }
    const std::string& error() const { return error_; }
    std::string log() const { return process_.log(); }

  private:
    netns::Process process_;
    std::string error_;
};

bool avahiAvailable();

}  // namespace peers
