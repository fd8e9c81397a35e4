// Reading discovery messages from parsed JSON objects (private: needs Boost.JSON).
#pragma once

#include <cstdint>

#include <boost/json/object.hpp>

#include "discovery/DiscoveryRecords.h"

namespace vexal::detail {

/// The kind named by the member "request", compared byte for byte; anything else is none.
DiscoveryMessageKind parseMessageKind(const boost::json::object& message);

/// servers when the object has a member "servers" of any type; devices only on an instrument.
std::uint8_t discoveryContentOf(const boost::json::object& message);

/// Fills kind, version, id, minDiscoveryVersion and origin of `answer` by the reading rules.
void parseDiscoveryHeader(const boost::json::object& message, DiscoveryAnswer& answer);

/// The header, the content flags and the top-level "devices" and "servers" arrays.
DiscoveryAnswer parseDiscoveryAnswer(const boost::json::object& message);

/// One device object, with the normalisations of owner, status and minimum server revision.
DiscoveredDevice parseDiscoveredDevice(const boost::json::object& object);

/// One server object with its nested devices.
DiscoveredServer parseDiscoveredServer(const boost::json::object& object);

}  // namespace vexal::detail
