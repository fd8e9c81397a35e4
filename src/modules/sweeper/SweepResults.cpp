// Statistics of the subscribed paths, result waves of the completed points, and the channels a sweep uses.
#include <algorithm>
#include <boost/regex.hpp>
#include <cmath>
#include <limits>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/sweeper/Sweep.h"
#include "modules/sweeper/SweepPaths.h"
#include "nodes/qvData.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "qvAPITypes.h"

namespace vexal {
namespace {

// Only the suffix is lower-cased here, so the caller has to pass text that is already lower case;
// "Order" at the end of a path would not match "order".
bool endsWith(const std::string& lowerText, const std::string& suffix) {
  const std::string lowerSuffix = lowerCase(suffix);
  return lowerText.size() >= lowerSuffix.size() &&
         lowerText.compare(lowerText.size() - lowerSuffix.size(), lowerSuffix.size(), lowerSuffix) == 0;
}

// The number in the fourth "/"-separated part of a path ("/dev12/demods/3/sample": 3), 0 when the
// path has fewer parts.
std::uint64_t channelIndexOf(const std::string& path) {
  std::size_t begin = 0;
  for (int part = 0; part < 3; ++part) {
    // Each round steps past one slash, so the path needs its leading one: in
    // "/dev12/demods/3/sample" begin goes 1, 7, 14 and lands on the "3".
    begin = path.find('/', begin);
    if (begin == std::string::npos) return 0;
    begin += 1;
  }
  // Without a further slash, find returns npos and the oversized length makes substr take the rest
  // of the path.
  const std::string part = path.substr(begin, path.find('/', begin) - begin);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    VEXAL_THROW(QVAPIException("Invalid channel index '" + part + "' in path " + path));
  }
  return std::stoull(part);
}

// The newest value of an event of plain or time-stamped numbers.
double lastNumber(const QVEvent& event) {
  const EventPayload payload = EventPayload::wholeDataArea(event);
  // Must come before the subtraction below, which would wrap around to a huge index for a count of
  // 0.
  if (event.count == 0) VEXAL_THROW(QVAPIException("Accessing last data chunk on empty data."));
  const std::size_t last = event.count - 1;
  switch (event.valueType) {
  case QV_VALUE_TYPE_DOUBLE_DATA: return detail::loadField<double>(payload.element(last, 8), 0);
  case QV_VALUE_TYPE_INTEGER_DATA:
    return static_cast<double>(detail::loadField<std::int64_t>(payload.element(last, 8), 0));
  case QV_VALUE_TYPE_DOUBLE_DATA_TS: return CoreDouble(payload, last).value;
  case QV_VALUE_TYPE_INTEGER_DATA_TS: return static_cast<double>(CoreInteger(payload, last).value);
  default: VEXAL_THROW(QVAPIException("Accessing last data chunk on empty data."));
  }
}

}  // namespace

// Compares lower-cased serials. A path of an unknown device yields 0, the same as the first
// device, and so does an empty device list, so callers still have to check the index against
// devices_.
std::size_t Sweep::deviceIndexOf(const std::string& path) const {
  const std::string device = extractDeviceFromPath(path);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (lowerCase(devices_[i].serial) == device) return i;
  }
  return 0;
}

// Sorts a path by its name and handles the current event_ accordingly. Only paths that collect
// statistics return a pointer; raw, filter order and grid node paths return nullptr. The object
// belongs to statisticsByPath_, so the pointer is good only as long as that entry exists.
EventStatistics* Sweep::updateStatsList(const std::string& path) {
  if (path.find("raw") != std::string::npos) return nullptr;
  if (endsWith(path, "order")) {
    if (fastMode_ && settings_.bandwidthControl != 0) {
      // An order event that repeats the known order changes nothing; only a different number
      // prepares the sweep again.
      if (static_cast<std::int64_t>(lastNumber(*event_)) != filterOrder_) {
        VEXAL_LOG(status) << "Detected a demodulator filter order change during the sweep.";
        prepare();
      }
    }
    return nullptr;
  }
  if (!endsWith(path, settings_.gridNode)) {
    const std::uint32_t type = event_->valueType;
    const bool channel = type == QV_VALUE_TYPE_DEMOD_SAMPLE || type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE;
    // The channel index is read only for demodulator and impedance samples, because channelIndexOf
    // throws on a path whose fourth part is not a number, which other nodes may have.
    auto stats = makeEventStatistics(type, deviceIndexOf(path), channel ? channelIndexOf(path) : 0,
                                     channel && settings_.phaseUnwrap);
    // emplace keeps an entry that already exists for this path, so in that case the new object is
    // dropped and the earlier statistics are returned.
    return statisticsByPath_.emplace(path, std::move(stats)).first->second.get();
  }
  if (fastMode_ && sincOn_) {
    expectedGridValue_ = lastNumber(*event_);
    gridValueReceived_ = true;
  }
  return nullptr;
}

