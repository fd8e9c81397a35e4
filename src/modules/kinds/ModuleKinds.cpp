// The list of the library's module kinds.
#include "modules/kinds/ModuleKinds.h"

#include <mutex>

#include "foundation/Exceptions.h"
#include "modules/awg/AwgModule.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "modules/devicesettings/DeviceSettingsSave.h"
#include "modules/impedance/ImpedanceModule.h"
#include "modules/multidevicesync/MultiDeviceSyncModule.h"
#include "modules/pidadvisor/PidAdvisorModule.h"
#include "modules/plladvisor/PllAdvisorModule.h"
#include "modules/precompadvisor/PrecompAdvisorModule.h"
#include "modules/quantumanalyzer/QuantumAnalyzerModule.h"
#include "modules/recorder/RecorderModule.h"
#include "modules/saveengine/SaveEngine.h"
#include "modules/scope/ScopeModule.h"
#include "modules/sweeper/SweeperModule.h"
#include "modules/zoomfft/ZoomFFTModule.h"
#include "session/ApiSession.h"

namespace vexal {

namespace {

/// The library's module kinds: one line per kind, in the order in which `qvDAQServer` defines their
/// factories. Listing a kind here is what makes it creatable by name from C++, C and Python, also in
/// a program that links the static libraries (nothing depends on a registration at load time).
std::vector<ModuleKind> libraryKinds() {
  return {
      moduleKindOf<SweeperModule>("SweeperModule"),
      moduleKindOf<ZoomFFTModule>("ZoomFFTModule"),
      moduleKindOf<RecorderModule>("RecorderModule"),
      moduleKindOf<PidAdvisor>("PidAdvisorModule"),
      moduleKindOf<DeviceSettingsSave>("DeviceSettingsModule"),
      moduleKindOf<AwgModule>("AwgModule"),
      moduleKindOf<PrecompAdvisor>("PrecompensationAdvisorModule"),
      moduleKindOf<ImpedanceModule>("ImpedanceModule"),
      moduleKindOf<ScopeModule>("ScopeModule"),
      moduleKindOf<PllAdvisor>(nullptr),
      moduleKindOf<MultiDeviceSyncModule>("MultiDeviceSyncModule"),
      moduleKindOf<QuantumAnalyzerModule>("QuantumAnalyzerModule"),
      moduleKindOf<DataAcquisitionModule>("DataAcquisitionModule"),
      moduleKindOf<SaveEngine>(nullptr),
  };
}

struct AddedKinds {
  std::mutex mutex;
  std::vector<ModuleKind> kinds;
};

AddedKinds& addedKinds() {
  static AddedKinds added;
  return added;
}

}  // namespace

std::vector<ModuleKind> moduleKinds() {
  std::vector<ModuleKind> kinds = libraryKinds();
  AddedKinds& added = addedKinds();
  const std::lock_guard<std::mutex> lock(added.mutex);
  kinds.insert(kinds.end(), added.kinds.begin(), added.kinds.end());
  return kinds;
}

std::optional<ModuleKind> findModuleKind(const std::string& name) {
  for (ModuleKind& kind : moduleKinds())
    if (kind.name() == name) return std::move(kind);
  return std::nullopt;
}

void addModuleKind(ModuleKind kind) {
  if (findModuleKind(kind.name())) return;
  AddedKinds& added = addedKinds();
  const std::lock_guard<std::mutex> lock(added.mutex);
  added.kinds.push_back(std::move(kind));
}

uint64_t makeModuleByName(ApiSession& session, const std::string& name) {
  const std::optional<ModuleKind> kind = findModuleKind(name);
  if (!kind) VEXAL_THROW(ApiNotFoundException(name));
  return session.makeModuleFromFactory(kind->factory);
}

}  // namespace vexal
