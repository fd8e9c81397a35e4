// Preparation of a sweep: what the devices take part with, the filters, the per-point plan, the loop state.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/instrument/HwTimeConstant.h"
#include "modules/sweeper/Sweep.h"
#include "modules/sweeper/SweepPaths.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal {
namespace {

// Start value of the search for the lowest harmonic; a demodulator's harmonic must be below it to
// count as found.
constexpr std::uint64_t kUnsetHarmonic = 4294967295u;
constexpr double kForcedRate = 200.0;
// Widest bandwidth that automatic control picks in synchronous mode; the demodulators' frequencies
// can only lower it.
constexpr double kSyncBandwidth = 2000.0;
constexpr double kSincLimit = 50.0;
constexpr double kInvalidationTime = 0.08;
// Upper bound of the rate limit for one-period measurement, lowered to the slowest current
// demodulator that uses it.
constexpr double kImpedanceRateLimit = 860000.0;

// Oscillator of each demodulator on devices without readable oscillator selection.
constexpr std::array<std::int64_t, 8> kArvelOscillators{0, 0, 0, 1, 1, 1, 0, 1};
constexpr std::array<std::int64_t, 8> kOtherOscillators{0, 0, 0, 0, 1, 1, 1, 1};

// Empty names are skipped, so a listing that holds just one empty string counts as zero channels.
std::size_t countChildNodes(ClientSession& session, const SweeperDevice& device, const std::string& name) {
  const std::vector<std::string> children = session.listNodes(devicePath(device, "/$device$/") + name + "/", 0);
  return static_cast<std::size_t>(
      std::count_if(children.begin(), children.end(), [](const std::string& c) { return !c.empty(); }));
}

// The impedance flag is set by surveyImpedance, so the answer is complete only after
// surveyDemodulators has run.
bool takesPart(const SweeperDemodState& demod) { return demod.subscribed || demod.usedByImpedance; }

}  // namespace

