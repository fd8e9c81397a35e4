#include "awg/waveforms/DeclaredNames.h"

#include <charconv>
#include <iterator>
#include <limits>

namespace vexal::awg {

void DeclaredNames::add(std::string_view base, uint32_t line, uint64_t number) {
  // The latest run of the base at the line, which the number may continue.
  auto next = runs_.upper_bound(KeyView{base, line, std::numeric_limits<uint64_t>::max()});
  if (next != runs_.begin()) {
    auto latest = std::prev(next);
    const Key& key = latest->first;
    Run& run = latest->second;
    if (key.base == base && key.line == line && number > run.last) {
      if (run.last == key.first) {  // a number alone: the next sets the step
        run.step = number - key.first;
        run.last = number;
        return;
      }
      if (run.last + run.step == number) {
        run.last = number;
        return;
      }
    }
  }
  runs_.emplace_hint(next, Key{std::string(base), line, number}, Run{number, 0});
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
  if (line > std::numeric_limits<uint32_t>::max()) return false;
  const std::string_view base = name.substr(2, lineAt - 2);
  const uint32_t at = static_cast<uint32_t>(line);
  auto next = runs_.upper_bound(KeyView{base, at, number});
  if (next == runs_.begin()) return false;
  auto run = std::prev(next);
  const Key& key = run->first;
  const Run found = run->second;
  if (key.base != base || key.line != at || number > found.last) return false;
  if (number != key.first && (found.step == 0 || (number - key.first) % found.step != 0)) return false;
  // Split around the number taken.
  const uint64_t entry = entryBytes(base);
  if (number < found.last) {
    runs_.emplace_hint(next, Key{key.base, at, number + found.step}, Run{found.last, found.step});
    bytes_ += entry;
  }
  if (number == key.first) {
    runs_.erase(run);
    bytes_ -= entry;
  } else {
    run->second.last = number - found.step;
  }
  return true;
}

}  // namespace vexal::awg
