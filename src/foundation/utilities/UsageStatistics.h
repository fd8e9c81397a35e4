// Usage events: the JSON text that tells the data server which feature of the library a client opened.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// The feature of the library that a usage event names.
enum class UsageObjectType : std::int32_t {
#define VEXAL_USAGE_FEATURE(id, name) name = id,
#include "foundation/utilities/UsageFeatures.def"
#undef VEXAL_USAGE_FEATURE
};

/// What the client did with the feature.
enum class UsageAction : std::int32_t { open = 0 };

/// The event text {"<device>": {"<client>": {"<feature>": "<action>"}}} as indented JSON;
/// dots in the device or client text add levels. A feature id without a name is
/// logged and reported as "unknown"; an action id without a name throws QVAPIException.
std::string recordUsage(const std::string& device, const std::string& client, UsageObjectType object,
                        UsageAction action);

}  // namespace vexal
