// The advisor-wave module parameter: published by the module, read out as a streaming wave node.
#include "modules/framework/ModuleParamCoreAdvisorWave.h"

#include "nodes/qvData.h"

namespace vexal::detail {

namespace {
/// Chunk-header flag that marks a published advisor result.
constexpr uint32_t kAdvisorWaveFlag = 0x10;
}  // namespace

ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::mutex& mutex, const std::string& name, int32_t flags)
    : ModuleParamBase(mutex, name, flags | kParamReadOnly, {}) {}

std::shared_ptr<qvNode> ModuleParamCoreAdvisorWave::toNode() const {
  auto node = std::make_shared<qvData<CoreAdvisorWave>>(true, value_);
  node->lastChunkHeader()->setFlag(kAdvisorWaveFlag, true);
  return node;
}

void ModuleParamCoreAdvisorWave::setWave(const CoreAdvisorWave& wave) {
  logDeprecated();
  {
    const std::lock_guard<std::mutex> lock(mutex());
    value_ = wave;
  }
  markChanged();
}

}  // namespace vexal::detail
