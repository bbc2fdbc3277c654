/*
 * Builds loopback renderers that each describe themselves the way one kind of UPnP stack does.
 * start sets the name and the control path a client should end up at, and opens a second
 * FakeRenderer for control only for ControlOnOtherPort. It then opens the web FakeRenderer, whose
 * handler serves the description to any GET and answers every other request as a control action.
 * describe builds that XML from service and document, reading the renderer through a captured
 * pointer.
 */
#include "support/renderer_zoo.h"

namespace zoo {

namespace {

// An empty control leaves out <controlURL>, which is how NoControlUrl gets its service. The event
// and SCPD URLs come from the id, e.g. "AVTransport" gives "AVTransport/event" and
// "AVTransport.xml".
std::string service(const std::string& type, const std::string& id, const std::string& control) {
    std::string s = "<service><serviceType>urn:schemas-upnp-org:service:" + type +
                    "</serviceType><serviceId>urn:upnp-org:serviceId:" + id + "</serviceId>";
    if (!control.empty()) s += "<controlURL>" + control + "</controlURL>";
    return s + "<eventSubURL>" + id + "/event</eventSubURL><SCPDURL>" + id +
           ".xml</SCPDURL></service>";
}

std::string document(const std::string& urlBase, const std::string& deviceType,
                     const std::string& name, const std::string& services) {
    std::string d = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                    "<specVersion><major>1</major><minor>0</minor></specVersion>";
    // Without <URLBase>, relative control URLs resolve against the description's own URL.
    if (!urlBase.empty()) d += "<URLBase>" + urlBase + "</URLBase>";
    return d + "<device><deviceType>urn:schemas-upnp-org:device:" + deviceType +
           "</deviceType><friendlyName>" + name +
           "</friendlyName><modelDescription>Plays what AVTransport:1 clients send"
           "</modelDescription><serviceList>" +
           services + "</serviceList></device></root>";
}

// The description document a renderer of this kind serves; webPort and controlPort are its
// own ports.
std::string describe(Renderer& r, std::uint16_t webPort, std::uint16_t controlPort) {
    const std::string self = "http://127.0.0.1:" + std::to_string(webPort);
    const std::string connectionManager = service("ConnectionManager:1", "ConnectionManager", "cm");
    switch (r.kind) {
        case Kind::AvVersion2:
            return document("", "MediaRenderer:2", r.nameUtf8,
                            service("RenderingControl:2", "RenderingControl", "/RC/control") +
                                connectionManager +
                                service("AVTransport:2", "AVTransport", "/AVT/control"));
        case Kind::RelativeWithUrlBase:
            return document(self + "/base/", "MediaRenderer:1", r.nameUtf8,
                            connectionManager +
                                service("AVTransport:1", "AVTransport", "AVTransport/control"));
        // Resolved against DESCRIPTION_PATH, this relative URL lands in /dev/, where controlPath
        // in start expects it.
        case Kind::RelativeNoUrlBase:
            return document("", "MediaRenderer:1", r.nameUtf8,
                            service("AVTransport:1", "AVTransport",
                                    "_urn:schemas-upnp-org:service:AVTransport_control"));
        // Here controlPort is the second listener's port; for every other kind start passes 0 and
        // it goes unused.
        case Kind::ControlOnOtherPort:
            return document("", "MediaRenderer:1", r.nameUtf8,
                            service("AVTransport:1", "AVTransport",
                                    "http://127.0.0.1:" + std::to_string(controlPort) + "/ctl"));
        case Kind::NoControlUrl:
            return document("", "MediaRenderer:1", r.nameUtf8,
                            service("AVTransport:1", "AVTransport", ""));
    }
    return {};
}

}  // namespace

std::vector<fake::ControlRequest> Renderer::descriptionRequests() {
    std::vector<fake::ControlRequest> out;
    for (const auto& q : web->requests())
        if (q.head.rfind("GET ", 0) == 0) out.push_back(q);
    return out;
}

std::vector<fake::ControlRequest> Renderer::controlRequests() {
    std::vector<fake::ControlRequest> out;
    // Control lives on the second listener when there is one; on the web listener only the POSTs
    // are control.
    for (const auto& q : (control ? control : web)->requests())
        if (q.head.rfind("POST ", 0) == 0) out.push_back(q);
    return out;
}

std::unique_ptr<Renderer> start(Kind kind) {
    auto r = std::make_unique<Renderer>();
    r->kind = kind;
    // What the web server's thread reads is written before it starts.
    switch (kind) {
        case Kind::AvVersion2:
            r->what = "UPnP AV 2";
            r->nameUtf8 = "\xe5\xae\xa2\xe5\x8e\x85\xe7\x94\xb5\xe8\xa7\x86";  // 客厅电视
            r->controlPath = "/AVT/control";
            break;
        case Kind::RelativeWithUrlBase:
            r->what = "UPnP 1.0 with URLBase";
            r->nameUtf8 = "Den Projector";
            r->controlPath = "/base/AVTransport/control";
            break;
        case Kind::RelativeNoUrlBase:
            r->what = "UPnP 1.0 without URLBase";
            r->nameUtf8 = "Hall TV";
            r->controlPath = "/dev/_urn:schemas-upnp-org:service:AVTransport_control";
            break;
        case Kind::ControlOnOtherPort:
            r->what = "control on another port";
            r->nameUtf8 = "Attic Box";
            r->controlPath = "/ctl";
            break;
        case Kind::NoControlUrl:
            r->what = "no control URL";
            r->nameUtf8 = "Broken Speaker";
            break;
    }
    // Every control action, on either listener, is answered with FakeRenderer::ok for its action
    // name.
    const auto answerControl = [](const fake::ControlRequest& q) {
        return fake::FakeRenderer::ok(q.action);
    };
    // Made before the web listener so that its port is known when the handler captures
    // controlPort.
    if (kind == Kind::ControlOnOtherPort) {
        r->control = std::make_unique<fake::FakeRenderer>(answerControl);
    }
    const std::uint16_t controlPort = r->control ? r->control->port() : 0;
    Renderer* self = r.get();
    r->web = std::make_unique<fake::FakeRenderer>([self, controlPort,
                                                   answerControl](const fake::ControlRequest& q) {
        // There is no path check: a GET of any target gets the description, and everything else
        // gets a control answer.
        if (q.head.rfind("GET ", 0) != 0) return answerControl(q);
        fake::ControlReply reply;
        // Built anew on each GET from self->webPort. The handler reads it on the listener's thread
        // while start stores it below, which is why webPort is atomic.
        reply.segments = {fake::httpAnswer(200, "OK", describe(*self, self->webPort, controlPort),
                                           "Content-Type: text/xml; charset=\"utf-8\"\r\n")};
        return reply;
    });
    r->webPort = r->web->port();
    r->hostPort = "127.0.0.1:" + std::to_string(r->webPort);
    // Without a second listener, control shares the description's host and port.
    r->controlHostPort =
        r->control ? "127.0.0.1:" + std::to_string(controlPort) : r->hostPort;
    return r;
}

}  // namespace zoo