// Runs the preparation in order of dependency: channel counts, survey, mode, filter order,
// bandwidth, filter read-back, plan, scan arrangement and loop state. Each stage reads members
// that earlier ones set, so moving a call can make it use values of the previous sweep. An unset
// device or a negative settling time throws before the channels are resized or surveyed.
void Sweep::prepare() {
  const SweeperSettings& s = settings_;
  VEXAL_LOG(debug) << "Sweep execute, averaging " << s.averagingSample << " samples " << s.averagingTime << " s or "
                   << s.averagingTc << " x tc, settling " << s.settlingTime << "s or " << s.settlingTc << " x tc ("
                   << s.settlingInaccuracy << ")";
  if (s.device.empty()) {
    VEXAL_THROW(QVAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order "
                               "for the sweeper module to work."));
  }
  checkSweepRange(s.start, s.stop, s.sampleCount);
  if (s.settlingTime < 0) VEXAL_THROW(QVAPIException("Sweep settling time must be equal or larger zero."));

  resizeChannels();
  subscribeGridNodes();
  surveyDemodulators();
  decideMode();
  hasDemods_ = false;
  for (SweeperDevice& device : devices_) {
    const auto demod = std::find_if(device.demods.begin(), device.demods.end(), takesPart);
    if (demod == device.demods.end()) continue;
    hasDemods_ = true;
    // A shortest time constant that is already known is kept. Manual control skips the probe,
    // which would write to filters that this mode otherwise just reads.
    if (limits_.minTimeConstant == 0 && s.bandwidthControl != 0) {
      limits_.minTimeConstant = probeMinTimeConstant(static_cast<std::size_t>(demod - device.demods.begin()));
    }
  }
  // The order must be known before setUpBandwidth, which uses it for conversions and writes it to
  // demodulators. It also sets a first settling factor that manual control may replace.
  chooseFilterOrder();
  setUpBandwidth();

  bool anySinc = false;
  double minRate = 1e6;
  std::uint64_t minHarmonic = kUnsetHarmonic;
  bool harmonicFound = false;
  // Runs after setUpBandwidth so that it reads back the filter values that step wrote. The four
  // locals are start values which the call narrows down or sets.
  readDemodulatorFilters(anySinc, minRate, minHarmonic, harmonicFound);

  logBandwidthAuto_ = s.xMapping && s.bandwidthControl == 2;
  const auto control = static_cast<BandwidthControl>(s.bandwidthControl);
  PointPlanInput in;
  in.fastMode = fastMode_;
  in.control = control;
  in.sincFilter = s.sincFilter;
  in.bandwidthOverlap = s.bandwidthOverlap;
  in.bandwidth = plannedBandwidth_;
  in.filterOrder = filterOrder_;
  in.omegaSuppression = s.omegaSuppression;
  in.maxBandwidth = s.maxBandwidth;
  in.minTimeConstant = limits_.minTimeConstant;
  in.anySinc = anySinc;
  in.harmonicFound = harmonicFound;
  in.minHarmonic = minHarmonic;
  in.hasDemods = hasDemods_;
  in.settlingTime = s.settlingTime;
  in.settlingTimeConstants = tcFactor_;
  in.averagingTimeConstants = s.averagingTc;
  in = boxcarPlan(in);
  if (!fastMode_) {
    // The longest sinc window of the demodulators that filter with one.
    for (SweeperDevice& device : devices_) {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        const SweeperDemodState& demod = device.demods[m];
        if (!demod.subscribed || !demod.sinc) continue;
        const std::int64_t osc = session_.getInt(NodePath(demodPath(device, m, "oscselect")));
        const std::int64_t h = session_.getInt(NodePath(demodPath(device, m, "harmonic")));
        const double f = session_.getDouble(NodePath(oscillatorPath(device, osc)));
        // Harmonic 2 of a 50 Hz oscillator gives 1 / (2 x 50) = 0.01 s. Oscillators without a
        // positive frequency are left out, as they have no usable period.
        if (f > 0) in.maxSincWindow = std::max(in.maxSincWindow, 1.0 / (static_cast<double>(h) * f));
      }
    }
  }
  pointOverhead_ = pointOverhead(fastMode_, control, hasDemods_, s.averagingSample, minRate);
  // The first device's family decides the quantisation for the whole plan; with no devices a
  // default family keeps the planner usable.
  const HwTimeConstant filterRegister(devices_.empty() ? DeviceFamily::BRALO : devices_.front().family);
  plan_ = planSweepPoints(makeSweepGrid(s.start, s.stop, s.sampleCount, s.xMapping), in, filterRegister);
  totalSweepTimeEstimate_ = plan_.totalTime;

  // Must come between planning and arranging: it may replan points for one-period measurement, and
  // that changes the plan's tables and its total.
  setUpImpedanceRanges();
  readFrequencyLimits();
  VEXAL_LOG(debug) << "Used settlingTimeFactor " << tcFactor_;
  const auto scan = static_cast<SweepScan>(s.scan);
  arrangeForScan(plan_, scan);
  // Taken again because one-period replanning and a bidirectional scan both change the total.
  totalSweepTimeEstimate_ = plan_.totalTime;
  scanOrder_ = makeScanOrder(plan_.grid.size(), scan);
  resetLoopState();
  // Needs the current point set by resetLoopState and replaces the loop step set there, so the two
  // calls cannot be swapped.
  primeFastMode();
  echoAllDevices();
  prepareResults();
  // Follows prepareResults, which clears the statistics map that this call fills.
  if (!fastMode_) primeStatistics();
  if (s.awgControl) setUpAwg();
  // The overhead is counted per point of the arranged grid, so points added by the scan are
  // included. For 200 points at 0.122 s it adds 24.4 s.
  totalSweepTimeEstimate_ = static_cast<double>(plan_.grid.size()) * pointOverhead_ + totalSweepTimeEstimate_;
  remainingTimeEstimate_ = totalSweepTimeEstimate_;
  if (!s.awgControl) restartTimeEstimate();
}

// Resizing keeps channels that already exist, so values from the previous sweep are cleared by
// hand. The subscription flags of impedance and boxcar channels are left untouched here.
void Sweep::resizeChannels() {
  for (SweeperDevice& device : devices_) {
    device.demods.resize(countChildNodes(session_, device, "demods"));
    for (SweeperDemodState& demod : device.demods) demod.reset();
    device.imps.resize(countChildNodes(session_, device, "imps"));
    for (SweeperImpState& imp : device.imps) {
      imp.enabled = false;
      // NaN marks a rate that has not been read; surveyImpedance fills it for subscribed channels.
      imp.rate = std::numeric_limits<double>::quiet_NaN();
      imp.currentDemod = 0;
    }
    device.boxcars.resize(countChildNodes(session_, device, "boxcars"));
    for (SweeperBoxcarState& boxcar : device.boxcars) boxcar.enabled = false;
  }
}

// The grid node is subscribed for a DORVIK in a frequency sweep, and for any device when the sinc
// filter is requested. An empty grid node ends the loop for all remaining devices, since they
// share that setting.
void Sweep::subscribeGridNodes() {
  for (SweeperDevice& device : devices_) {
    if (gridFacts_.frequencySweep && device.family == DeviceFamily::DORVIK) {
      VEXAL_LOG(status) << "Device is an DORVIK.";
    } else if (!settings_.sincFilter) {
      continue;
    }
    if (settings_.gridNode.empty()) {
      VEXAL_LOG(warning) << "Tried to subscribe to an empty grid node.";
      return;
    }
    device.gridPath = gridPath(device, settings_.gridNode);
    host_.subscribeNode(device.gridPath);
  }
}

