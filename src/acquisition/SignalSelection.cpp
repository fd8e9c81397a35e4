// Signal name tables of the sample families and the rules for the operations after a signal.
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

struct SignalEntry {
  std::string_view name;
  uint64_t index;
  SignalKind kind = SignalKind::plain;
};

// The trigger bits that demodulator and impedance samples carry alike.
constexpr std::array kSampleTriggerBits{
    SignalEntry{"trigout1", 106},        SignalEntry{"trigout2", 107},        SignalEntry{"trigout3", 104},
    SignalEntry{"trigout4", 105},        SignalEntry{"trigin1", 102},         SignalEntry{"trigin2", 103},
    SignalEntry{"trigin3", 100},         SignalEntry{"trigin4", 101},         SignalEntry{"trigdio0", 100},
    SignalEntry{"trigdio1", 101},        SignalEntry{"trigdemod1phase", 108}, SignalEntry{"trigdemod4phase", 108},
    SignalEntry{"trigdemod2phase", 109}, SignalEntry{"trigdemod8phase", 109}, SignalEntry{"trigawgtrig1", 110},
    SignalEntry{"trigawgtrig2", 111},    SignalEntry{"trigawgtrig3", 112},    SignalEntry{"trigawgtrig4", 113},
    SignalEntry{"trigawgmarker1", 114},  SignalEntry{"trigawgmarker2", 115},  SignalEntry{"trigawgmarker3", 116},
    SignalEntry{"trigawgmarker4", 117},  SignalEntry{"trigawgseq", 118}};

constexpr std::array kDemodSignals{SignalEntry{"x", 0},
                                   SignalEntry{"y", 1},
                                   SignalEntry{"r", 2},
                                   SignalEntry{"theta", 3, SignalKind::angle},
                                   SignalEntry{"df", 3, SignalKind::frequencyDeviation},
                                   SignalEntry{"frequency", 4},
                                   SignalEntry{"phase", 5},
                                   SignalEntry{"auxin0", 6},
                                   SignalEntry{"auxin1", 7},
                                   SignalEntry{"dio", 8},
                                   SignalEntry{"trigger", 9},
                                   SignalEntry{"xiy", 0, SignalKind::complex}};

constexpr std::array kImpedanceSignals{SignalEntry{"realz", 0},     SignalEntry{"imagz", 1},
                                       SignalEntry{"absz", 2},      SignalEntry{"phasez", 3, SignalKind::angle},
                                       SignalEntry{"frequency", 4}, SignalEntry{"param0", 6},
                                       SignalEntry{"param1", 7},    SignalEntry{"drive", 10},
                                       SignalEntry{"bias", 11},     SignalEntry{"z", 0, SignalKind::complex}};

constexpr std::array kAuxInSignals{SignalEntry{"auxin0", 0}, SignalEntry{"auxin1", 1}};

constexpr std::array kCounterSignals{
    SignalEntry{"value", 0},          SignalEntry{"trigin1", 102},      SignalEntry{"trigin2", 103},
    SignalEntry{"trigin3", 100},      SignalEntry{"trigin4", 101},      SignalEntry{"triginhd1", 100},
    SignalEntry{"triginhd2", 101},    SignalEntry{"triginhd3", 102},    SignalEntry{"triginhd4", 103},
    SignalEntry{"triginhd5", 104},    SignalEntry{"triginhd6", 105},    SignalEntry{"triginhd7", 106},
    SignalEntry{"triginhd8", 107},    SignalEntry{"trigawgtrig1", 110}, SignalEntry{"trigawgtrig2", 111},
    SignalEntry{"trigawgtrig3", 112}, SignalEntry{"trigawgtrig4", 113}, SignalEntry{"trigawgseq", 118}};

constexpr std::array kTriggerStreamSignals{
    SignalEntry{"trigin1", 100},      SignalEntry{"trigin2", 101},      SignalEntry{"trigin3", 102},
    SignalEntry{"trigin4", 103},      SignalEntry{"trigin5", 104},      SignalEntry{"trigin6", 105},
    SignalEntry{"trigin7", 106},      SignalEntry{"trigin8", 107},      SignalEntry{"trigawgtrig1", 110},
    SignalEntry{"trigawgtrig2", 111}, SignalEntry{"trigawgtrig3", 112}, SignalEntry{"trigawgtrig4", 113},
    SignalEntry{"trigmiss1", 120},    SignalEntry{"trigmiss2", 121},    SignalEntry{"trigmiss3", 122},
    SignalEntry{"trigmiss4", 123},    SignalEntry{"trigmiss5", 124},    SignalEntry{"trigmiss6", 125},
    SignalEntry{"trigmiss7", 126},    SignalEntry{"trigmiss8", 127}};

template <size_t N>
const SignalEntry* findIn(const std::array<SignalEntry, N>& table, const std::string& name) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const SignalEntry& e) { return e.name == name; });
  return it == table.end() ? nullptr : &*it;
}

const SignalEntry* findSampleSignal(const std::string& name) {
  if (const SignalEntry* e = findIn(kDemodSignals, name)) return e;
  return findIn(kSampleTriggerBits, name);
}

const SignalEntry* findImpedanceSignal(const std::string& name) {
  if (const SignalEntry* e = findIn(kImpedanceSignals, name)) return e;
  return findIn(kSampleTriggerBits, name);
}

