// The saving test module: fixed grid results, the save parameters and a background saver.
#include "modules/saving/support/SavingTestModule.h"

#include <chrono>

#include "fileformats/saving/SaveBackground.h"
#include "fileformats/support/TestNodes.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"

namespace vexal::test {

namespace {

/// The device type the saved files name.
constexpr const char* kDeviceType = "BRALOLI";

template <typename T>
std::shared_ptr<qvData<T>> gridNode(std::vector<T> samples) {
  auto node = testing::makeNode<T>(true, {testing::ChunkSpec<T>{1, std::move(samples), 2}});
  ChunkHeader& header = *node->chunks().back()->header;
  header.grid_columns = 2;
  header.system_time = 1646471222000000ull;
  return node;
}

}  // namespace

SavingTestModuleImpl::SavingTestModuleImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  // Resting for an hour when idle: only the saver, once it has written a job, lets "save/save" go back
  // to 0 in time.
  setIdleRestLimit(std::chrono::hours(1));
  std::vector<CoreImpedanceSample> impedance;
  for (uint64_t k = 0; k < 4; ++k) impedance.push_back(testing::impedanceSample(k));
  results_.emplace("/dev8/imps/0/sample", gridNode(impedance));
  results_.emplace("/dev8/demods/0/sample", gridNode(testing::demodSamples(4)));
  results_.emplace("/savingtestmodule/status", gridNode(std::vector{CoreDouble(1, 1.0)}));
  save_ = std::make_unique<detail::ModuleSave>(
      *this, SaveBackground::make("SaveBackgroundTest", context.carrier, context.saveBase), kName, "test",
      [this] { return detail::holdsData(results_); });
}

void SavingTestModuleImpl::onThreadStart() { addChild(save_->getSaveBackground()); }

void SavingTestModuleImpl::step() { rest(std::chrono::milliseconds(1)); }

void SavingTestModuleImpl::serveSaves() { save_->processSaveRequest(results_, kDeviceType); }

void SavingTestModuleImpl::handOverResults(CoreNodeTree& tree) {
  save_->saveOnRead(results_, kDeviceType);
  for (const auto& [path, node] : results_) tree[path] = node;
}

void SavingTestModuleImpl::readSpecifics(CoreNodeTree& tree) {
  if (awaitResults(tree, std::chrono::seconds(8)) == detail::ResultHandOver::Outcome::timedOut)
    VEXAL_THROW(QVAPIException("Timeout during read in savingTestModule module."));
}

SavingTestModule::SavingTestModule(const ModuleContext& context) : CoreModule(SavingTestModuleImpl::make(context)) {}

void registerSavingTestModuleKind() { addModuleKind(moduleKindOf<SavingTestModule>(nullptr)); }

}  // namespace vexal::test