// Finds which demodulators run on the swept oscillator. The fast mode set here is provisional,
// because it follows from the grid node alone; decideMode withdraws it if no device has a
// demodulator to use it.
void Sweep::surveyDemodulators() {
  fastMode_ = isOscillatorFrequency(settings_.gridNode);
  for (SweeperDevice& device : devices_) {
    device.hasActiveDemod = false;
    if (fastMode_) {
      std::vector<std::string> parts;
      std::size_t begin = 0;
      while (true) {
        const std::size_t slash = settings_.gridNode.find('/', begin);
        // A grid node "oscs/1/freq" is split into "oscs", "1" and "freq", and the middle part
        // becomes oscillator index 1. The text after the last slash is kept as a part too.
        parts.push_back(settings_.gridNode.substr(begin, slash == std::string::npos ? slash : slash - begin));
        if (slash == std::string::npos) break;
        begin = slash + 1;
      }
      if (parts.size() >= 3) {
        sweepOscillator_ = std::stoll(parts[1]);
        VEXAL_LOG(debug) << "Oscillator index " << sweepOscillator_ << " for path " << settings_.gridNode;
      } else {
        VEXAL_LOG(warning) << "Oscillator index not found for path " << settings_.gridNode;
      }
    }
    try {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        demod.oscillator = session_.getInt(NodePath(demodPath(device, m, "oscselect")));
        demod.active = fastMode_ && demod.oscillator == sweepOscillator_;
        device.hasActiveDemod = device.hasActiveDemod || (demod.active && demod.subscribed);
      }
    } catch (const QVAPIException&) {
      detail::rethrowConnectionLoss();
      // Reached when an error gets past rethrowConnectionLoss: the oscillator selection cannot be
      // read, so a fixed assignment decides which demodulators are active. Index 3 shows the
      // difference, being on oscillator 1 for ARVEL and 0 otherwise.
      const auto& map = device.family == DeviceFamily::ARVEL ? kArvelOscillators : kOtherOscillators;
      VEXAL_LOG(error) << "All newer devices should have a valid oscselect node for the demodulators.";
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        demod.oscillator = sweepOscillator_;
        // Devices with more demodulators than the map knows run the extra ones on the last oscillator.
        const std::int64_t oscillator = m < map.size() ? map[m] : map.back();
        demod.active = fastMode_ && oscillator == sweepOscillator_;
        device.hasActiveDemod = device.hasActiveDemod || (demod.active && demod.subscribed);
      }
    }
    // Comes after the demodulator loop because it compares oscillators with the ones just stored,
    // and adds to the active flags instead of replacing them.
    surveyImpedance(device);
  }
}

// Links subscribed impedance channels to the demodulators they measure with. Marking those as used
// by impedance makes takesPart accept them even when they are not subscribed themselves.
void Sweep::surveyImpedance(SweeperDevice& device) {
  twoTerminal_ = false;
  try {
    for (std::size_t i = 0; i < device.imps.size(); ++i) {
      SweeperImpState& imp = device.imps[i];
      // The enable state is read for unsubscribed channels as well; everything after this needs a
      // subscription.
      imp.enabled = session_.getInt(NodePath(impedancePath(device, i, "enable"))) == 1;
      if (!imp.subscribed) continue;
      const std::int64_t osc = session_.getInt(NodePath(impedancePath(device, i, "demod/oscselect")));
      const std::int64_t v = session_.getInt(NodePath(impedancePath(device, i, "voltage/demodselect")));
      const std::int64_t c = session_.getInt(NodePath(impedancePath(device, i, "current/demodselect")));
      const std::int64_t mode = session_.getInt(NodePath(impedancePath(device, i, "mode")));
      twoTerminal_ = twoTerminal_ || mode == 1;
      const auto demodCount = static_cast<std::int64_t>(device.demods.size());
      bool vActive = false;
      // The voltage demodulator counts in mode 0 alone. The range test protects the index against
      // a selection that names no demodulator of this device.
      if (mode == 0 && v >= 0 && v < demodCount) {
        SweeperDemodState& demod = device.demods[static_cast<std::size_t>(v)];
        vActive = fastMode_ && osc == demod.oscillator;
        demod.active = demod.active || vActive;
        demod.usedByImpedance = true;
        device.hasActiveDemod = true;
      }
      bool cActive = false;
      if (c >= 0 && c < demodCount) {
        SweeperDemodState& demod = device.demods[static_cast<std::size_t>(c)];
        cActive = fastMode_ && osc == demod.oscillator;
        demod.active = demod.active || cActive;
        demod.usedByImpedance = true;
        // Set whether or not the oscillators match, so a subscribed impedance channel with a valid
        // selection is enough to keep decideMode in fast mode.
        device.hasActiveDemod = true;
      }
      // Mode 0 needs both the voltage and the current demodulator on the swept oscillator; other
      // modes need just the current one.
      imp.fastCapable = fastMode_ && (vActive || mode != 0) && cActive;
      imp.rate = session_.getDouble(NodePath(impedancePath(device, i, "demod/rate")));
      imp.currentDemod = c;
    }
  } catch (const QVAPIException&) {
    detail::rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Cannot access impedance registers.";
  }
}

