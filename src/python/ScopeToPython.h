// Records of scope shots and of pulse-width analyser waves.
#pragma once

#include <pybind11/pybind11.h>

namespace vexal {
struct ChunkHeader;
class CoreScopeWave;
struct CorePwaWave;
}  // namespace vexal

namespace vexal::python {

namespace py = pybind11;

/// The record of one scope shot: the full record (samples shaped by channel, every setting) for
/// nodes with time stamps, the plain record (the 16-bit samples, four settings) for the others.
py::dict PyData(const CoreScopeWave& wave, bool streaming, const ChunkHeader* header);
/// The record of one PWA wave: its bins as four arrays, then its settings.
py::dict pwaWaveToDict(const CorePwaWave& wave, const ChunkHeader* header);

}  // namespace vexal::python
