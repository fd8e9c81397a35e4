// The two process-wide NodeProps instances over the embedded documents.
#pragma once

#include "nodeprops/NodeProps.h"

#include <memory>

namespace vexal {

/// A new NodeProps of the device node document ("NodeProps.xml" in the current directory when readable).
std::unique_ptr<NodeProps> makeDeviceNodeProps();

/// A new NodeProps of the module parameter document ("ModuleNodeProps.xml" when readable).
std::unique_ptr<NodeProps> makeModuleNodeProps();

/// The process-wide device node properties shared by the client sessions, made on first use.
/// A failed construction throws and is tried again on the next call.
NodeProps& deviceNodeProps();

/// The process-wide module parameter properties shared by the module threads, made on first use.
NodeProps& moduleNodeProps();

}  // namespace vexal
