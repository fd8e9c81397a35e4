// Waveform function calls: generate(name, ...) and calls of a waveform function by its own name.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/waveforms/WaveformExceptions.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <limits>

namespace vexal::awg {

using builtin::refuse;

EvalResultsPtr CustomFunctions::generate(const BuiltinArguments& args, Resources&) {
  if (args.empty() || args[0].varType != varString) refuse(98);
  const std::string name = args[0].value.toString();
  // The generator counts the values from 1; they stand behind the name, so
  // the number is the argument's position in this list.
  return generateFrom(name, args, 1, 0);
}

EvalResultsPtr CustomFunctions::callWaveformFunction(const std::string& name, const BuiltinArguments& args,
                                                     Resources&) {
  // Positions of the caller's list have no name in front; a position 0 (the
  // function itself) names no argument.
  return generateFrom(name, args, 0, 1);
}

EvalResultsPtr CustomFunctions::generateFrom(const std::string& name, const BuiltinArguments& args, size_t first,
                                             uint64_t positionOffset) {
  if (args.size() <= first) refuse(93, name);
  // The values go into the list the last call used, taken for this call (a
  // call in a loop allocates none), and go back to it at the end.
  std::vector<Value> values = std::move(argumentValues_);
  struct GiveBack {
    std::vector<Value>& values;
    std::vector<Value>& list;
    ~GiveBack() {
      values.clear();
      list = std::move(values);
    }
  } giveBack{values, argumentValues_};
  values.clear();
  values.reserve(args.size() - first);
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i].varType == varVar) refuse(99, name);
    if (args[i].kind == kindArg) {
      // A parameter's value is not known while its function is checked: no waveform yet.
      auto r = newResults();
      r->setValue(EvalResultValue{varWave, kindArg, Value(std::string()), -1});
      return r;
    }
    values.push_back(args[i].value);
  }
  try {
    return generator_.evaluate(name, values);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    const uint64_t number = e.argumentNumber();
    throw CustomFunctionsValueException(e.what(), number < positionOffset ? std::numeric_limits<uint64_t>::max()
                                                                          : number - positionOffset);
  }
}

}  // namespace vexal::awg
