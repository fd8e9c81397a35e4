#include "foundation/ResultCodes.h"

#include <unordered_map>

#include "foundation/ResultCodeTexts.h"
#include "qvAPIResult.h"

namespace vexal {
namespace {

/// The texts by code, built once from the generated table and never changed afterwards,
/// so references handed out stay valid until the process ends.
class ResultCodeTexts {
 public:
  ResultCodeTexts() {
    for (const auto& entry : detail::resultCodeTextTable) {
      texts_.emplace(entry.code, entry.text);
    }
  }

  const std::string& lookup(int32_t code) const {
    const auto found = texts_.find(code);
    return found == texts_.end() ? unknown_ : found->second;
  }

 private:
  std::unordered_map<int32_t, std::string> texts_;
  const std::string unknown_ = "Unknown error code";
};

/// Never destroyed: a call of another thread still fails, and reads its text, while the exit destroys
/// the static objects.
const ResultCodeTexts& resultCodeTexts() {
  static const ResultCodeTexts* const texts = new ResultCodeTexts;
  return *texts;
}

// Built while the library loads, before any caller can ask; the function-local static
// still covers lookups from other static initialisers.
[[maybe_unused]] const ResultCodeTexts& loadedTexts = resultCodeTexts();

}  // namespace

int32_t resultCodeClass(int32_t code) noexcept {
  if (code == QV_SUCCESS) {
    return QV_SUCCESS;
  }
  if (code >= QV_WARNING_GENERAL && code <= QV_WARNING_INVALID_KEYWORD) {
    return QV_WARNING_GENERAL;
  }
  return QV_ERROR_GENERAL;
}

const std::string& resultCodeMessage(int32_t code) { return resultCodeTexts().lookup(code); }

int32_t deviceStatusToResultCode(uint16_t status) noexcept {
  constexpr uint16_t lastNumberedStatus = 20;
  constexpr uint16_t nackWithoutPayload = 0xFFFF;    // -1 as a signed 16-bit value
  constexpr uint16_t tooManyPendingBlocks = 0xFFFE;  // -2 as a signed 16-bit value
  if (status <= lastNumberedStatus) {
    return QV_ERROR_TRANSFER_NO_NACK + status;
  }
  if (status == nackWithoutPayload) {
    return QV_ERROR_TRANSFER_NACK_NO_PAYLOAD;
  }
  if (status == tooManyPendingBlocks) {
    return QV_ERROR_TRANSFER_TOO_MANY_PENDING;
  }
  return QV_ERROR_SERVER_INTERNAL;
}

}  // namespace vexal
