#pragma once
// Copying text into the fixed buffers ImGui's text fields edit.

#include <cstddef>
#include <string_view>

namespace HX::UI {

// Copies `text` into `buffer` (capacity `size` > 0, always terminated), cut
// at a UTF-8 character boundary so that no character is split.
void copyTruncatedUtf8(std::string_view text, char* buffer, size_t size);

}  // namespace HX::UI
