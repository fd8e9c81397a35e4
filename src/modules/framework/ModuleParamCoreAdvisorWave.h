// Module parameter holding the result wave of a control advisor.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/framework/ModuleParamBase.h"
#include "nodes/records/CoreWaves.h"

namespace vexal::detail {

/// The result wave of a control advisor; always read-only, published by the module with `setWave`.
class ModuleParamCoreAdvisorWave final : public ModuleParamBase {
 public:
  ModuleParamCoreAdvisorWave(std::mutex& mutex, const std::string& name, int32_t flags);

  using ModuleParamBase::setDouble;
  using ModuleParamBase::setInt;
  std::shared_ptr<qvNode> toNode() const override;
  std::string typeName() const override { return "QVAdvisorWave"; }
  /// Numeric settings mean nothing to a wave.
  void setInt(int64_t, bool) override {}
  void setDouble(double, bool) override {}

  void setWave(const CoreAdvisorWave& wave);

 private:
  CoreAdvisorWave value_;
};

}  // namespace vexal::detail
