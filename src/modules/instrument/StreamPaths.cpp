// What a streamed node carries, as its path tells.
#include "modules/instrument/StreamPaths.h"

namespace vexal {

bool streamsWaves(const std::string& path) { return path.ends_with("/wave"); }

}  // namespace vexal
