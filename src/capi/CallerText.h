// Texts and buffers crossing the C interface: texts passed in, wide-text conversion, results copied out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qvAPI.h"

namespace vexal::capi {

/// Longest text taken from a caller, in bytes.
constexpr std::size_t kMaxInputText = 0x10000;

/// The caller's text up to its NUL, but at most 65,536 bytes.
std::string inputText(const char* text);
/// The caller's wide text in UTF-8 (invalid code units skipped), cut to at most 65,536 bytes
/// without splitting a character.
std::string inputText(const wchar_t* text);
/// UTF-8 as wide text; invalid sequences are skipped.
std::wstring toWide(const std::string& text);

/// Copies the text and a NUL when it has fewer than bufferSize characters and returns true;
/// otherwise writes nothing and returns false. Nothing is written after the NUL.
bool copyTextWithNul(const std::string& text, char* buffer, uint64_t bufferSize);

/// Tells the caller the count of elements a result needs through length; copies them when
/// bufferSize (in elements) holds them and returns 0, otherwise returns 0x8010 and writes nothing
/// else. A count beyond 32 bits reports 0xFFFFFFFF.
template <class T>
QVResult_enum deliver(const T* data, std::size_t count, T* buffer, uint32_t* length, uint32_t bufferSize) {
  if (count > UINT32_MAX) {
    *length = UINT32_MAX;
    return QV_ERROR_LENGTH;
  }
  *length = static_cast<uint32_t>(count);
  if (bufferSize < count) return QV_ERROR_LENGTH;
  if (count != 0) std::memcpy(buffer, data, count * sizeof(T));
  return QV_SUCCESS;
}

}  // namespace vexal::capi
