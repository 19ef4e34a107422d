/*
 * Builds the scripted answers of a fake UPnP gateway and reads back what clients sent to it. The
 * root description is served as a plain page, while each SOAP answer is stored under the control
 * path joined to "#" and the action name. The constructor scripts a gateway that accepts mappings.
 * Later calls overwrite single entries in the same server, so a test can change one answer and
 * leave the others standing.
 */
#include "stub_igd.h"

namespace quorvant::testing {
namespace {

constexpr const char* ROOT = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>stub</friendlyName>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>)";

std::string envelope(const std::string& body) {
  return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
         R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
         body + "</s:Body></s:Envelope>";
}

}  // namespace

HttpTestResponse soap_ok(const std::string& action, const std::string& inner) {
  return {200,
          envelope("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner +
                   "</u:" + action + "Response>"),
          {{"Content-Type", "text/xml"}}};
}

// The fault travels with HTTP status 500, and the UPnP code sits inside the detail element, so a
// client has to read the body of a failed request to learn it.
HttpTestResponse soap_error(int code) {
  return {500,
          envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                   "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                   std::to_string(code) + "</errorCode><errorDescription>stub</errorDescription></UPnPError>"
                   "</detail></s:Fault>"),
          {{"Content-Type", "text/xml"}}};
}

StubIgd::StubIgd() {
  control_url("/ctl/IPConn");
  server.set("/ctl/IPConn#AddPortMapping", soap_ok("AddPortMapping"));
  server.set("/ctl/IPConn#DeletePortMapping", soap_ok("DeletePortMapping"));
  external("198.51.100.50");
}

// Only the address named in the description changes; the scripted SOAP answers stay under
// /ctl/IPConn.
void StubIgd::control_url(const std::string& url) {
  std::string root = ROOT;
  // The 11 is the length of "/ctl/IPConn". The event address /evt/IPConn does not match, so the
  // control address is the first and only hit. Editing that path in ROOT means changing both the
  // search text and this length.
  root.replace(root.find("/ctl/IPConn"), 11, url);
  server.set("/rootDesc.xml", {200, root, {{"Content-Type", "text/xml"}}});
}

void StubIgd::external(const std::string& address) {
  server.set("/ctl/IPConn#GetExternalIPAddress",
             soap_ok("GetExternalIPAddress", "<NewExternalIPAddress>" + address + "</NewExternalIPAddress>"));
}

std::vector<std::string> StubIgd::bodies(const std::string& action) const {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) {
    auto soap = request.headers.find("soapaction");
    // The action is matched as a substring after "#", so a name that begins another action's name
    // would collect both. Requests without the header, such as the fetch of the description, are
    // passed over.
    if (soap != request.headers.end() && soap->second.find("#" + action) != std::string::npos)
      out.push_back(request.body);
  }
  return out;
}

}  // namespace quorvant::testing
