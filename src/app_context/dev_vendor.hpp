#pragma once
// Development runs against a loopback stand-in of the vendor service over
// HTTPS (ZELTO_DEV_API_BASE_URL on 127.0.0.1, with its certificate in
// ZELTO_DEV_CA_FILE): the native clients that call the vendor trust that
// certificate beside the system store, as the window does for that host.
// A shipped run sets neither, and every client keeps the system store alone.

#include "live_collector/collector_events.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zelto::http {
class Client;
}

namespace zelto::app {

/// Whether `authority` is "127.0.0.1:PORT" or "localhost:PORT" with a port of 1 to 65535.
bool is_loopback_authority(std::string_view authority);

/// The text of a PEM file that holds a certificate; empty when the file
/// cannot be read or holds none.
std::string read_pem_certificate(const std::string& path);

/// The stand-in's certificate: the PEM text of ZELTO_DEV_CA_FILE when
/// ZELTO_DEV_API_BASE_URL is an https URL whose authority is 127.0.0.1 with a
/// port; empty otherwise.
std::string dev_vendor_ca_pem(const collector::EnvLookup& env = &collector::process_env);

/// A client for the vendor's routes that trusts the stand-in's certificate,
/// or null when there is none (the caller's default client applies).
std::shared_ptr<const http::Client> dev_vendor_client(const collector::EnvLookup& env = &collector::process_env);

}  // namespace zelto::app
