#include "awg/waveforms/DeclaredNames.h"

#include <charconv>

namespace vexal::awg {

void DeclaredNames::add(std::string_view base, uint32_t line, uint64_t number) {
  if (!runs_.empty()) {
    Run& last = runs_.rbegin()->second;
    if (last.last + 1 == number && last.line == line && last.base == base) {
      last.last = number;
      return;
    }
  }
  runs_.emplace_hint(runs_.end(), number, Run{number, line, std::string(base)});
  bytes_ += entryBytes(base);
}

namespace {

/// The number after the name's last '_' and where that '_' is; false when
/// there is none, or it is not written as Wavetable::makeWaveformName writes
/// numbers (leading zeros).
bool trailingNumber(std::string_view name, uint64_t& number, size_t& at) {
  at = name.rfind('_');
  if (at == std::string_view::npos || at + 1 == name.size()) return false;
  const char* first = name.data() + at + 1;
  const char* end = name.data() + name.size();
  if (*first == '0' && end - first > 1) return false;
  auto [ptr, error] = std::from_chars(first, end, number);
  return error == std::errc() && ptr == end;
}

}  // namespace

bool DeclaredNames::take(std::string_view name) {
  if (runs_.empty() || name.size() < 6 || name.substr(0, 2) != "__") return false;
  uint64_t number = 0;
  uint64_t line = 0;
  size_t numberAt = 0;
  size_t lineAt = 0;
  if (!trailingNumber(name, number, numberAt)) return false;
  if (!trailingNumber(name.substr(0, numberAt), line, lineAt) || lineAt < 2) return false;
  auto run = runs_.upper_bound(number);
  if (run == runs_.begin()) return false;
  --run;
  const uint64_t first = run->first;
  Run& found = run->second;
  if (number > found.last || found.line != line || found.base != name.substr(2, lineAt - 2)) return false;
  // Split around the number taken.
  const uint64_t entry = entryBytes(found.base);
  if (number < found.last) {
    runs_.emplace(number + 1, Run{found.last, found.line, found.base});
    bytes_ += entry;
  }
  if (number == first) {
    runs_.erase(run);
    bytes_ -= entry;
  } else {
    found.last = number - 1;
  }
  return true;
}

}  // namespace vexal::awg
