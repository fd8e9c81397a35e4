/*
 * Breaks a time into local calendar fields and prints them as header texts.
 */
#include "fileformats/common/HeaderTime.h"

#include <stdexcept>

#include "fileformats/common/PrintfText.h"

namespace vexal {

std::tm localTime(std::time_t time) {
  std::tm local{};
  // Fills the caller's structure, so threads share no static result.
  if (localtime_r(&time, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
  return local;
}

std::array<std::string, 6> dateTimeTexts(const std::tm& time) {
  // Years count from 1900, months from 0: 124 and 0 give "2024" and "01".
  return {printfText("%d", time.tm_year + 1900), printfText("%02d", time.tm_mon + 1), printfText("%02d", time.tm_mday),
          printfText("%02d", time.tm_hour),      printfText("%02d", time.tm_min),     printfText("%02d", time.tm_sec)};
}

}  // namespace vexal
