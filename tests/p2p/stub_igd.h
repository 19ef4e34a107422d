// The stub UPnP gateway of the tests: the test HTTP server answering a root description and
// the SOAP control of one WANIPConnection service, with scripted answers and a request log.
#pragma once

#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace quorvant::testing {

// A SOAP success answer to `action` with `inner` inside the response element.
HttpTestResponse soap_ok(const std::string& action, const std::string& inner = "");
// A SOAP fault carrying UPnP error `code`.
HttpTestResponse soap_error(int code);

struct StubIgd {
  // Answers the description and accepts AddPortMapping and DeletePortMapping; external address
  // 198.51.100.50.
  StubIgd();
  // The description names `url` as the control address (relative to the server or absolute).
  void control_url(const std::string& url);
  // GetExternalIPAddress answers `address`.
  void external(const std::string& address);
  // The SOAP bodies of the requests for `action`, in order.
  std::vector<std::string> bodies(const std::string& action) const;
  std::string root_url() const { return server.url("/rootDesc.xml"); }

  HttpTestServer server;
};

}  // namespace quorvant::testing
