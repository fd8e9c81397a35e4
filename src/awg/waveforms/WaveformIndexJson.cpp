// The waveform index of a program image: the wavetable's loaded waveforms as JSON.
#include "awg/waveforms/Wavetable.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace vexal::awg {
namespace {

/// The significant bits (0, 1 or 2) of the markers any channel uses, once per
/// channel: the index reports one figure for all channels.
std::string markerBitsText(const Signal& signal) {
  unsigned used = 0;
  for (uint8_t bits : signal.markerBits) used |= bits & 3u;
  std::string figure = used >= 2 ? "2" : used == 1 ? "1" : "0";
  std::string text;
  for (size_t channel = 0; channel < signal.markerBits.size(); ++channel) text += (channel ? ";" : "") + figure;
  return text;
}

}  // namespace

std::string Wavetable::getJsonIndex() const {
  namespace pt = boost::property_tree;
  pt::ptree entries;
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        const Signal& signal = waveform->signal;
        if (!waveform->load || signal.length == 0) return;
        pt::ptree entry;
        entry.put("name", waveform->name);
        entry.put("filename", waveform->file ? waveform->file->path : std::string());
        entry.put("function", waveform->functionText);
        entry.put("channels", std::to_string(signal.channels));
        entry.put("marker_bits", markerBitsText(signal));
        entry.put("length", std::to_string(signal.length));
        entry.put("timestamp", "0000000000000000");
        entry.put("play_config", std::to_string(waveform->playConfig));
        entries.push_back({"", entry});
      },
      Order::Index);
  pt::ptree document;
  document.add_child("waveforms", entries);
  std::ostringstream out;
  pt::write_json(out, document, false);
  return out.str();
}

}  // namespace vexal::awg
