#include "nodeprops/SharedNodeProps.h"

#include "nodeprops/EmbeddedNodePropsDocuments.h"

namespace vexal {
namespace {

std::unique_ptr<NodeProps> makeNodeProps(const char* fileName, std::string_view document) {
  return std::make_unique<NodeProps>(
      std::make_shared<GenericNodePropsContext>(fileName, document.data(), document.size()));
}

}  // namespace

std::unique_ptr<NodeProps> makeDeviceNodeProps() {
  return makeNodeProps("NodeProps.xml", embeddedDeviceNodePropsDocument());
}

std::unique_ptr<NodeProps> makeModuleNodeProps() {
  return makeNodeProps("ModuleNodeProps.xml", embeddedModuleNodePropsDocument());
}

// Function-local statics give the one-time guard: an initialiser that throws leaves the instance
// unmade, and the next call tries again.
NodeProps& deviceNodeProps() {
  static const std::unique_ptr<NodeProps> instance = makeDeviceNodeProps();
  return *instance;
}

NodeProps& moduleNodeProps() {
  static const std::unique_ptr<NodeProps> instance = makeModuleNodeProps();
  return *instance;
}

}  // namespace vexal
