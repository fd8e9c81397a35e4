// Fuzz entry: the zoom FFT calculation over arbitrary demodulator events. The first bytes choose the
// settings and how the data is cut into events; each event announces its own count. Whatever the
// data, the calculation reads only what the events hold and writes spectra of the announced shape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fft/BinaryFFT.h"
#include "foundation/Exceptions.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 6;
  if (size < kHead) return 0;
  static const auto event = std::make_unique<QVEvent>();
  event->value = event->data;
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  const std::uint64_t bit = data[0] % 12;
  const std::uint64_t mode = data[1] % 6;
  const auto window = static_cast<vexal::FftWindowType>(data[2] % 20);
  const double overlap = (data[3] % 100) / 100.0;
  const std::size_t cut = 1 + data[4] * sizeof(QVDemodSample) / 4;
  const std::uint32_t extraCount = data[5] % 4;
  vexal::detail::BinaryFFT fft(bit, mode, (data[3] & 0x80) != 0, overlap, 1e-4, data[5] >> 4, 1e-8, window);
  vexal::CoreSpectrumWave wave(vexal::CoreSpectrumWave::FFT, 0);
  for (std::size_t offset = kHead; offset < size; offset += cut) {
    const std::size_t bytes = std::min(cut, size - offset);
    std::memcpy(event->data, data + offset, bytes);
    event->count = static_cast<std::uint32_t>(bytes / sizeof(QVDemodSample)) + extraCount;
    try {
      fft.addSamples(vexal::EventPayload(*event, bytes));
      if (!fft.prepareTransform()) continue;
      fft.doFFT();
      fft.fillSpectrum(wave);
      const std::uint64_t n = fft.currentLength();
      if (wave.samplecount != (mode == 0 ? n - 1 : n / 2 + 1)) __builtin_trap();
    } catch (const vexal::QVException&) {
    }
  }
  return 0;
}
