/*
 * Finds a UPnP gateway with miniupnpc and adds, reads or deletes port mappings on it. The search
 * yields a control URL and a service type as plain strings, and every later request takes that
 * pair, so no library object outlives the search. A failed request comes back as a UpnpError
 * inside std::expected. UpnpMapping keeps the gateway and address of one mapping, so that renewing
 * and removing use the same values.
 */
#include "p2p/upnp.h"

#include <memory>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#if MINIUPNPC_API_VERSION < 14 || MINIUPNPC_API_VERSION > 17
#error "the calls below follow miniupnpc API versions 14 to 17"
#endif

namespace quorvant::p2p {
namespace {

// Codes above 0 are the gateway's and are kept, so 718 stays 718; the library's own negative codes
// become 0. Without a library text the message is built from the number, since a std::string
// cannot be made from null.
UpnpError error_of(int code) {
  const char* text = strupnperror(code);
  return {code > 0 ? code : 0, text ? std::string(text) : "UPnP: ошибка " + std::to_string(code)};
}

struct DeviceList {
  UPNPDev* devices = nullptr;
  ~DeviceList() { freeUPNPDevlist(devices); }
};

struct Urls {
  UPNPUrls urls{};
  ~Urls() { FreeUPNPUrls(&urls); }
};

}  // namespace

UpnpResult<UpnpGateway> upnp_find_gateway(const std::optional<std::string>& root_url,
                                          std::chrono::milliseconds search_timeout) {
  // Zeroed at declaration, so that its destructor can run on every return below, even when the
  // library has filled nothing in.
  Urls urls;
  IGDdatas data{};
  char lan_address[64] = {};
  if (root_url) {
    if (!UPNP_GetIGDFromUrl(root_url->c_str(), &urls.urls, &data, lan_address, sizeof lan_address))
      return std::unexpected(UpnpError{0, "UPnP: нет описания шлюза по " + *root_url});
  } else {
    int error = 0;
    DeviceList list;
    // The library waits the whole delay for each type it asks for, one after the other (its
    // default list of four took four times the time-out), so two types share the time-out:
    // gateways first, then any root device for those that answer only to that.
    static const char* const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", "upnp:rootdevice",
                                        nullptr};
    // A time-out of 3000 ms gives each of the two types 1500 ms.
    int delay = static_cast<int>(search_timeout.count() / 2);
    list.devices = upnpDiscoverDevices(types, delay, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!list.devices) return std::unexpected(UpnpError{0, "UPnP: шлюз не найден"});
    // Only 0, no device at all, ends here; other answers go on to the control URL check below.
    if (UPNP_GetValidIGD(list.devices, &urls.urls, &data, lan_address, sizeof lan_address) == 0)
      return std::unexpected(UpnpError{0, "UPnP: шлюз не найден"});
  }
  // A description without a connection service (or no description at all) leaves these empty.
  if (!urls.urls.controlURL || !*urls.urls.controlURL || !*data.first.servicetype)
    return std::unexpected(UpnpError{0, "UPnP: у шлюза нет адреса управления"});
  // Both values are copied into strings here, before `urls` frees the library's memory.
  return UpnpGateway{urls.urls.controlURL, data.first.servicetype};
}

UpnpResult<void> upnp_add_mapping(const UpnpGateway& gateway, const platform::SockAddr& internal,
                                  std::uint32_t lease_seconds, const std::string& description) {
  std::string port = std::to_string(internal.port);
  std::string lease = std::to_string(lease_seconds);
  // The null remote host leaves the mapping open to any sender.
  int rc = UPNP_AddPortMapping(gateway.control_url.c_str(), gateway.service_type.c_str(), port.c_str(), port.c_str(),
                               internal.ip.to_string().c_str(), description.c_str(), "UDP", nullptr, lease.c_str());
  if (rc != UPNPCOMMAND_SUCCESS) return std::unexpected(error_of(rc));
  return {};
}

UpnpResult<std::string> upnp_external_address(const UpnpGateway& gateway) {
  char address[40] = {};  // miniupnpc writes at most 16 bytes
  int rc = UPNP_GetExternalIPAddress(gateway.control_url.c_str(), gateway.service_type.c_str(), address);
  if (rc != UPNPCOMMAND_SUCCESS) return std::unexpected(error_of(rc));
  return std::string(address);
}

UpnpResult<void> upnp_delete_mapping(const UpnpGateway& gateway, std::uint16_t port) {
  std::string text = std::to_string(port);
  // Protocol and port identify the mapping, so both must match what upnp_add_mapping sent.
  int rc = UPNP_DeletePortMapping(gateway.control_url.c_str(), gateway.service_type.c_str(), text.c_str(), "UDP",
                                  nullptr);
  if (rc != UPNPCOMMAND_SUCCESS) return std::unexpected(error_of(rc));
  return {};
}

// To keep the mapping, the caller repeats this before the lease runs out.
UpnpResult<void> UpnpMapping::renew() const {
  return upnp_add_mapping(gateway, internal, UPNP_LEASE_SECONDS, UPNP_DESCRIPTION);
}

UpnpResult<void> UpnpMapping::remove() const { return upnp_delete_mapping(gateway, internal.port); }

}  // namespace quorvant::p2p
