// The node-property documents compiled into the library (device nodes and module parameters).
#pragma once

#include <string_view>

namespace vexal {

/// The device node document, used when no "NodeProps.xml" can be opened.
std::string_view embeddedDeviceNodePropsDocument();

/// The module parameter document, used when no "ModuleNodeProps.xml" can be opened.
std::string_view embeddedModuleNodePropsDocument();

}  // namespace vexal
