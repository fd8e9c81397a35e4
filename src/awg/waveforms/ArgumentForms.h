// Argument counts, labels and forms shared by the waveform functions (private to the generator).
#pragma once

#include "awg/values/Value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vexal::awg::waveforms {

/// An argument's label in messages: its 1-based position and a word, "3 (sigma)".
std::string label(size_t position, const char *word);

/// Message 87 unless exactly `expected` arguments were given.
void expectCount(const std::string &function, const std::vector<Value> &arguments, size_t expected);
/// Message 87 naming `named` unless the count is one of the accepted forms.
void expectCounts(const std::string &function, const std::vector<Value> &arguments,
                  std::initializer_list<size_t> accepted, const std::string &named);
/// Message 57 when fewer than `least` arguments were given.
void expectAtLeast(const std::string &function, const std::vector<Value> &arguments, size_t least);

/// The positions of a function that has a basic form and an amplitude form, in
/// which the amplitude is inserted as the second argument and every later
/// argument moves up by one.
class ArgumentForm {
public:
  ArgumentForm(const std::vector<Value> &arguments, bool amplitudeForm)
      : arguments_(arguments), amplitudeForm_(amplitudeForm) {}
  bool amplitudeForm() const { return amplitudeForm_; }
  /// The position of the argument that stands at `basic` in the basic form.
  size_t position(size_t basic) const { return amplitudeForm_ && basic >= 2 ? basic + 1 : basic; }
  std::string label(size_t basic, const char *word) const { return waveforms::label(position(basic), word); }
  const Value &at(size_t basic) const { return arguments_[position(basic) - 1]; }

private:
  const std::vector<Value> &arguments_;
  bool amplitudeForm_;
};

} // namespace vexal::awg::waveforms
