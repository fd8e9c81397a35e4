// The signal a subscription text names in the samples of its node family, and the rules for the
// operations after a signal.
#include "acquisition/SignalSelection.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <utility>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathSignalPair.h"

namespace vexal {

namespace {

// Turns a parsed subscription text into a SignalSelection in two stages. First the node path is
// matched against the known sample families, which gives the signal's field index and kind; then
// the operations are consumed front to back in the fixed order fft with its selector, filter, pwr,
// avg or std. A refusal at either stage is logged and copied to the caller's reason, and the
// result is empty. Calls share only constant tables and the compiled path patterns.
struct SignalEntry {
  std::string_view name;
  uint64_t index;
};

/// What a signal name selects.
struct SelectedSignal {
  uint64_t index;
  SignalKind kind = SignalKind::plain;
};

// These indices go straight into SignalSelection::fieldIndex, so they must match the field order
// of the aux input samples.
constexpr std::array kAuxInSignals{SignalEntry{"auxin0", 0}, SignalEntry{"auxin1", 1}};

// All trigger bits from bit 18 upward (the AWG sequencer's index), which demodulator, impedance and
// counter samples carry alike.
constexpr SignalEntry kAwgSequence{"trigawgseq", 118};

template <size_t N>
std::optional<SelectedSignal> findIn(const std::array<SignalEntry, N>& table, const std::string& name) {
  // The comparison is exact: a name in other letter case is not found here, although the path
  // patterns ignore case.
  const auto it = std::find_if(table.begin(), table.end(), [&](const SignalEntry& e) { return e.name == name; });
  return it == table.end() ? std::nullopt : std::optional(SelectedSignal{it->index});
}

// Keeps only the bit's index; the kind stays plain, and an unknown bit passes through as an empty
// result.
std::optional<SelectedSignal> triggerBitSignal(std::optional<TriggerBit> bit) {
  return bit ? std::optional(SelectedSignal{bit->index}) : std::nullopt;
}

// A trigger bit of a sample kind by its name, or the AWG sequencer's index.
std::optional<SelectedSignal> triggerBitSignal(const std::string& name,
                                               std::optional<TriggerBit> (*bitOf)(std::string_view)) {
  // Index 118 is 100 + 18: from 100 on, an index addresses the trigger field, here from bit 18.
  // The name is tested before the single-bit names.
  if (name == kAwgSequence.name) return SelectedSignal{kAwgSequence.index};
  return triggerBitSignal(bitOf(name));
}

// A signal of demodulator or impedance samples, as the subscriptions to one kind of them name it.
std::optional<SelectedSignal> sampleSignal(const std::string& name, SignalNameReader reader) {
  // Named sample fields win over trigger bits, and only they can bring a kind other than plain.
  if (const SampleSignalName* e = sampleSignalName(name, reader)) return SelectedSignal{e->index, e->kind};
  return triggerBitSignal(name, sampleTriggerBit);
}

std::optional<SelectedSignal> counterSignal(const std::string& name) {
  if (name == "value") return SelectedSignal{0};
  return triggerBitSignal(name, counterTriggerBit);
}

/// Logs why a subscription text is refused and tells the caller who asked (`makeSigInfo`).
class Refusal {
 public:
  // The pointer is not owned and may be null; it must stay valid as long as this object is used.
  explicit Refusal(std::string* reason) : reason_(reason) {}
  // T only picks the type of the empty optional, so that both lookUp and makeSigInfo can return
  // the refusal directly.
  template <class T>
  std::optional<T> refuse(logging::Severity severity, const std::string& text) const {
    if (severity == logging::Severity::warning)
      VEXAL_LOG(warning) << text;
    else
      VEXAL_LOG(error) << text;
    // Written only on refusal, so after a success the caller's string still holds what it held
    // before.
    if (reason_ != nullptr) *reason_ = text;
    return std::nullopt;
  }

