/*
 * Sorts a grid node into kinds by its path text alone and puts a demodulator record back to its
 * defaults. The node must come without its device level, since the patterns begin at the path part
 * below it.
 */
#include "modules/sweeper/SweeperDevice.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cmath>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"

namespace vexal {
void SweeperDemodState::reset() {
  usedByImpedance = false;
  sinc = false;
  oscillator = 0;
  harmonic = 1;
  order = 1;
  wantedSamples = 1;
  timeConstant = std::numeric_limits<double>::quiet_NaN();
  rate = std::numeric_limits<double>::quiet_NaN();
  bandwidth = std::numeric_limits<double>::quiet_NaN();
}

bool isOscillatorFrequency(const std::string& gridNode) {
  static const boost::regex oscillatorFrequency("oscs/[0-9]/freq");
  return boost::regex_match(gridNode, oscillatorFrequency);
}

GridNodeFacts analyseGridNode(const std::string& gridNode, const std::string& asSet) {
  static const boost::regex valid("^[a-z0-9\\/]+$");
  static const boost::regex awgTrigger("^awgs/[0-9]/sweep/awgtrigs/([0-3])$");
  if (!boost::regex_match(gridNode, valid)) VEXAL_THROW(ApiNotFoundException(asSet));
  GridNodeFacts facts;
  facts.frequencySweep = isOscillatorFrequency(gridNode);
  boost::smatch match;
  facts.awgTriggerSweep = boost::regex_match(gridNode, match, awgTrigger);
  // Trigger digits 0 to 3 map to bits 10 to 13: "awgs/0/sweep/awgtrigs/2" gives 1u << 12 = 4096.
  // Other nodes get 1024, the bit of trigger 0, so only awgTriggerSweep tells the two cases apart.
  facts.awgTriggerMask = facts.awgTriggerSweep ? 1u << (std::stoul(match[1].str()) + 10) : 1024u;
  return facts;
}

}  // namespace vexal
