#include "ui/utf8_text.h"

#include <cstring>

namespace HX::UI {

void copyTruncatedUtf8(std::string_view text, char* buffer, size_t size) {
  size_t n = text.size() < size ? text.size() : size - 1;
  if (n < text.size())
    // Back off continuation bytes (10xxxxxx): the cut falls before the lead
    // byte of the character it would split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace HX::UI
