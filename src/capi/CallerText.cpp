// Conversions of caller texts; wide texts are UTF-32 on this platform.
#include "capi/CallerText.h"

#include <boost/locale/encoding_utf.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal::capi {

// Bounds incoming caller texts to kMaxInputText bytes, converts between UTF-8 and wide text, and
// copies results out whole or not at all.
std::string inputText(const char* text) { return std::string(text, strnlen(text, kMaxInputText)); }

std::string inputText(const wchar_t* text) {
  std::string utf8 = boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
  // The limit counts UTF-8 bytes, so it applies after conversion: 20,000 four-byte characters make
  // 80,000 bytes and are cut to 65,536.
  truncateUtf8(utf8, kMaxInputText);
  return utf8;
}

std::wstring toWide(const std::string& text) {
  return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
}

bool copyTextWithNul(const std::string& text, char* buffer, uint64_t bufferSize) {
  // Equality fails too, as the NUL needs a byte: four characters need a bufferSize of 5, and size
  // 0 always fails.
  if (text.size() >= bufferSize) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace vexal::capi