// The table of a node family: the entry of the signal, or nothing after logging why it is refused.
std::optional<SignalEntry> lookUp(const std::string& path, const std::string& signal, bool& demodComplex) {
  static const boost::regex demods("/dev[0-9]+/demods/[0-9]+/sample", boost::regex::icase);
  static const boost::regex imps("/dev[0-9]+/imps/[0-9]+/sample", boost::regex::icase);
  static const boost::regex auxins("/dev[0-9]+/auxins/[0-9]+/sample", boost::regex::icase);
  static const boost::regex cnts("/dev[0-9]+/cnts/[0-9]+/sample", boost::regex::icase);
  static const boost::regex triggers("/dev[0-9]+/triggers/streams/[0-9]+/sample", boost::regex::icase);
  const auto refuse = [&](const char* family) -> std::optional<SignalEntry> {
    VEXAL_LOG(error) << "Unknown or not supported " << family << " signal '" << signal << "'. Ignored.";
    return std::nullopt;
  };
  if (boost::regex_match(path, demods)) {
    const SignalEntry* e = findSampleSignal(signal);
    if (!e) return refuse("demod");
    demodComplex = e->kind == SignalKind::complex;
    return *e;
  }
  if (boost::regex_match(path, imps)) {
    if (signal.empty()) {
      VEXAL_LOG(error) << "Node level subscription is not supported for impedance. Ignored.";
      return std::nullopt;
    }
    const SignalEntry* e = findImpedanceSignal(signal);
    return e ? std::optional(*e) : refuse("impedance");
  }
  if (boost::regex_match(path, auxins)) {
    if (signal.empty()) {
      VEXAL_LOG(error) << "Node level subscription is not supported for auxins. Ignored.";
      return std::nullopt;
    }
    const SignalEntry* e = findIn(kAuxInSignals, signal);
    return e ? std::optional(*e) : refuse("auxin");
  }
  if (boost::regex_match(path, cnts)) {
    const SignalEntry* e = findIn(kCounterSignals, signal);
    return e ? std::optional(*e) : refuse("counter");
  }
  if (boost::regex_match(path, triggers)) {
    const SignalEntry* e = findIn(kTriggerStreamSignals, signal);
    return e ? std::optional(*e) : refuse("trigger");
  }
  return SignalEntry{"", 0};
}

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
  const auto add = [&indices](uint64_t index) {
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  };
  add(fieldIndex);
  if (signalKind == SignalKind::complex) add(secondFieldIndex);
}

std::optional<SignalSelection> makeSigInfo(const PathSignalPair& request) {
  bool demodComplex = false;
  const std::optional<SignalEntry> entry = lookUp(request.path(), request.signalName(), demodComplex);
  if (!entry) return std::nullopt;
  SignalSelection s;
  s.signalName = request.signalName();
  s.fieldIndex = entry->index;
  s.signalKind = entry->kind;
  if (entry->kind == SignalKind::complex) s.secondFieldIndex = entry->index + 1;

  std::deque<std::string> ops = request.operations();
  if (!ops.empty() && ops.front() == "fft") {
    s.isFft = true;
    ops.pop_front();
    const std::optional<ComplexSelector> selector = ops.empty() ? std::nullopt : selectorOf(ops.front());
    if (!selector) {
      VEXAL_LOG(error) << "The signal selector 'fft' must be followed by a complex selector, "
                       << "one of 'real', 'imag', 'abs', or 'phase'. Signal ignored.";
      return std::nullopt;
    }
    s.complexSelector = *selector;
    ops.pop_front();
  }
  if (!ops.empty() && ops.front() == "filter") {
    const bool allowed =
        demodComplex && (s.complexSelector == ComplexSelector::real || s.complexSelector == ComplexSelector::imag ||
                         s.complexSelector == ComplexSelector::abs);
    if (!allowed) {
      VEXAL_LOG(error) << "The signal selector 'filter' can only be applied to 'abs', 'real', "
                       << "or 'imag' complex selector of demodulator FFT(X+iY). Signal ignored.";
      return std::nullopt;
    }
    s.complexSelector = ComplexSelector::filter;
    ops.pop_front();
  }
  if (!ops.empty() && ops.front() == "pwr") {
    s.isPwr = true;
    ops.pop_front();
  }
  if (!ops.empty() && (ops.front() == "avg" || ops.front() == "std")) {
    (ops.front() == "avg" ? s.isAvg : s.isStd) = true;
    ops.pop_front();
  }
  if (s.complexSelector == ComplexSelector::filter && (s.isPwr || s.isAvg || s.isStd)) {
    VEXAL_LOG(error) << "No further operations can be applied to the filter output. Signal ignored.";
    return std::nullopt;
  }
  if (!ops.empty()) {
    VEXAL_LOG(warning) << "Unsupported signal extensions '" << boost::algorithm::join(ops, ".") << "'. Signal ignored.";
    return std::nullopt;
  }
  return s;
}

SignalSelection makePlainSigInfo(const std::string& signalText) {
  SignalSelection s;
  s.signalName = signalText;
  return s;
}

uint64_t spectrumColumns(uint64_t cols) {
  uint64_t p = 4;
  while (p <= cols / 2) p *= 2;
  return p;
}

}  // namespace vexal
