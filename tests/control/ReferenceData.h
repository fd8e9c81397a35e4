// Test helper that reads the numpy reference records of the control library's tests.
#pragma once

#include <complex>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexal::control::testdata {

/// One reference record: named lists of numbers.
class ReferenceRecord {
 public:
  // Throws on a missing key instead of adding an empty field as std::map's own operator[] would,
  // which also lets it be const.
  const std::vector<double>& operator[](const std::string& key) const {
    const auto found = fields_.find(key);
    if (found == fields_.end()) throw std::runtime_error("reference record has no field " + key);
    return found->second;
  }
  // An empty field makes at(0) throw std::out_of_range.
  double scalar(const std::string& key) const { return (*this)[key].at(0); }
  /// A field of interleaved real and imaginary parts.
  std::vector<std::complex<double>> complexValues(const std::string& key) const {
    const auto& flat = (*this)[key];
    std::vector<std::complex<double>> result;
    // A last number without a partner is dropped: {1, 2, 3} gives just 1+2i.
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) result.emplace_back(flat[i], flat[i + 1]);
    return result;
  }
  std::map<std::string, std::vector<double>>& fields() { return fields_; }

 private:
  std::map<std::string, std::vector<double>> fields_;
};

/// The records of reference/<name>.
inline std::vector<ReferenceRecord> readReferences(const std::string& name) {
  std::ifstream in(std::string(VEXAL_CONTROL_REFERENCE_DIR) + "/" + name);
  if (!in) throw std::runtime_error("cannot open reference file " + name);
  // One open record exists from the start, so the first line has a place to go.
  std::vector<ReferenceRecord> records(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      // Leading or repeated blank lines reuse the open record, so they add no empty ones.
      if (!records.back().fields().empty()) records.emplace_back();
      continue;
    }
    std::istringstream words(line);
    std::string key;
    words >> key;
    // The field exists even if no numbers follow; a repeated key in one record appends to its
    // list.
    std::vector<double>& values = records.back().fields()[key];
    double value = 0.0;
    while (words >> value) values.push_back(value);
  }
  // Drops the record opened by a closing blank line; an empty file thus gives no records.
  if (records.back().fields().empty()) records.pop_back();
  return records;
}

}  // namespace vexal::control::testdata
