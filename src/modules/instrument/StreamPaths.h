// What a streamed node carries, as its path tells: the modules that take samples refuse the streams of whole waves.
#pragma once

#include <string>

namespace vexal {

/// Whether a streamed node sends whole waves or vectors rather than samples: its last level is "wave" (a
/// scope's wave, a PWA's, a quantum analyzer's results). Such data has no value per time stamp that a grid
/// or a sweep point could average.
bool streamsWaves(const std::string& path);

}  // namespace vexal
