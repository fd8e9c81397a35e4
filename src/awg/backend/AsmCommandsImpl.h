// The instructions that differ between the two AWG core generations.
#pragma once

#include "awg/backend/AsmInstruction.h"
#include "awg/device/AwgDeviceType.h"

#include <memory>
#include <string>

namespace vexal::awg {

/// One core generation's form of the instructions that differ between the
/// generations; stateless. The emitter wraps each instruction into an entry.
class AsmCommandsImpl {
 public:
  virtual ~AsmCommandsImpl() = default;
  virtual bool encodesMarkerBits() const = 0;
  virtual AsmInstruction wwvfq() const = 0;
  virtual AsmInstruction wprf() const = 0;
  virtual AsmInstruction wvf(int c, int a, int immediate) const = 0;
  virtual AsmInstruction wvfi(int c, int a, int immediate) const = 0;
  virtual AsmInstruction wvft(int reg, int immediate) const = 0;
  virtual AsmInstruction brz(int reg, TextId label) const = 0;
  virtual AsmInstruction ssl(int reg) const = 0;
  virtual AsmInstruction ssr(int reg) const = 0;
  virtual AsmInstruction ldiotrig(int reg) const = 0;
};

/// The Istrov generation for DORVIK, FENWYQA and FENWYSG; Hollen for every other value.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(DeviceType type);

}  // namespace vexal::awg
