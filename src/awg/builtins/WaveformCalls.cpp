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
  if (args.size() == 1) refuse(93, name);
  std::vector<Value> values;
  values.reserve(args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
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
    // The generator counts the values from 1; they stand behind the name, so
    // the number is the argument's position in this list.
    throw CustomFunctionsValueException(e.what(), e.argumentNumber());
  }
}

EvalResultsPtr CustomFunctions::callWaveformFunction(const std::string& name, const BuiltinArguments& args,
                                                     Resources& scope) {
  BuiltinArguments named;
  named.reserve(args.size() + 1);
  named.push_back(EvalResultValue{varString, kindNone, Value(name), -1});
  named.insert(named.end(), args.begin(), args.end());
  try {
    return generate(named, scope);
  } catch (CustomFunctionsValueException& e) {
    // Positions of the caller's list have no name in front; a position 0
    // (the function itself) names no argument.
    const uint64_t position = e.argumentIndex();
    throw CustomFunctionsValueException(e.what(), position == 0 ? std::numeric_limits<uint64_t>::max() : position - 1);
  }
}

}  // namespace vexal::awg
