// Test tool: runs the FFT windows and the zoom FFT calculation on input from a script, so that
// independent numpy computations can check them.
//
//   fft_reference_tool window <code> <length>
//       prints "coherentGain enbw" and then one coefficient per line
//   fft_reference_tool zoom <bit> <mode> <absolute> <overlap> <timeConstant> <order> <timebase> <window> <block>
//       demodulator records (64 bytes each) on stdin, fed in blocks of <block> records; prints one
//       JSON object per spectrum: the block index, length, complete flag, header fields and columns
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fft/BinaryFFT.h"
#include "fft/FftWindow.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"

namespace {

using namespace vexal;

int window(char** argv) {
  const auto w = makeFftWindow(static_cast<FftWindowType>(std::stoi(argv[0])), std::stoull(argv[1]));
  std::printf("%.17g %.17g\n", w->coherentGain(), w->enbw());
  for (std::uint64_t i = 0; i < w->size(); ++i) std::printf("%.17g\n", w->coefficient(i));
  return 0;
}

void printColumn(const char* name, const std::vector<double>& values) {
  std::printf(", \"%s\": [", name);
  for (std::size_t i = 0; i < values.size(); ++i) std::printf(i == 0 ? "%.17g" : ", %.17g", values[i]);
  std::printf("]");
}

int zoom(char** argv) {
  detail::BinaryFFT fft(std::stoull(argv[0]), std::stoull(argv[1]), std::string(argv[2]) == "1", std::stod(argv[3]),
                        std::stod(argv[4]), std::stoull(argv[5]), std::stod(argv[6]),
                        static_cast<FftWindowType>(std::stoi(argv[7])));
  const std::uint64_t block = std::stoull(argv[8]);
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const std::size_t records = input.size() / sizeof(QVDemodSample);
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->value = event->data;
  CoreSpectrumWave wave(CoreSpectrumWave::FFT, 0);
  for (std::size_t first = 0, index = 0; first < records; first += block, ++index) {
    const std::size_t n = std::min<std::size_t>(block, records - first);
    std::memcpy(event->data, input.data() + first * sizeof(QVDemodSample), n * sizeof(QVDemodSample));
    event->count = static_cast<std::uint32_t>(n);
    fft.addSamples(EventPayload(*event, n * sizeof(QVDemodSample)));
    if (!fft.prepareTransform()) continue;
    fft.doFFT();
    fft.fillSpectrum(wave);
    std::printf("{\"block\": %zu, \"length\": %llu, \"complete\": %d, \"flags\": %u, \"sampleformat\": %u, "
                "\"spectrummode\": %u, \"window\": %u, \"bandwidth\": %.17g, \"rate\": %.17g, \"center\": %.17g, "
                "\"resolution\": %.17g, \"aliasingreject\": %.17g, \"nenbw\": %.17g, \"overlap\": %.17g, "
                "\"timestamp\": %llu",
                index, static_cast<unsigned long long>(fft.currentLength()), fft.complete() ? 1 : 0, wave.flags,
                wave.sampleformat, wave.spectrummode, wave.window, wave.bandwidth, wave.rate, wave.center,
                wave.resolution, wave.aliasingreject, wave.nenbw, wave.overlap,
                static_cast<unsigned long long>(wave.timestamp));
    for (const char* name : {"grid", "filter", "x", "y", "r"}) printColumn(name, wave.getSignal(name));
    std::printf("}\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "window" && argc == 4) return window(argv + 2);
  if (command == "zoom" && argc == 11) return zoom(argv + 2);
  std::fprintf(stderr, "usage: fft_reference_tool window <code> <length> | zoom <bit> <mode> <absolute> "
                       "<overlap> <timeConstant> <order> <timebase> <window> <block>\n");
  return 2;
}