 private:
  std::string* reason_;
};

// The signal in the samples of a node family, or nothing after logging why it is refused.
std::optional<SelectedSignal> lookUp(const std::string& path, const std::string& signal, bool& demodComplex,
                                     const Refusal& refusal) {
  // The patterns are compiled on the first call and then reused. regex_match demands the whole
  // path, so "/DEV1/demods/0/sample" fits but "/dev1/demods/0/sample/x" does not.
  static const boost::regex demods("/dev[0-9]+/demods/[0-9]+/sample", boost::regex::icase);
  static const boost::regex imps("/dev[0-9]+/imps/[0-9]+/sample", boost::regex::icase);
  static const boost::regex auxins("/dev[0-9]+/auxins/[0-9]+/sample", boost::regex::icase);
  static const boost::regex cnts("/dev[0-9]+/cnts/[0-9]+/sample", boost::regex::icase);
  static const boost::regex triggers("/dev[0-9]+/triggers/streams/[0-9]+/sample", boost::regex::icase);
  const auto refuse = [&](const char* family) {
    return refusal.refuse<SelectedSignal>(logging::Severity::error, std::string("Unknown or not supported ") + family +
                                                                        " signal '" + signal + "'. Ignored.");
  };
  const auto nodeLevel = [&](const char* family) {
    return refusal.refuse<SelectedSignal>(
        logging::Severity::error, std::string("Node level subscription is not supported for ") + family + ". Ignored.");
  };
  if (boost::regex_match(path, demods)) {
    const std::optional<SelectedSignal> e = sampleSignal(signal, kDemodSubscription);
    if (!e) return refuse("demod");
    // Only this branch sets the flag that makeSigInfo needs to allow "filter"; a complex impedance
    // signal leaves it false.
    demodComplex = e->kind == SignalKind::complex;
    return e;
  }
  if (boost::regex_match(path, imps)) {
    // Tested before the lookup so that the message speaks of the node level instead of an unknown
    // signal ''.
    if (signal.empty()) return nodeLevel("impedance");
    const std::optional<SelectedSignal> e = sampleSignal(signal, kImpedanceSubscription);
    return e ? e : refuse("impedance");
  }
  if (boost::regex_match(path, auxins)) {
    if (signal.empty()) return nodeLevel("auxins");
    const std::optional<SelectedSignal> e = findIn(kAuxInSignals, signal);
    return e ? e : refuse("auxin");
  }
  if (boost::regex_match(path, cnts)) {
    const std::optional<SelectedSignal> e = counterSignal(signal);
    return e ? e : refuse("counter");
  }
  if (boost::regex_match(path, triggers)) {
    const std::optional<SelectedSignal> e = triggerBitSignal(triggerStreamBit(signal));
    return e ? e : refuse("trigger");
  }
  // A path outside the five families takes any signal name, without a check, as plain field 0.
  return SelectedSignal{0};
}

// "filter" is missing here on purpose of the grammar: it must follow one of these selectors, so
// "fft.filter" yields nothing and is refused.
std::optional<ComplexSelector> selectorOf(const std::string& token) {
  static constexpr std::array<std::pair<std::string_view, ComplexSelector>, 4> kSelectors{
      {{"real", ComplexSelector::real},
       {"imag", ComplexSelector::imag},
       {"abs", ComplexSelector::abs},
       {"phase", ComplexSelector::phase}}};
  for (const auto& [name, selector] : kSelectors)
    if (name == token) return selector;
  return std::nullopt;
}

}  // namespace

void SignalSelection::addFieldIndices(std::vector<uint64_t>& indices) const {
  // New indices go to the end, so positions already handed out stay valid. Adding a complex signal
  // with fields 0 and 1 to [1] gives [1, 0].
  const auto add = [&indices](uint64_t index) {
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  };
  add(fieldIndex);
  // For other kinds the second index is 0, and adding it would request field 0 needlessly.
  if (signalKind == SignalKind::complex) add(secondFieldIndex);
}

std::optional<SignalSelection> makeSigInfo(const PathSignalPair& request, std::string* reason) {
  const Refusal refusal(reason);
  const auto refuse = [&](logging::Severity severity, const std::string& text) {
    return refusal.refuse<SignalSelection>(severity, text);
  };
  bool demodComplex = false;
  const std::optional<SelectedSignal> entry = lookUp(request.path(), request.signalName(), demodComplex, refusal);
  // The reason is already logged and stored by lookUp, so nothing is reported a second time.
  if (!entry) return std::nullopt;
  SignalSelection s;
  s.signalName = request.signalName();
  s.fieldIndex = entry->index;
  s.signalKind = entry->kind;
  // The imaginary part is taken to follow the real part directly in the field numbering.
  if (entry->kind == SignalKind::complex) s.secondFieldIndex = entry->index + 1;

  // Each accepted operation is popped from this local queue, so whatever remains at the end was
  // unknown or out of order.
  std::deque<std::string> ops = request.operations();
  if (!ops.empty() && ops.front() == "fft") {
    s.isFft = true;
    ops.pop_front();
    // A bare "fft" leaves the queue empty and ends in the same refusal as a wrong selector.
    const std::optional<ComplexSelector> selector = ops.empty() ? std::nullopt : selectorOf(ops.front());
    if (!selector)
      return refuse(logging::Severity::error,
                    "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', "
                    "'abs', or 'phase'. Signal ignored.");
    s.complexSelector = *selector;
    ops.pop_front();
  }
  if (!ops.empty() && ops.front() == "filter") {
    // Without a preceding "fft" the selector is still none, so this also refuses a lone "filter";
    // "phase" is refused too.
    const bool allowed =
        demodComplex && (s.complexSelector == ComplexSelector::real || s.complexSelector == ComplexSelector::imag ||
                         s.complexSelector == ComplexSelector::abs);
    if (!allowed)
      return refuse(logging::Severity::error,
                    "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex "
                    "selector of demodulator FFT(X+iY). Signal ignored.");
    // Replaces the selector read before: after "fft.real.filter" and "fft.abs.filter" the
    // selection is the same.
    s.complexSelector = ComplexSelector::filter;
    ops.pop_front();
  }
  // Must come before avg and std: "pwr.avg" is accepted, while "avg.pwr" leaves "pwr" in the queue
  // and is refused below.
  if (!ops.empty() && ops.front() == "pwr") {
    s.isPwr = true;
    ops.pop_front();
  }
  // Takes at most one of the two, so in "avg.std" the "std" is left over and refused.
  if (!ops.empty() && (ops.front() == "avg" || ops.front() == "std")) {
    (ops.front() == "avg" ? s.isAvg : s.isStd) = true;
    ops.pop_front();
  }
  // Runs before the check for leftovers, so "fft.abs.filter.avg" gets this more specific message.
  if (s.complexSelector == ComplexSelector::filter && (s.isPwr || s.isAvg || s.isStd))
    return refuse(logging::Severity::error,
                  "No further operations can be applied to the filter output. Signal ignored.");
  // For "avg.foo.bar" the message names 'foo.bar'. It is logged as a warning, but the signal is
  // dropped as with the errors.
  if (!ops.empty())
    return refuse(logging::Severity::warning,
                  "Unsupported signal extensions '" + boost::algorithm::join(ops, ".") + "'. Signal ignored.");
  return s;
}

// No path is looked up: the selection stays at plain field 0 with no operations.
SignalSelection makePlainSigInfo(const std::string& signalText) {
  SignalSelection s;
  s.signalName = signalText;
  return s;
}

uint64_t spectrumColumns(uint64_t cols) {
  // For 1000 columns p climbs to 512 and stops, since 512 > 500; for 3 columns it stays 4, more
  // than asked for. Halving cols instead of doubling p in the test avoids overflow.
  uint64_t p = 4;
  while (p <= cols / 2) p *= 2;
  return p;
}

}  // namespace vexal
