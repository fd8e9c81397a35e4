// A small saving module for the tests of module saving: fixed results on a grid, the seven save parameters
// and a background saver.
#pragma once

#include <memory>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/saving/ModuleSave.h"

namespace vexal::test {

/// The implementation of "savingTestModule". Its results are an impedance node and a demodulator node of
/// the device dev8, each one chunk of four samples on a grid of 2 x 2 (so every text format has data), and
/// a node of the module's own. Every step lets its `ModuleSave` queue a requested save; a waiting reader
/// gets the results (saved first when "save/saveonread" is 1).
class SavingTestModuleImpl final : public detail::CoreModuleImpl, public SharedMaker<SavingTestModuleImpl> {
 public:
  static constexpr const char* kName = "savingTestModule";

  double progress() override { return 1.0; }
  void readSpecifics(CoreNodeTree& tree) override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;

 private:
  friend class SharedMaker<SavingTestModuleImpl>;
  explicit SavingTestModuleImpl(const ModuleContext& context);

  CoreNodeTree results_;
  std::unique_ptr<detail::ModuleSave> save_;
};

/// The public module object of the saving test module.
class SavingTestModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::Numeric;
  static std::string moduleName() { return SavingTestModuleImpl::kName; }

  explicit SavingTestModule(const ModuleContext& context);
};

/// Adds "savingTestModule" to the module kinds that sessions create by name.
void registerSavingTestModuleKind();

}  // namespace vexal::test
