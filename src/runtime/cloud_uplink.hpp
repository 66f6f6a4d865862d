#pragma once
// The runtime service's uplink client: the cloud uplink's handle behind the
// runtime's UplinkClient interface, with its status records mapped to the
// runtime's status payload and its overflow drops counted in the pipeline
// counters.

#include "runtime/runtime_service.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <string>

namespace zelto::app {

/// Starts one cloud uplink client per call, on `executor`, timed by `clock`.
/// `extra_ca_pem` is trusted besides the system's certificates (tests).
UplinkClientFactory cloud_uplink_factory(boost::asio::any_io_executor executor, const Clock& clock,
                                         std::string extra_ca_pem = {});

}  // namespace zelto::app
