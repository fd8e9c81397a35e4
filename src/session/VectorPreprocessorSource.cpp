/*
 * One process-wide object joins the node-property rules, which give a preprocessor's name for a
 * path, with a locked map from names to registered preprocessors. Sessions query it through the
 * abstract interface, while registration reaches the concrete object.
 */
#include "session/VectorPreprocessorSource.h"

#include <map>
#include <mutex>

#include "nodeprops/SharedNodeProps.h"
#include "nodeprops/ValuePreprocessor.h"
#include "session/FenwyWaveformPreprocessor.h"

namespace vexal {

namespace {

/// The node-property rules decide; preprocessors are found by the name the rule gives.
class NodePropsPreprocessorSource final : public VectorPreprocessorSource {
 public:
  /// The device document names the FENWY waveform preprocessor, which the sessions bring along.
  NodePropsPreprocessorSource() { add(FenwyWaveformPreprocessor::instance()); }

  bool hasPreprocessor(const std::string& path) override { return deviceNodeProps().hasProperty(path, "preprocessor"); }

  const ValuePreprocessor& preprocessorFor(const std::string& path, const std::string& family) override {
    // Resolved before the lock is taken, so the mutex guards the map alone.
    const std::string name = deviceNodeProps().resolveDeviceProperty(path, "preprocessor", family);
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = registered_.find(name);
    return found == registered_.end() ? defaultValuePreprocessor() : *found->second;
  }

  void add(const ValuePreprocessor& preprocessor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only the address is kept, and a later preprocessor of the same name replaces the earlier
    // one.
    registered_[preprocessor.name()] = &preprocessor;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, const ValuePreprocessor*> registered_;
};

// Built on the first call, whether that is a lookup or a registration, so the FENWY preprocessor
// is in the map before either proceeds.
NodePropsPreprocessorSource& source() {
  static NodePropsPreprocessorSource instance;
  return instance;
}

}  // namespace

VectorPreprocessorSource& deviceVectorPreprocessors() { return source(); }

void registerValuePreprocessor(const ValuePreprocessor& preprocessor) { source().add(preprocessor); }

}  // namespace vexal