// Can turn fast mode off but not on. It must run before the filter and bandwidth steps, which
// write different nodes in the two modes.
void Sweep::decideMode() {
  if (!fastMode_) {
    VEXAL_LOG(status) << "Sweeper will run in slower synchronous set mode "
                      << "as sweep parameter is not a oscillator frequency.";
    return;
  }
  if (std::none_of(devices_.begin(), devices_.end(), [](const SweeperDevice& d) { return d.hasActiveDemod; })) {
    fastMode_ = false;
    VEXAL_LOG(warning) << "Sweeper will run in slower synchronous set mode. "
                       << "Enable controlled demodulators to get fast mode.";
  }
}

// Requests a time constant of 1e-12 s and reads back what the device really set. The longest
// answer is returned, so that the limit suits the slowest of the devices. The probing disturbs the
// filter, hence the restore after each read.
double Sweep::probeMinTimeConstant(std::size_t demod) {
  double longest = 0.0;
  for (SweeperDevice& device : devices_) {
    const NodePath path(demodPath(device, demod, "timeconstant"));
    // With an order in the settings, the value written back comes from the requested bandwidth;
    // with order 0 it is the device's own value, read before the probe overwrites it.
    const double restore = settings_.order != 0
                               ? DemodulatorFilter(settings_.order).timeConstantToBandwidthNEBW(settings_.bandwidth)
                               : session_.getDouble(path);
    double readBack = 0.0;
    // Here the set is followed by an echo before the read, so that the read sees the new value.
    // Other devices get a synchronous set that returns it directly.
    if (device.isArvel) {
      session_.setDouble(path, 1e-12);
      session_.echoDevice(device.serial);
      readBack = session_.getDouble(path);
      session_.setDouble(path, restore);
      session_.echoDevice(device.serial);
    } else {
      readBack = session_.syncSetDouble(path, 1e-12);
      session_.syncSetDouble(path, restore);
    }
    longest = std::max(longest, readBack);
  }
  return longest;
}

void Sweep::chooseFilterOrder() {
  std::int64_t order = settings_.order;
  // Order 0 means taking the order from the first demodulator that takes part. Order 4 is used
  // when there is none or when the device also reports 0.
  if (order == 0) {
    order = 4;
    for (SweeperDevice& device : devices_) {
      const auto demod = std::find_if(device.demods.begin(), device.demods.end(), takesPart);
      if (demod == device.demods.end()) continue;
      const std::int64_t read = session_.getInt(
          NodePath(demodPath(device, static_cast<std::size_t>(demod - device.demods.begin()), "order")));
      order = read == 0 ? 4 : read;
      break;
    }
  }
  if (order < 0) VEXAL_THROW(QVAPIException("Order must be larger than zero."));
  if (fastMode_) {
    for (SweeperDevice& device : devices_) {
      if (!device.imps.empty()) suppressImpedanceAutoRange(device, 0);
    }
  }
  filterOrder_ = order;
  // Start value of the settling factor; under manual control setUpBandwidth replaces it with that
  // of the slowest demodulator.
  tcFactor_ = DemodulatorFilter(filterOrder_).settlingTimeConstants(settings_.settlingInaccuracy);
}

