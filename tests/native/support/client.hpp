// Request clients for the native tests: on installation settings of the test's choosing (none
// by default) with a store of their own, and limits of its choosing.
#pragma once

#include <memory>

#include "base/installation.hpp"
#include "net/http_request.hpp"
#include "secrets/secret_store.hpp"

namespace vt::testing {

inline std::unique_ptr<net::Client> make_client(json settings = json::object(),
                                                net::ClientLimits limits = {}) {
  auto installation = std::make_shared<const installation::Settings>(std::move(settings));
  return std::make_unique<net::Client>(installation, std::make_shared<secrets::Store>(installation),
                                       limits);
}

// One client with the program's limits for the whole test process (its network thread stops at
// exit, with whatever is still in flight).
inline net::Client& default_client() {
  static const std::unique_ptr<net::Client> client = make_client();
  return *client;
}

}  // namespace vt::testing
