// Example: a client session against a data server. Sets and reads back settings, subscribes to a
// demodulator stream, polls one second of data with sample-loss detection, prints a summary and
// writes its command log as a Python script. A gap in the samples makes it fail.
//
//   session_demo <host> <port> <device> <log file>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"
#include "session/ClientSession.h"

using namespace vexal;

namespace {

/// Samples of a demodulator node, whether their time stamps rise throughout, and whether samples
/// went missing: the poll's loss detection flagged a chunk, or a step between two time stamps
/// differs from the first one.
struct StreamSummary {
  uint64_t samples = 0;
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t step = 0;
  bool rising = true;
  bool gap = false;
};

StreamSummary summarize(const qvNode& node) {
  StreamSummary summary;
  const auto* demod = dynamic_cast<const qvData<CoreDemodSample>*>(&node);
  if (!demod) return summary;
  for (const auto& chunk : demod->chunks()) {
    if (chunk->dataLoss() || chunk->blockLoss()) summary.gap = true;
    for (const CoreDemodSample& sample : chunk->samples) {
      if (summary.samples == 0) {
        summary.first = sample.timestamp;
      } else if (sample.timestamp <= summary.last) {
        summary.rising = false;
      } else {
        const uint64_t step = sample.timestamp - summary.last;
        if (summary.step == 0)
          summary.step = step;
        else if (step != summary.step)
          summary.gap = true;
      }
      summary.last = sample.timestamp;
      ++summary.samples;
    }
  }
  return summary;
}

int run(const std::string& host, uint16_t port, const std::string& device, const std::string& logFile) {
  ClientSession session(host, port, QV_API_VERSION_6);
  session.connect();
  session.enableLogging(LOG_ALL, logFile);
  session.setLogStyle(LOG_STYLE_PYTHON);
  std::cout << "Connected to " << host << ":" << port << " at API level " << session.getConnectionAPILevel() << "\n";

  const std::string base = "/" + device + "/demods/0/";
  session.setDouble(base + "rate", 2000.0);
  session.setInt(base + "enable", 1);
  const double applied = session.syncSetDouble(base + "timeconstant", 0.005);
  std::cout << "rate " << session.getDouble(base + "rate") << " 1/s, enable " << session.getInt(base + "enable")
            << ", time constant " << applied << " s\n";

  session.subscribe(base + "sample");
  const CoreNodeTree tree = session.poll(1.0, 100, POLL_DETECT);
  session.unsubscribe(base + "sample");

  const auto found = tree.find(base + "sample");
  if (found == tree.end()) {
    std::cout << "No demodulator samples arrived.\n";
    return 1;
  }
  const StreamSummary summary = summarize(*found->second);
  const double seconds = static_cast<double>(summary.last - summary.first) * found->second->timeBase();
  std::cout << "Polled " << summary.samples << " samples over " << seconds << " s of device time, time stamps "
            << (summary.rising ? "rising" : "NOT rising") << "\n";
  if (summary.gap) std::cout << "Samples were lost: the stream has a gap.\n";
  session.disconnect();
  std::cout << "Command log written to " << logFile << "\n";
  return summary.samples > 0 && summary.rising && !summary.gap ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: session_demo <host> <port> <device> <log file>\n";
    return 2;
  }
  try {
    return run(argv[1], static_cast<uint16_t>(std::atoi(argv[2])), argv[3], argv[4]);
  } catch (const QVException& e) {
    std::cerr << "Error: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
  }
  return 1;
}