// Has three paths. Manual control takes the filters as they are and derives the bandwidth from
// them, fast mode writes the order and leaves time constants to the per-point plan, and
// synchronous mode finds one bandwidth for the whole sweep and writes it to the demodulators
// taking part.
void Sweep::setUpBandwidth() {
  const SweeperSettings& s = settings_;
  const double ct = omegaSuppressionFactor(s.omegaSuppression, filterOrder_);
  const double factorNebw = DemodulatorFilter(filterOrder_).factorNEBW();
  const auto nebw = [&](double f) { return f * ct * factorNebw; };
  // The bandwidth of the sweep, decided here from the devices' filters or the settings.
  double bandwidth = s.bandwidth;
  if (s.bandwidthControl == 0) {
    double maxTc = limits_.minTimeConstant;
    std::int64_t maxTcOrder = filterOrder_;
    double longest = 0.0;
    for (SweeperDevice& device : devices_) {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        if (!takesPart(demod)) continue;
        const DemodulatorFilterState& filter = filters_.read(device.serial, m);
        const double tc = filter.timeConstant;
        const std::int64_t order = filter.order;
        const double rate = session_.getDouble(NodePath(demodPath(device, m, "rate")));
        const double k = DemodulatorFilter(order).settlingTimeConstants(s.settlingInaccuracy);
        // Picks the demodulator that settles last, not the one with the largest factor: 10 x 0.02
        // s = 0.2 s beats 20 x 0.005 s = 0.1 s.
        if (k * tc > longest) {
          tcFactor_ = k;
          longest = k * tc;
        }
        demod.rate = rate;
        // Tracked apart from settling, because the longest time constant may belong to another
        // demodulator. Its order is kept with it, as the conversion to a bandwidth needs both.
        if (tc > maxTc) {
          maxTc = tc;
          maxTcOrder = order;
        }
      }
    }
    // Passes the factor found on the devices back to the settings, and only when it differs.
    if (tcFactor_ != s.settlingTc) host_.setSettlingTc(tcFactor_);
    if (maxTc == 0) {
      VEXAL_LOG(error) << "Timeconstant is zero. This condition is illegal and could "
                       << "only be triggered if no demodulator is subscribed.";
    }
    bandwidth = DemodulatorFilter(maxTcOrder).timeConstantToBandwidthNEBW(maxTc);
  } else if (fastMode_) {
    bool anyRate = false;
    for (SweeperDevice& device : devices_) {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        if (!takesPart(demod)) continue;
        session_.setInt(NodePath(demodPath(device, m, "order")), filterOrder_);
        demod.rate = session_.getDouble(NodePath(demodPath(device, m, "rate")));
        demod.order = filterOrder_;
        anyRate = anyRate || demod.rate > 0.01;
      }
    }
    // One rate above 0.01 is enough to leave all rates alone. Otherwise the demodulators taking
    // part are all raised, and the stored rates are changed too because the time estimate uses
    // them.
    if (!anyRate) {
      VEXAL_LOG(warning) << "All subscribed demodulator sampling rates are smaller than 10mHz. "
                         << "Will force higher value.";
      for (SweeperDevice& device : devices_) {
        for (std::size_t m = 0; m < device.demods.size(); ++m) {
          if (!takesPart(device.demods[m])) continue;
          session_.setDouble(NodePath(demodPath(device, m, "rate")), kForcedRate);
          device.demods[m].rate = kForcedRate;
        }
      }
    }
  } else {
    // A bandwidth of zero or less is treated as automatic even under fixed control, since no time
    // constant could be derived from it.
    const bool automatic = bandwidth <= 0 || s.bandwidthControl == 2;
    if (automatic) bandwidth = kSyncBandwidth;
    for (SweeperDevice& device : devices_) {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        if (!takesPart(demod)) continue;
        const double f = session_.getDouble(NodePath(oscillatorPath(device, demod.oscillator)));
        // Without a positive frequency there is nothing to suppress, so the demodulator neither
        // narrows the bandwidth nor has its sinc setting changed.
        if (!(f > 0)) continue;
        const NodePath sincPath(demodPath(device, m, "sinc"));
        if (automatic) {
          double b = nebw(f);
          // For a demodulator used by an impedance channel the sinc setting is taken as found; for
          // others it is decided here and written.
          if (demod.usedByImpedance) {
            demod.sinc = session_.getInt(sincPath) == 1;
            if (demod.sinc) b = std::min(f, kSincLimit);
          } else {
            demod.sinc = s.sincFilter && f < kSincLimit;
            // At 30 Hz with sinc on, the bandwidth becomes 30 Hz. At 60 Hz sinc stays off and
            // harmonic suppression sets it.
            if (demod.sinc) b = std::min(f, kSincLimit);
            session_.setInt(sincPath, demod.sinc ? 1 : 0);
          }
          // One filter setting serves all demodulators, so the narrowest demand wins.
          bandwidth = std::min(bandwidth, b);
        } else if (demod.usedByImpedance) {
          demod.sinc = session_.getInt(sincPath) == 1;
        } else {
          demod.sinc = s.sincFilter && nebw(f) < bandwidth;
          session_.setInt(sincPath, demod.sinc ? 1 : 0);
        }
      }
    }
    const double tc = DemodulatorFilter(filterOrder_).timeConstantToBandwidthNEBW(bandwidth);
    for (SweeperDevice& device : devices_) {
      for (std::size_t m = 0; m < device.demods.size(); ++m) {
        SweeperDemodState& demod = device.demods[m];
        if (takesPart(demod)) {
          session_.setInt(NodePath(demodPath(device, m, "order")), filterOrder_);
          session_.setDouble(NodePath(demodPath(device, m, "timeconstant")), tc);
        }
        demod.rate = session_.getDouble(NodePath(demodPath(device, m, "rate")));
        demod.order = filterOrder_;
      }
    }
  }
  // The planner starts from this value and replaces it per point only in fast mode with automatic
  // control.
  plannedBandwidth_ = bandwidth;
  VEXAL_LOG(debug) << "Sweep fast: " << fastMode_ << ", bandwidth control: " << s.bandwidthControl
                   << ", bw: " << bandwidth;
}

