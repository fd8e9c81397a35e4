// What an image's version words ask of the device it is uploaded to: the words this compiler writes for
// each device type, and each word spelled wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "awg/device/DeviceConstants.h"
#include "awg/elf/ProgramTarget.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/VersionInfo.h"
#include "modules/awg/AwgImageVersion.h"
#include "support/ThrownText.h"

namespace vexal::detail {
namespace {

using awg::DeviceType;

const std::string kPath = "/w/dev8_0_p.elf";

/// The words this compiler writes into an image for `type`.
ImageVersionWords compiledFor(DeviceType type) {
  return {currentVersionInfo().toPacked(), awg::programTargetTagWord(type),
          awg::getDeviceConstants(type).bitstreamRevision, 0};
}

/// The revision the words ask of a device `dev8` of `family`, or the message of their refusal.
std::string outcome(const ImageVersionWords& words, DeviceType family) {
  std::optional<uint32_t> revision;
  const std::string thrown =
      test::thrownText<QVAPIException>([&] { revision = requiredBitstreamRevision(words, family, kPath, "dev8"); });
  if (thrown != "<nothing thrown>") return thrown;
  return revision ? std::to_string(*revision) : "none";
}

TEST(AwgImageVersion, AnImageIsTakenByItsOwnTypeOnlyAndNamesWhatItIsFor) {
  const std::string cannot = "Cannot upload ELF file " + kPath + " compiled for ";
  const struct {
    DeviceType image;
    DeviceType device;
    std::string outcome;
  } cases[] = {
      {DeviceType::BRALOLI, DeviceType::BRALOLI, "38322"},
      {DeviceType::BRALOQA, DeviceType::BRALOQA, "38322"},
      {DeviceType::DORVIK, DeviceType::DORVIK, "68100"},
      {DeviceType::FENWYQA, DeviceType::FENWYQA, "68098"},
      {DeviceType::FENWYSG, DeviceType::FENWYSG, "67897"},
      {DeviceType::BRALOLI, DeviceType::DORVIK,
       cannot + "BRALOLI or BRALOQA (target tag \"holn\") to device dev8, a DORVIK (target tag \"istv\")."},
      {DeviceType::BRALOQA, DeviceType::DORVIK,
       cannot + "BRALOLI or BRALOQA (target tag \"holn\") to device dev8, a DORVIK (target tag \"istv\")."},
      {DeviceType::FENWYSG, DeviceType::DORVIK,
       cannot + "FENWYSG (target tag \"jorn\") to device dev8, a DORVIK (target tag \"istv\")."},
      {DeviceType::DORVIK, DeviceType::FENWYQA,
       cannot + "DORVIK (target tag \"istv\") to device dev8, a FENWYQA (target tag \"jorn\")."},
      // One tag, two types: this compiler's revision tells them apart where it differs.
      {DeviceType::FENWYQA, DeviceType::FENWYSG,
       cannot + "FENWYQA (target tag \"jorn\") to device dev8, a FENWYSG (target tag \"jorn\")."},
      // Where it does not, nothing in the image does.
      {DeviceType::BRALOQA, DeviceType::BRALOLI, "38322"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(compiledFor(c.image), c.device), c.outcome)
        << awg::awgDeviceTypeName(c.image) << " on " << awg::awgDeviceTypeName(c.device);
}

TEST(AwgImageVersion, EachWordSpelledWrongIsRefusedNamingIt) {
  const std::string image = "Cannot upload ELF file " + kPath;
  const ImageVersionWords own = compiledFor(DeviceType::DORVIK);
  auto with = [&](std::size_t word, uint32_t value) {
    ImageVersionWords words = own;
    words[word] = value;
    return words;
  };
  const uint32_t other = currentVersionInfo().toPacked() + 1;  // another compiler's version
  const struct {
    ImageVersionWords words;
    std::string outcome;
  } cases[] = {
      {with(3, 1), image + ": the fourth word of its section .version_bin is 1, not 0."},
      {with(3, 0xFFFFFFFF), image + ": the fourth word of its section .version_bin is 4294967295, not 0."},
      {with(1, 0), image + ": its target tag 0x00000000 names no device type."},
      {with(1, 0x6e6c6f48), image + ": its target tag 0x6e6c6f48 names no device type."},  // "Holn"
      {with(1, 0x76747369 + 1), image + ": its target tag \"jstv\" names no device type."},
      {with(2, 999999),
       image + ": it claims bitstream revision 999999, which its compiler writes for no device type of its target "
               "tag \"istv\" (DORVIK)."},
      {with(2, 1),
       image + ": it claims bitstream revision 1, which its compiler writes for no device type of its target tag "
               "\"istv\" (DORVIK)."},
      {with(2, 0),
       image + ": it claims bitstream revision 0, which its compiler writes for no device type of its target tag "
               "\"istv\" (DORVIK)."},
      {with(2, 38322),
       image + ": it claims bitstream revision 38322, which its compiler writes for no device type of its target "
               "tag \"istv\" (DORVIK)."},
      // Another compiler's image asks for what it claims; one of 0 asks for nothing.
      {{other, own[1], 999999, 0}, "999999"},
      {{other, own[1], 0, 0}, "none"},
      {{other, awg::programTargetTagWord(DeviceType::BRALOLI), 38322, 0},
       image +
           " compiled for BRALOLI or BRALOQA (target tag \"holn\") to device dev8, a DORVIK (target tag \"istv\")."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.words, DeviceType::DORVIK), c.outcome)
        << c.words[0] << " " << c.words[1] << " " << c.words[2] << " " << c.words[3];
}

}  // namespace
}  // namespace vexal::detail
