/*
 * Logs the iteration-limit warning outside the template, whose header thus needs no logging
 * include.
 */
#include "control/NelderMead.h"

#include "foundation/logging/Logging.h"

namespace vexal::control::detail {

void logIterationLimit() { VEXAL_LOG(warning) << "Iteration limit achieves, result may not be optimal."; }

}  // namespace vexal::control::detail