// Reads the real filter state of the demodulators taking part and gathers what the plan needs from
// it. The reference arguments are accumulators: they must hold start values on entry and keep them
// if no demodulator takes part.
void Sweep::readDemodulatorFilters(bool& anySinc, double& minRate, std::uint64_t& minHarmonic, bool& harmonicFound) {
  sincOn_ = false;
  for (SweeperDevice& device : devices_) {
    for (std::size_t m = 0; m < device.demods.size(); ++m) {
      SweeperDemodState& demod = device.demods[m];
      if (takesPart(demod)) {
        const DemodulatorFilterState& filter = filters_.read(device.serial, m);
        demod.timeConstant = filter.timeConstant;
        demod.order = filter.order;
        demod.harmonic = session_.getInt(NodePath(demodPath(device, m, "harmonic")));
        const std::int64_t sinc = session_.getInt(NodePath(demodPath(device, m, "sinc")));
        demod.bandwidth = DemodulatorFilter(demod.order).timeConstantToBandwidthNEBW(demod.timeConstant);
        demod.sinc = sinc == 1;
        // Sinc filters switched off here are not reported in anySinc. In fast mode that flag can
        // therefore be set only under manual control, where the filters stay as found.
        if (settings_.bandwidthControl != 0 && fastMode_) {
          // The loop switches the sinc filter per point.
          session_.setInt(NodePath(demodPath(device, m, "sinc")), 0);
          demod.sinc = false;
        } else {
          anySinc = anySinc || sinc != 0;
          if (demod.active) sincOn_ = sincOn_ || anySinc;
        }
        minRate = std::min(minRate, demod.rate);
        // As an unsigned value, a negative harmonic becomes huge: -1 turns into 2^64 - 1, which is
        // above the start value and never chosen.
        const auto harmonic = static_cast<std::uint64_t>(demod.harmonic);
        if (harmonic < minHarmonic) {
          minHarmonic = harmonic;
          harmonicFound = true;
        }
      }
      VEXAL_LOG(debug) << "D" << m << " " << device.serial << ": subscribed=" << demod.subscribed
                       << ", active=" << demod.active << ", sinc=" << demod.sinc << ", harm=" << demod.harmonic
                       << ", order=" << demod.order << ", rate=" << demod.rate << ", tc=" << demod.timeConstant;
    }
  }
}

// Adds the boxcars' settling needs to a copy of the plan input and returns it. If a read fails,
// what was gathered so far is still returned and the sweep goes on.
PointPlanInput Sweep::boxcarPlan(PointPlanInput in) {
  try {
    for (SweeperDevice& device : devices_) {
      for (std::size_t b = 0; b < device.boxcars.size(); ++b) {
        SweeperBoxcarState& boxcar = device.boxcars[b];
        if (!boxcar.subscribed) continue;
        boxcar.enabled = session_.getInt(NodePath(boxcarPath(device, b, "enable"))) == 1;
        const std::int64_t periods = session_.getInt(NodePath(boxcarPath(device, b, "periods")));
        const std::int64_t osc = session_.getInt(NodePath(boxcarPath(device, b, "oscselect")));
        const double f = session_.getDouble(NodePath(oscillatorPath(device, osc)));
        // On the swept oscillator the window changes with each point, so the period count is
        // passed on and the planner computes the time.
        if (fastMode_ && osc == sweepOscillator_) {
          in.sweptBoxcar = true;
          in.boxcarPeriods = periods;
        } else if (f > 0) {
          // A fixed oscillator gives a constant time of two windows: 100 periods at 1000 Hz need 2
          // x 100 / 1000 = 0.2 s. The longest one counts.
          in.fixedBoxcarSettle = std::max(in.fixedBoxcarSettle, 2.0 * static_cast<double>(periods) / f);
        }
        if (!boxcar.enabled) {
          VEXAL_LOG(warning) << "Boxcar " << b << " is subscribed but not enabled.";
        }
      }
    }
  } catch (const QVAPIException&) {
    detail::rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Cannot access boxcar registers.";
  }
  return in;
}

