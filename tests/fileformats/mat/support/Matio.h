// Test helpers: reading and writing MAT files with libmatio, and dumping them with matdump.
#pragma once

#include <matio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexal::test {

/// What libmatio complained about while the current test ran (it reports through a log function).
inline std::vector<std::string>& matioMessages() {
  static std::vector<std::string> messages;
  return messages;
}

inline void collectMatioMessages() {
  static const bool installed = [] {
    Mat_LogInitFunc("mat_tests", [](int level, char* message) {
      matioMessages().push_back(std::to_string(level) + ": " + (message ? message : ""));
    });
    return true;
  }();
  (void)installed;
  matioMessages().clear();
}

struct MatvarDeleter {
  void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using Matvar = std::unique_ptr<matvar_t, MatvarDeleter>;

/// Every variable of a MAT file, read completely by libmatio.
inline std::vector<Matvar> matioRead(const std::string& path) {
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!mat) throw std::runtime_error("libmatio cannot open " + path);
  std::vector<Matvar> vars;
  while (matvar_t* v = Mat_VarReadNext(mat)) vars.emplace_back(v);
  Mat_Close(mat);
  return vars;
}

inline std::pair<std::size_t, std::size_t> matioDims(const matvar_t* v) {
  return v->rank == 2 ? std::make_pair(v->dims[0], v->dims[1]) : std::make_pair(std::size_t(0), std::size_t(0));
}

inline std::vector<std::string> matioFieldNames(matvar_t* v) {
  std::vector<std::string> names;
  char* const* fields = Mat_VarGetStructFieldnames(v);
  for (unsigned i = 0; i < Mat_VarGetNumberOfFields(v); ++i) names.emplace_back(fields[i]);
  return names;
}

/// Field `name` of struct element `index` (column-major), or null.
inline matvar_t* matioField(matvar_t* v, const char* name, std::size_t index = 0) {
  return v ? Mat_VarGetStructFieldByName(v, name, index) : nullptr;
}

template <typename T>
std::vector<T> matioValues(const matvar_t* v) {
  std::size_t n = 1;
  for (int i = 0; i < v->rank; ++i) n *= v->dims[i];
  const T* data = static_cast<const T*>(v->isComplex ? static_cast<mat_complex_split_t*>(v->data)->Re : v->data);
  return n == 0 || !data ? std::vector<T>() : std::vector<T>(data, data + n);
}

template <typename T>
std::vector<T> matioImaginary(const matvar_t* v) {
  std::size_t n = v->dims[0] * v->dims[1];
  const T* data = static_cast<const T*>(static_cast<mat_complex_split_t*>(v->data)->Im);
  return std::vector<T>(data, data + n);
}

/// The text of a character array as libmatio holds it (8- or 16-bit codes), as bytes of the low parts.
inline std::string matioText(const matvar_t* v) {
  const std::size_t n = v->dims[0] * v->dims[1];
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += v->data_size == 2 ? static_cast<char>(static_cast<const uint16_t*>(v->data)[i])
                              : static_cast<const char*>(v->data)[i];
  return text;
}

/// matdump's exit status and output (both streams) for a file.
inline std::pair<int, std::string> matdump(const std::string& path) {
  const std::string command = "matdump -d '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run matdump");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// What matdump reported as a problem: it exits 0 after most read errors, so its text is searched.
inline std::string matdumpProblems(const std::string& path) {
  const auto [status, output] = matdump(path);
  if (status != 0) return "exit status " + std::to_string(status) + ": " + output;
  for (const char* sign : {"rror", "nexpected", "does not seem", "ouldn't", "WARNING", "arning"})
    if (output.find(sign) != std::string::npos) return output;
  return "";
}

}  // namespace vexal::test
