// The utils submodule (rotations between named coordinate conventions) and
// the keys submodule (GLFW key codes as plain ints).
#include <cstdio>
#include <string>
#include <utility>

#include "foundation/glm_utils.h"
#include "python/bind_units.h"
#include <pybind11/numpy.h>

namespace HX::Python {

// The returned array is a new 3x3 float32 matrix for column vectors: in Python, `matrix @ v` takes
// v from the source convention to the target one.
void bind_utils(py::module_& m) {
  py::module_ utils = m.def_submodule("utils", "Shared Halvex utility functions.");
  utils.def(
      "coordinate_conversion_matrix",
      [](const std::string& source, const std::string& target) {
        // Target first, so a pair of unknown names reports the target.
        const glm::mat3 to = Utils::coordinateReferenceBasis(Utils::coordinateSystemFromString(target));
        const glm::mat3 from = Utils::coordinateReferenceBasis(Utils::coordinateSystemFromString(source));
        // The transpose stands in for the inverse, which holds only while every reference basis is
        // orthonormal. With the same name twice the product is then the identity, up to rounding.
        const glm::mat3 conversion = glm::transpose(to) * from;  // into the reference, then out of it
        py::array_t<float> result({py::ssize_t{3}, py::ssize_t{3}});
        auto out = result.mutable_unchecked<2>();
        // glm indexes column first and the array row first, hence the swapped indices; copying
        // [r][c] straight across would return the inverse rotation.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) out(r, c) = conversion[c][r] + 0.0f;  // + 0 turns -0 into +0
        return result;
      },
      py::arg("source"), py::arg("target"), "Return the rotation matrix converting vectors between coordinate systems.");
}

namespace {

// Runs of consecutive GLFW codes, in registration order; a run of names
// starts at its first code.
struct KeyRun {
  int first;
  // Only a view of the braced list, so a KeyRun is meant for use inside the loop that spells it
  // out, not for storing.
  std::initializer_list<const char*> names;
};

// Codes follow from position alone: the run at 44 gives COMMA 44, MINUS 45, PERIOD 46 and SLASH
// 47. Leaving out or reordering a name shifts the codes after it, so a gap in the codes needs a
// new run.
void addRun(py::module_& keys, const KeyRun& run) {
  int code = run.first;
  for (const char* name : run.names) keys.attr(name) = code++;
}

}  // namespace

void bind_keys(py::module_& m) {
  py::module_ keys = m.def_submodule("keys", "GLFW keyboard key constants");
  for (const KeyRun& run : {KeyRun{32, {"SPACE"}}, KeyRun{39, {"APOSTROPHE"}},
                            KeyRun{44, {"COMMA", "MINUS", "PERIOD", "SLASH"}}, KeyRun{59, {"SEMICOLON"}},
                            KeyRun{61, {"EQUAL"}}, KeyRun{91, {"LEFT_BRACKET", "BACKSLASH", "RIGHT_BRACKET"}},
                            KeyRun{96, {"GRAVE_ACCENT"}}, KeyRun{161, {"WORLD_1", "WORLD_2"}},
                            KeyRun{48, {"NUM_0", "NUM_1", "NUM_2", "NUM_3", "NUM_4", "NUM_5", "NUM_6", "NUM_7",
                                        "NUM_8", "NUM_9"}}})
    addRun(keys, run);
  // Letter keys use their uppercase ASCII codes, A = 65 to Z = 90.
  for (int code = 'A'; code <= 'Z'; ++code) keys.attr(std::string(1, static_cast<char>(code)).c_str()) = code;
  for (const KeyRun& run :
       {KeyRun{256, {"ESCAPE", "ENTER", "TAB", "BACKSPACE", "INSERT", "DELETE", "RIGHT", "LEFT", "DOWN", "UP",
                     "PAGE_UP", "PAGE_DOWN", "HOME", "END"}},
        KeyRun{280, {"CAPS_LOCK", "SCROLL_LOCK", "NUM_LOCK", "PRINT_SCREEN", "PAUSE"}}})
    addRun(keys, run);
  // F1 is 290 and F25 is 314. The buffer holds exactly "F25" and its terminator; a three-digit
  // number would be cut short.
  for (int n = 1; n <= 25; ++n) {
    char name[4];
    std::snprintf(name, sizeof(name), "F%d", n);
    keys.attr(name) = 289 + n;
  }
  for (const KeyRun& run :
       {KeyRun{320, {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"}},
        KeyRun{330, {"KP_DECIMAL", "KP_DIVIDE", "KP_MULTIPLY", "KP_SUBTRACT", "KP_ADD", "KP_ENTER", "KP_EQUAL"}},
        KeyRun{340, {"LEFT_SHIFT", "LEFT_CONTROL", "LEFT_ALT", "LEFT_SUPER", "RIGHT_SHIFT", "RIGHT_CONTROL",
                     "RIGHT_ALT", "RIGHT_SUPER", "MENU"}}})
    addRun(keys, run);
}

}  // namespace HX::Python