// Collects flags over the impedance channels that are both enabled and subscribed, then replans
// low-frequency points if one of them measures over a single period. The flags are cleared first
// because they are only ever combined below.
void Sweep::setUpImpedanceRanges() {
  impAutoRange_ = false;
  impCurrentInputsPlain_ = true;
  impVoltageInputsPlain_ = true;
  impRangeStepping_ = false;
  impOnePeriod_ = false;
  double limit = kImpedanceRateLimit;
  try {
    for (SweeperDevice& device : devices_) {
      for (std::size_t i = 0; i < device.imps.size(); ++i) {
        const SweeperImpState& imp = device.imps[i];
        if (!imp.enabled || !imp.subscribed) continue;
        const std::int64_t range = session_.getInt(NodePath(impedancePath(device, i, "auto/inputrange")));
        const std::int64_t ci = session_.getInt(NodePath(impedancePath(device, i, "current/inputselect")));
        const std::int64_t vi = session_.getInt(NodePath(impedancePath(device, i, "voltage/inputselect")));
        impAutoRange_ = impAutoRange_ || range == 1;
        // An input range setting of 1 sets both flags, while another non-zero value sets stepping
        // alone.
        impRangeStepping_ = impRangeStepping_ || range != 0;
        impCurrentInputsPlain_ = impCurrentInputsPlain_ && ci < 8;
        impVoltageInputsPlain_ = impVoltageInputsPlain_ && vi < 8;
        if (session_.getInt(NodePath(impedancePath(device, i, "oneperiod/enable"))) == 1) {
          const auto c = static_cast<std::size_t>(imp.currentDemod);
          // The bounds test also rejects a negative selection, which becomes a very large index
          // after the cast.
          if (c < device.demods.size()) limit = std::min(limit, device.demods[c].rate);
          impOnePeriod_ = true;
        }
      }
      if (fastMode_ && impAutoRange_) {
        VEXAL_LOG(status) << "Found impedance in auto range mode. Will set invalidation time to " << kInvalidationTime
                          << "s.";
        for (const char* rel :
             {"raw/sigins/0/rangestep/invalidatetime", "raw/currins/0/rangestep/invalidatetime",
              "raw/sigins/0/rangestep/minacquisitiontime", "raw/currins/0/rangestep/minacquisitiontime"}) {
          session_.setDouble(NodePath(relativePath(device, rel)), kInvalidationTime);
        }
      }
    }
  } catch (const QVAPIException&) {
    detail::rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Cannot access impedance registers.";
    // Leaves the plan as it was, since one-period replanning needs a rate limit gathered from all
    // channels.
    return;
  }
  if (impOnePeriod_) {
    OnePeriodInput in;
    in.control = static_cast<BandwidthControl>(settings_.bandwidthControl);
    in.advancedFilterMode = settings_.filterMode != 0;
    in.filterOrder = filterOrder_;
    in.maxBandwidth = settings_.maxBandwidth;
    in.settlingTime = settings_.settlingTime;
    // Computed from the filter order rather than taken from tcFactor_, which may describe a
    // different demodulator's order under manual control.
    in.settlingTimeConstants = DemodulatorFilter(filterOrder_).settlingTimeConstants(settings_.settlingInaccuracy);
    in.averagingTimeConstants = settings_.averagingTc;
    applyOnePeriod(plan_, limit, in);
  }
}

// Needs the stepping and terminal flags from the earlier steps. The table is read from the first
// device and used for the whole sweep.
void Sweep::readFrequencyLimits() {
  if (!impRangeStepping_ || devices_.empty()) return;
  frequencyLimits_.clear();
  const SweeperDevice& device = devices_.front();
  const std::string terminals = twoTerminal_ ? "freqlimit2T" : "freqlimit4T";
  try {
    for (int index = 0; index < 8; ++index) {
      const std::string base = relativePath(device, "system/impedance/" + terminals + "/" + std::to_string(index));
      const double f = session_.getDouble(NodePath(base + "/freq"));
      const double r = session_.getDouble(NodePath(base + "/range"));
      // The range goes first and the frequency second, the order in which currentRangeForPoint
      // expects them.
      frequencyLimits_.emplace_back(r, f);
    }
  } catch (const QVAPIException&) {
    detail::rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Cannot access frequency limit registers. Use Fallback values.";
    // Replaces the whole table, so entries read before the failure do not mix with fallback ones.
    frequencyLimits_ = fallbackFrequencyLimits(twoTerminal_);
    VEXAL_LOG(status) << "Sweeper: wrote standard frequency limits.";
  }
}

