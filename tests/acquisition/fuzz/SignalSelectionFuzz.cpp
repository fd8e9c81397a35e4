// Fuzz entry: a subscription text as a caller writes it ("path.signal.operation..."). Whatever the
// text, the selection either refuses it or gives a record whose indices it can add, complex
// signals with two of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/SignalSelection.h"
#include "foundation/utilities/PathSignalPair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto selection = vexal::makeSigInfo(vexal::PathSignalPair(text));
  if (!selection) return 0;
  std::vector<std::uint64_t> indices;
  selection->addFieldIndices(indices);
  const bool complex = selection->signalKind == vexal::SignalKind::complex;
  if (indices.empty() || indices.size() > (complex ? 2u : 1u)) std::abort();
  if (selection->complexSelector == vexal::ComplexSelector::filter && !complex) std::abort();
  return 0;
}
