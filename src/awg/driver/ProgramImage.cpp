// The ELF program image of a compiled program: waveforms, program words and
// the sections that describe the program.
#include "awg/driver/ProgramImage.h"

#include "awg/driver/CompileDriver.h"
#include "awg/elf/ElfWriter.h"
#include "awg/elf/ProgramTarget.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/waveforms/Wavetable.h"
#include "foundation/utilities/VersionInfo.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>

namespace vexal::awg {
namespace {

// Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01. The cast to
// uint32_t keeps a negative value's bits, so -1 becomes four 0xFF bytes.
std::vector<uint8_t> wordBytes(const std::vector<int>& words) {
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (int w : words)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> shift));
  return bytes;
}

// A property tree holds text, so numbers put into it come out as quoted JSON strings.
std::string compactJson(const boost::property_tree::ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

/// The whole text as one zlib stream at level 9; message 30 on failure.
std::string compress(const std::string& text, const std::string& path) {
  // The zeroed structure leaves the allocator hooks null, which makes zlib use its own.
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw AwgCompilerError(ErrorMessages::format(30, path));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string out;
  constexpr size_t step = 32768;
  int result = Z_OK;
  // With Z_FINISH, deflate returns Z_OK as long as it stopped for lack of output space, so each
  // round adds 32768 bytes and trims what was not used. A stream of 70000 bytes takes three
  // rounds: 32768, 32768 and 4464.
  while (result == Z_OK) {
    const size_t before = out.size();
    out.resize(before + step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(step);
    result = deflate(&stream, Z_FINISH);
    out.resize(before + step - stream.avail_out);
  }
  // Runs before the result is checked, so that a failed stream gives its state back too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw AwgCompilerError(ErrorMessages::format(30, path));
  return out;
}

}  // namespace

// The gap is 0 for each waveform, and `mapped` lets addWaveform record a placeholder by its size
// alone, without bytes in the file.
void writeWavesToElfMapped(const AWGCompilerConfig& config, const Wavetable& wavetable, ElfWriter& writer) {
  wavetable.forEachWaveform(
      [&](const std::shared_ptr<Waveform>& w) { writer.addWaveform(*w, config.sampleFormat, true, 0); },
      Wavetable::Order::Index);
}

// `next` is the end of the last waveform written, starting at the table's data start. The address
// order is what keeps `w->address - next` from wrapping below zero.
void writeWavesToElfAbsolute(const AWGCompilerConfig& config, const Wavetable& wavetable, ElfWriter& writer) {
  uint32_t next = wavetable.dataStart();
  wavetable.forEachWaveform(
      [&](const std::shared_ptr<Waveform>& w) {
        // A skipped waveform leaves `next` where it was, so the room it has in memory becomes part
        // of the next segment's gap.
        if (!w->load || w->signal.length == 0) return;
        const uint32_t alignment = std::max<uint32_t>(w->alignment, 1);
        // The distance from the previous end, rounded down to a multiple of the alignment, which
        // the mask needs to be a power of two. With `next` 0x1064, address 0x1080 and alignment 16
        // the distance is 28 and the gap 16, so the segment begins at 0x1070, aligned and past the
        // previous waveform.
        const uint32_t gap = (w->address - next) & (0u - alignment);
        const RawWave& raw = writer.addWaveform(*w, config.sampleFormat, false, gap);
        // Counts the packed bytes in the sample format, not the signal's length in samples.
        next = w->address + static_cast<uint32_t>(raw.size());
      },
      Wavetable::Order::Address);
}

void CompileDriver::writeElf(const std::string& path) {
  try {
    writeImage(path);
  } catch (const std::bad_alloc&) {
    // No partial image may stay behind to pass for this program's.
    std::error_code ec;
    // The error code overload does not throw, so a file that is not there cannot take the place of
    // the memory message.
    std::filesystem::remove(path, ec);
    refuseForMemory();
  }
}

void CompileDriver::writeImage(const std::string& path) {
  if (!compiled_ || program_.empty()) {
    // An image from an earlier compilation must not pass for this one's.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw AwgCompilerError("Compiler error: no program to write into '" + path + "'");
  }
  const AWGCompilerConfig& config = *config_;
  ElfWriter writer(2);
  writer.setProgramAddress(config.memoryBase);
  if (constants_.mappedWaveLayout)
    writeWavesToElfMapped(config, *wavetable_, writer);
  else
    writeWavesToElfAbsolute(config, *wavetable_, writer);
  // Must come before addText, which copies the address into the section and its segment; the ELF
  // entry point takes it when the file is saved.
  writer.setProgramAddress(wavetable_->nextAddress());
  writer.addText(program_);

  writer.addSection(std::filesystem::path(path).filename().string(), ".filename");
  // Compressed or plain, the sections keep their names, so a name does not tell which form the
  // bytes have.
  writer.addSection(config.compressSections ? compress(source_, path) : source_, ".c");
  writer.addSection(config.compressSections ? compress(listing_, path) : listing_, ".asm");
  // addSection copies the bytes, so these buffers need not last until the save.
  const auto lines = wordBytes(compiler_->getLineNumbers(0));
  writer.addSection(lines.data(), lines.size(), ".linenr");
  const auto nodes = wordBytes(compiler_->getNodes());
  writer.addSection(nodes.data(), nodes.size(), ".nodes");
  const auto channels = wordBytes(compiler_->getChannels());
  writer.addSection(channels.data(), channels.size(), ".channels");
  // A NaN rate counts as none and leaves the section out. The value is narrowed to a four-byte
  // float, which keeps about seven significant digits.
  if (!std::isnan(config.sampleRate) && compiler_->hasRequiredSampleRate()) {
    const auto rate = static_cast<float>(config.sampleRate);
    uint8_t bytes[4];
    std::memcpy(bytes, &rate, 4);
    writer.addSection(bytes, 4, ".required_sample_rate");
  }
  const auto timing = compiler_->getTimingJson();
  writer.addSection(timing.data(), timing.size(), ".timing");
  writer.addSection(wavetable_->getJsonIndex(), ".waveforms");

  boost::property_tree::ptree arguments;
  arguments.put("destination", path);
  if (!sourcePath_.empty()) arguments.put("source", sourcePath_);
  boost::property_tree::ptree waves;
  // Children with empty keys are written as a JSON array; without any paths the node has no
  // children and comes out as an empty string.
  for (const std::string& w : waveformPaths_) waves.push_back({"", boost::property_tree::ptree(w)});
  arguments.add_child("waves", waves);
  writer.addSection(compactJson(arguments), ".arguments");

  const uint32_t version = currentVersionInfo().toPacked();
  boost::property_tree::ptree versions;
  versions.put("compiler", std::to_string(version));
  versions.put("target", std::string(programTargetName(config.deviceType)));
  versions.put("bitstream", std::to_string(constants_.bitstreamRevision));
  const int32_t trigger = compiler_->getExternalTriggerMode();
  // Any other mode leaves the key out.
  if (trigger == 1 || trigger == 2) versions.put("external_triggering", trigger == 1 ? "dio" : "trelk");
  const std::vector<std::string> options = compiler_->getRequiredOptions();
  // Left out when empty, since an empty list would be written as an empty string and not as an
  // array.
  if (!options.empty()) {
    boost::property_tree::ptree list;
    for (const std::string& option : options) list.push_back({"", boost::property_tree::ptree(option)});
    versions.add_child("required_options", list);
  }
  writer.addSection(compactJson(versions), ".version_json");

  // Sixteen bytes: the packed version and the bitstream revision of the JSON above in binary, with
  // the target's tag word between them and a zero word last.
  const auto versionBytes =
      wordBytes({static_cast<int>(version), static_cast<int>(programTargetTagWord(config.deviceType)),
                 static_cast<int>(constants_.bitstreamRevision), 0});
  writer.addSection(versionBytes.data(), versionBytes.size(), std::string(kVersionWordsSection));

  // The text's message, and why the file could not be written: a full disk or the file-size limit
  // is no fault of the path.
  std::string failure;
  if (!writer.save(path, &failure)) throw AwgCompilerError(ErrorMessages::format(142, path) + " (" + failure + ")");
}

}  // namespace vexal::awg