// Stores the statistics of one path as grid point p of its wave, creating node, chunk, header and
// wave on first use. p indexes the plan and timestamp vectors unchecked, so it must be below the
// grid size, and event_ must still be the event that s belongs to, since its type selects the wave
// layout.
void Sweep::writePoint(const std::string& path, std::uint64_t p, const EventStatistics& s) {
  const std::uint32_t type = event_->valueType;
  auto found = results_.find(path);
  if (found == results_.end()) {
    auto node = std::make_shared<qvData<CoreSweeperWave>>(true);
    // A path that first appears late gets as many chunks as the results already hold, and at least
    // one.
    node->resizeChunks(std::max<std::uint64_t>(1, results_.chunkCount()));
    node->setMultiChunk(true);
    if (!devices_.empty()) node->setTimeBase(devices_.front().timebase);
    node->setPath(path);
    found = results_.emplace(path, std::move(node)).first;
  }
  auto& node = static_cast<qvData<CoreSweeperWave>&>(*found->second);
  if (node.empty()) node.growBy(1);
  const std::uint64_t settled = pointSettledTimestamp_[p];
  auto& chunk = node.lastDataChunk();
  // The header is made once per chunk, so a history name is drawn only for the first point; the
  // timestamps below move on with every point written.
  if (!chunk.header || !chunk.header->headerValid()) {
    chunk.header = std::make_shared<ChunkHeader>(settled, host_.nextHistoryName(settled));
    chunk.header->grid_bandwidth = std::numeric_limits<double>::quiet_NaN();
  }
  chunk.setTimestamp(settled);
  node.setLastChunkTimestamp(settled);
  // The wave is sized for the whole grid at its first point, and later points fill it in place.
  // Its flags are fixed then too: sinc filter and phase unwrap together give 3, sinc filter alone
  // 2.
  if (chunk.samples.empty()) {
    const auto resultType = type == QV_VALUE_TYPE_DEMOD_SAMPLE       ? CoreSweeperWave::Demod
                            : type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE ? CoreSweeperWave::Impedance
                                                                     : CoreSweeperWave::Value;
    const auto flags = static_cast<std::uint8_t>((settings_.sincFilter ? 2 : 0) | (settings_.phaseUnwrap ? 1 : 0));
    chunk.push_back(CoreSweeperWave(resultType, plan_.grid.size(), flags, static_cast<std::uint8_t>(settings_.scan),
                                    static_cast<std::uint8_t>(settings_.bandwidthControl)));
  }
  CoreSweeperWave& wave = chunk.samples.back();
  double bandwidth = plan_.bandwidth[p];
  double timeConstant = plan_.timeConstant[p];
  if (settings_.bandwidthControl == 0 && s.deviceIndex() < devices_.size()) {
    // Manual bandwidth: the filter the demodulator had when the sweep was prepared.
    const SweeperDevice& device = devices_[s.deviceIndex()];
    std::size_t demod = s.channelIndex();
    if (type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE) {
      // An impedance channel borrows the filter of the demodulator it currently uses: if imps[1]
      // names demodulator 4, demods[4] is read. SIZE_MAX for an unknown channel fails the bounds
      // check below, which leaves the planned values in place.
      demod = demod < device.imps.size() ? static_cast<std::size_t>(device.imps[demod].currentDemod) : SIZE_MAX;
    }
    if ((type == QV_VALUE_TYPE_DEMOD_SAMPLE || type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE) &&
        demod < device.demods.size()) {
      bandwidth = device.demods[demod].bandwidth;
      timeConstant = device.demods[demod].timeConstant;
    }
  }
  const bool channel = type == QV_VALUE_TYPE_DEMOD_SAMPLE || type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE;
  // The header holds one bandwidth per chunk, overwritten by each point. In mode 2 it stays NaN,
  // while the points themselves still receive their own bandwidth below.
  chunk.header->grid_bandwidth = settings_.bandwidthControl == 2 ? std::numeric_limits<double>::quiet_NaN()
                                 : channel                       ? bandwidth
                                                                 : plan_.bandwidth[p];
  const double grid = plan_.grid[p];
  const double settling = plan_.settlingTime[p];
  if (type == QV_VALUE_TYPE_DEMOD_SAMPLE) {
    wave.setDemodPoint(s.lastTimestamp(), grid, bandwidth, s.accumulators(), timeConstant, timeConstant, settling,
                       pointEchoTimestamp_[p], settled, p);
    // Unwrapping works on the wave, so it has to follow the call that stores the new point.
    if (settings_.phaseUnwrap) wave.unwrapPhase("phase");
  } else if (type == QV_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    wave.setImpedancePoint(s.lastTimestamp(), grid, bandwidth, s.accumulators(), timeConstant, timeConstant, settling,
                           pointEchoTimestamp_[p], settled, p);
    // Impedance waves hold their phase as "phasez"; there is no "phase" column to unwrap.
    if (settings_.phaseUnwrap) wave.unwrapPhase("phasez");
  } else {
    wave.setValuePoint(s.lastTimestamp(), grid, plan_.bandwidth[p], s.accumulators().front(), p);
  }
}