// Sizes the per-point records by the arranged grid, so it must run after the scan arrangement.
void Sweep::resetLoopState() {
  const std::size_t n = plan_.grid.size();
  pointEchoTimestamp_.assign(n, 0);
  pointSettledTimestamp_.assign(n, 0);
  pointSkipped_.assign(n, 0);
  loopIndex_ = 0;
  state_ = SweepStep::next;
  confirmingStart_ = false;
  gridWriteUnconfirmed_ = false;
  gridWrittenAgain_ = false;
  pointsCompleted_ = 0;
  currentPoint_ = scanOrder_.empty() ? 0 : scanOrder_.front();
  pointsIssued_ = 0;
  lastTriggerWord_ = 0;
  lastTriggerTimestamp_ = 0;
  // NaN compares unequal to every number, so the first time constant cannot be mistaken for one
  // already set.
  lastTimeConstantSet_ = std::numeric_limits<double>::quiet_NaN();
}

// Records where the oscillators stand before the sweep moves them. An empty grid is left out, as
// it has no first point to read.
void Sweep::primeFastMode() {
  if (!fastMode_ || plan_.grid.empty()) return;
  for (SweeperDevice& device : devices_) {
    if (!device.imps.empty()) suppressImpedanceAutoRange(device, 0);
  }
  const double first = plan_.grid[currentPoint_];
  for (SweeperDevice& device : devices_) {
    const NodePath path(gridPath(device, settings_.gridNode));
    lastGridValue_ = session_.getDouble(path);
    // The first point must be a real change of the oscillator, or no sample would show it.
    if (std::abs(lastGridValue_ - first) < device.frequencyResolution) {
      // A start within the resolution of the first point is moved 1 percent away, for example from
      // 1000 to 1010 Hz. The value is read back because the device may not store exactly what was
      // written.
      session_.setDouble(path, 1.01 * first);
      lastGridValue_ = session_.getDouble(path);
    }
    device.startValue = lastGridValue_;
    device.echoSeen = false;
  }
  // Samples on their way may still show the first point's value from before (a sweep started anew while one
  // ran has just left it): only once they show the value found here does the sweep set its first point, so
  // that every sample showing that point's value comes after its own write.
  confirmingStart_ = true;
  // Overrides the step chosen by resetLoopState, so the loop waits for feedback before it issues a
  // point.
  state_ = SweepStep::feedback;
}

void Sweep::prepareResults() {
  if (!results_.empty()) {
    bool grow = true;
    for (const auto& [path, node] : results_) {
      if (node->empty()) break;
      // A last chunk without a valid header stops the growth, so no further chunk is added behind
      // it. The first empty node ends the check with growth still allowed.
      if (!node->lastChunkHeader() || !node->lastChunkHeader()->headerValid()) {
        grow = false;
        break;
      }
    }
    if (grow) results_.growAll();
    // Trims as soon as the count reaches the history length, not just when it exceeds it.
    if (results_.chunkCount() >= settings_.historyLength) trimHistory(settings_.historyLength);
  }
  statisticsByPath_.clear();
}

// Registers the paths that already deliver data, polling at most ten times and stopping at the
// first event without content.
void Sweep::primeStatistics() {
  for (int i = 0; i < 10; ++i) {
    session_.pollEventRaw(*event_, 500);
    if (event_->valueType == 0 || event_->count == 0) break;
    // The length is bounded by the array size because a path may fill it without a terminator.
    // Lower case makes different spellings of one path share an entry.
    const std::string path = lowerCase(std::string(event_->path, strnlen(event_->path, sizeof(event_->path))));
    if (statisticsByPath_.count(path) == 0) updateStatsList(path);
  }
}

// Disables the AWG sweep, configures it and enables it last, so that it does not run with
// half-written settings.
void Sweep::setUpAwg() {
  try {
    for (SweeperDevice& device : devices_) {
      const auto set = [&](const char* rel, std::int64_t value) {
        session_.setInt(NodePath(relativePath(device, std::string("raw/awgs/0/sweeps/0/") + rel)), value);
      };
      set("enable", 0);
      session_.setDouble(NodePath(relativePath(device, "raw/awgs/0/sweeps/0/duration")), 100);
      set("mode", gridFacts_.awgTriggerSweep ? 0 : 1);
      // Without a trigger sweep the AWG is given the grid node and a count of 1; with one it gets
      // the number of sweep points as its count.
      if (!gridFacts_.awgTriggerSweep) {
        set("count", 1);
        session_.setString(NodePath(relativePath(device, "raw/awgs/0/sweeps/0/node")),
                           gridPath(device, settings_.gridNode));
      } else {
        set("count", static_cast<std::int64_t>(settings_.sampleCount));
      }
      set("enable", 1);
    }
  } catch (const QVException&) {
    // Other errors end in a warning, so the sweep goes on without the AWG setup.
    detail::rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Could not restart AWG. Is the AWG available on the specified device?";
  }
}

// The clock is read once, so the start and the reference time are exactly equal.
void Sweep::restartTimeEstimate() {
  remainingTimeScale_ = 1.0;
  sweepStartTime_ = clock_();
  remainingTimeReference_ = sweepStartTime_;
}

}  // namespace vexal
