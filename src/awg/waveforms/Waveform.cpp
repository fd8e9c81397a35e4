/*
 * Builds waveform records from a device's constants and works out their size in wave memory; the
 * constructors read the constants at once and getMemorySize reads them again through the kept
 * pointer, so they must outlive the waveform.
 */
#include "awg/waveforms/Waveform.h"

namespace vexal::awg {

Waveform::Waveform(std::string waveName, WaveformKind waveKind, const DeviceConstants* deviceConstants)
    : name(std::move(waveName)),
      kind(waveKind),
      alignment(deviceConstants->waveAlignment),
      constants(deviceConstants) {}

Waveform::Waveform(std::string waveName, WaveformKind waveKind, const DeviceConstants* deviceConstants, Signal samples)
    : name(std::move(waveName)),
      kind(waveKind),
      alignment(deviceConstants->waveAlignment),
      constants(deviceConstants),
      signal(std::move(samples)) {}

uint32_t Waveform::getMemorySize() const {
  return waveformMemorySize(signal.channels, static_cast<unsigned>(signal.length), *constants);
}

}  // namespace vexal::awg