void Sweep::trimHistory(std::uint64_t chunks) {
  for (auto& [path, node] : results_) node->resizeChunks(chunks);
}

namespace {

// index means something only when kind is not none.
struct ChannelMatch {
  enum Kind { none, boxcar, impedance, demod } kind = none;
  std::size_t index = 0;
};

// Recognizes sample paths of the three channel kinds, ignoring case. The patterns are built once,
// on the first call. Group 2 is the channel number: "/dev12/demods/3/sample" gives demod with
// index 3, while a path that ends in anything but "/sample" gives none.
ChannelMatch matchChannel(const std::string& path) {
  static const boost::regex boxcar("(\\/dev[0-9]+\\/boxcars\\/([0-9]+)\\/)sample$");
  static const boost::regex impedance("(\\/dev[0-9]+\\/imps\\/([0-9]+)\\/)sample$");
  static const boost::regex demod("(\\/dev[0-9]+\\/demods\\/([0-9]+)\\/)sample$");
  const std::string lower = lowerCase(path);
  boost::smatch match;
  if (boost::regex_search(lower, match, boxcar)) return {ChannelMatch::boxcar, std::stoul(match[2].str())};
  if (boost::regex_search(lower, match, impedance)) return {ChannelMatch::impedance, std::stoul(match[2].str())};
  if (boost::regex_search(lower, match, demod)) return {ChannelMatch::demod, std::stoul(match[2].str())};
  return {};
}

}  // namespace

// Marks the channel behind a sample path as in use. The state vectors grow on demand: channel 3 on
// an empty vector creates four entries, of which only the last is marked here. Demodulators are
// also registered with filters_, which unsubscribed and unsubscribedAll undo.
void Sweep::subscribed(const std::string& path, std::size_t deviceIndex) {
  if (deviceIndex >= devices_.size()) return;
  SweeperDevice& device = devices_[deviceIndex];
  const ChannelMatch match = matchChannel(path);
  switch (match.kind) {
  case ChannelMatch::boxcar:
    if (device.boxcars.size() <= match.index) device.boxcars.resize(match.index + 1);
    device.boxcars[match.index].subscribed = true;
    break;
  case ChannelMatch::impedance:
    if (device.imps.size() <= match.index) device.imps.resize(match.index + 1);
    device.imps[match.index].subscribed = true;
    break;
  case ChannelMatch::demod:
    if (device.demods.size() <= match.index) device.demods.resize(match.index + 1);
    device.demods[match.index].subscribed = true;
    filters_.follow(device.serial, match.index);
    break;
  case ChannelMatch::none: break;
  }
}

// Counterpart of subscribed, but it never grows the vectors: a channel without an entry has no
// flag to clear.
void Sweep::unsubscribed(const std::string& path, std::size_t deviceIndex) {
  if (deviceIndex >= devices_.size()) return;
  SweeperDevice& device = devices_[deviceIndex];
  const ChannelMatch match = matchChannel(path);
  switch (match.kind) {
  case ChannelMatch::boxcar:
    if (match.index < device.boxcars.size()) device.boxcars[match.index].subscribed = false;
    break;
  case ChannelMatch::impedance:
    if (match.index < device.imps.size()) device.imps[match.index].subscribed = false;
    break;
  case ChannelMatch::demod:
    if (match.index < device.demods.size()) device.demods[match.index].subscribed = false;
    filters_.unfollow(device.serial, match.index);
    break;
  case ChannelMatch::none: break;
  }
  // Reached for every path of a known device, including paths that match no channel kind.
  host_.unsubscribeNode(gridPath(device, settings_.gridNode));
}

// Clears the flags but keeps the channel entries, so their other fields survive. Unlike
// unsubscribed, it makes no call to host_ and instead forgets each device's grid path.
void Sweep::unsubscribedAll() {
  filters_.unfollowAll();
  for (SweeperDevice& device : devices_) {
    for (SweeperDemodState& demod : device.demods) demod.subscribed = false;
    for (SweeperImpState& imp : device.imps) imp.subscribed = false;
    for (SweeperBoxcarState& boxcar : device.boxcars) boxcar.subscribed = false;
    device.hasActiveDemod = false;
    device.gridPath.clear();
  }
}

}  // namespace vexal
