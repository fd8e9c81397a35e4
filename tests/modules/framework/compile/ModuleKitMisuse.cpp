// Module code that must not compile, one case per REFUSED_ block (tests/support/compile_refusals.py):
// a value of another type than the parameter's, and a module that takes over the end of its thread.
// Without a case the file compiles, so every refusal is the case's own.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/ParamHandle.h"

namespace vexal::detail {

/// The values each kind of parameter takes.
void setValuesOfTheParametersTypes(const IntParam& integer, const DoubleParam& number, const StringParam& text,
                                   const VectorParam& vector) {
  integer.set(3);
  integer.set(uint64_t{3});
  integer.set(true);
  integer.setSilent(int32_t{2});
  number.set(2.5);
  number.set(2.5f);
  number.setSilent(0.5);
  text.set("text");
  text.set(std::string("text"));
  text.setSilent(std::string("text"));
  vector.set(std::vector<double>{1.0, 2.0});
#ifdef REFUSED_FRACTION_INTO_INTEGER
  integer.set(2.7);
#endif
#ifdef REFUSED_SILENT_FRACTION_INTO_INTEGER
  integer.setSilent(0.5);
#endif
#ifdef REFUSED_FLAG_INTO_DOUBLE
  number.set(true);
#endif
#ifdef REFUSED_INTEGER_INTO_DOUBLE
  number.set(int64_t{4});
#endif
#ifdef REFUSED_NUMBER_INTO_TEXT
  text.set(1.0);
#endif
}

/// A module ends its thread's work through its own hook; the end of the thread stays the framework's.
class ExitingModule : public CoreModuleImpl {
 protected:
  using CoreModuleImpl::CoreModuleImpl;
  double progress() override { return 0.0; }
  void step() override {}
  void onExit() override {}
#ifdef REFUSED_THREAD_EXIT_OVERRIDE
  void onThreadExit() override {}
#endif
};

}  // namespace vexal::detail
