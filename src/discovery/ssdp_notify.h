#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// SSDP announcements (NOTIFY), for a device list that stays live after a search: a renderer
// that says ssdp:alive is there until its max-age runs out without a renewal or it says
// ssdp:byebye.

struct SsdpNotify {
    enum class Kind { Alive, Byebye };
    Kind kind = Kind::Alive;
    std::string nt;        // what is announced (a device or service type, a uuid, upnp:rootdevice)
    std::string usn;       // the unique service name
    std::string uuid;      // the device's uuid, from the USN ("uuid:UUID" or "uuid:UUID::...")
    std::string location;  // alive: the description URL; byebye: usually empty
    int maxAgeSeconds = 0; // alive: how long the announcement holds (1800 when not given)
};

// Reads one datagram: "NOTIFY * HTTP/1.1", then headers (names in any letter case, values
// trimmed). Nothing for anything else: another request or a reply, no NT, no USN naming a
// uuid, an NTS other than ssdp:alive or ssdp:byebye (ssdp:update changes nothing here), an
// alive without an http LOCATION. CACHE-CONTROL's max-age may have blanks around '=' and
// other directives beside it; it is held to 1 s .. 1 day.
std::optional<SsdpNotify> readSsdpNotify(std::string_view datagram);

// Which announced devices are there, by uuid; time is whole seconds from any origin.
class LiveDevices {
  public:
    enum class Change { None, Appeared, Renewed, Gone };
    // An announcement received at `now`.
    Change apply(const SsdpNotify& notify, std::int64_t now);
    // The devices whose max-age ran out by `now` without a renewal; they are gone from then.
    std::vector<std::string> expire(std::int64_t now);
    bool present(const std::string& uuid) const;
    // The description URL a present device last announced; empty when none.
    std::string location(const std::string& uuid) const;

  private:
    struct Entry {
        std::string location;
        std::int64_t until = 0;
        bool present = false;
    };
    std::map<std::string, Entry> devices_;
};
