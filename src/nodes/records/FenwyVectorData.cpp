/*
 * Reads the extra header of three vector kinds into named fields at fixed byte offsets. Each
 * decodeExtraHeader first has checkedMinor test the version and length, then reads the minor 1
 * block and, where there is one, the minor 2 additions behind it. convertSamples relies on the
 * sampleFlags and scaling found this way, so the header has to be decoded before the samples are
 * converted.
 */
#include "nodes/records/FenwyVectorData.h"

#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodes/records/ByteLoad.h"

namespace vexal {

using detail::loadField;

namespace {

// Throws for a major version other than 0; answers the minor number, or -1 when the extra header
// is shorter than that version requires (logged; the fields then keep their values).
int32_t checkedMinor(const CoreVectorData& value, std::size_t minor1Bytes, std::size_t minor2Bytes) {
  const SemVer& version = value.extraHeaderVersion();
  if (version.major != 0)
    VEXAL_THROW(QVVersionException("The extra header version sent by the device (" + version.toString() +
                                   ") is not supported. Consider to upgrade the Quorvel API."));
  const int32_t minor = static_cast<int32_t>(version.minor);
  // A minor above 2 is held to the minor 2 length, as only the fields known here are read. For a
  // scope vector minor 1 needs 48 bytes and minor 2 needs 64, so 50 bytes are enough for the first
  // but not for the second.
  const std::size_t needed = minor >= 2 ? minor2Bytes : (minor >= 1 ? minor1Bytes : 0);
  const std::size_t present = value.extraHeader() ? value.extraHeader()->size() : 0;
  if (present < needed) {
    VEXAL_LOG(error) << "Vector extra header of " << present << " bytes is too short for version " << version.toString()
                     << ", which needs " << needed << " bytes; fields not decoded.";
    return -1;
  }
  return minor;
}

}  // namespace

void FenwyDemodulatorVectorData::decodeExtraHeader() {
  const int32_t minor = checkedMinor(*this, 48, 52);
  // On -1 even those minor 1 fields that would fit stay unread, and extraHeaderDecoded is left as
  // it was.
  if (minor < 0) return;
  const uint8_t* h = extraHeader()->data();
  if (minor >= 1) {
    timestamp = loadField<uint64_t>(h, 0);
    timestampdiff = loadField<uint32_t>(h, 8);
    // Only bit 0 of byte 12 counts; bytes 14 and 15 are skipped, since the next field starts at
    // 16.
    abortconfig = (h[12] & 1) != 0;
    triggersource = h[13];
    triggerlength = loadField<uint32_t>(h, 16);
    triggerindex = loadField<uint32_t>(h, 20);
    triggertag = loadField<uint32_t>(h, 24);
    awgtag = loadField<uint32_t>(h, 28);
    scaling = loadField<double>(h, 32);
    centerfreq = loadField<double>(h, 40);
  }
  if (minor >= 2) {
    oscillatorsource = loadField<uint16_t>(h, 48);
    signalsource = loadField<uint16_t>(h, 50);
  }
  extraHeaderDecoded = true;
}

void FenwyScopeVectorData::decodeExtraHeader() {
  const int32_t minor = checkedMinor(*this, 48, 64);
  if (minor < 0) return;
  const uint8_t* h = extraHeader()->data();
  if (minor >= 1) {
    sampletimestamp = loadField<uint64_t>(h, 0);
    dt = loadField<uint32_t>(h, 8);
    sampleFlags = loadField<uint32_t>(h, 12);
    scaling = loadField<double>(h, 16);
    centerfreq = loadField<double>(h, 24);
    triggertimestamp = loadField<uint64_t>(h, 32);
    inputselect = loadField<uint32_t>(h, 40);
    averagecount = loadField<uint32_t>(h, 44);
  }
  if (minor >= 2) {
    segments = loadField<uint32_t>(h, 48);
    totalsegments = loadField<uint32_t>(h, 52);
    firstsegmentindex = loadField<uint32_t>(h, 56);
    missedtriggers = loadField<uint32_t>(h, 60);
  }
  extraHeaderDecoded = true;
}

void FenwyScopeVectorData::convertSamples() {
  // If no header fields were read, the initial scaling of 1.0 and flags of 0 apply, and the raw
  // values become doubles of the same value.
  const std::vector<int32_t> raw = toIntVector();
  if ((sampleFlags & (1u << 16)) != 0) {
    setComplexData(makeScaledComplexPairs(raw, scaling));
    return;
  }
  std::vector<double> scaled;
  scaled.reserve(raw.size());
  // A raw sample of 200 with a scaling of 0.5 becomes 100.0.
  for (int32_t v : raw) scaled.push_back(static_cast<double>(v) * scaling);
  setDoubleData(scaled);
}

void FenwyResultLoggerVectorData::decodeExtraHeader() {
  // Both minors need the same 32 bytes, because no field of this header depends on minor 2.
  const int32_t minor = checkedMinor(*this, 32, 32);
  if (minor < 0) return;
  const uint8_t* h = extraHeader()->data();
  if (minor >= 1) {
    headerStamp = loadField<uint64_t>(h, 0);
    headerInfoA = loadField<uint32_t>(h, 8);
    headerInfoB = loadField<uint32_t>(h, 12);
    scaling = loadField<double>(h, 16);
    centerfreq = loadField<double>(h, 24);
  }
  extraHeaderDecoded = true;
}

}  // namespace vexal
