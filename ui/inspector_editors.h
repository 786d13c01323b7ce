#pragma once
// The inspector's drawing routines: the value cell of one attribute (an
// editor by the value's kind), the "Material" section with live Phong and
// PBR parameter editors and texture-slot states, and the body of the
// "Resource" section (identity, shader source or pipeline, usage). They draw
// into the current window of the UI frame, loop thread only, and throw
// nothing of their own.

#include <string>

#include "scene/attribute_map.h"

namespace HX {
class App;
namespace Backend {
class Texture;
}
namespace Scene {
class Prim;
}

// Draws the editor for `value` (the caller's copy) under the id "##Value";
// true only when the user changed it this frame. Not editable: greyed out,
// never true.
bool drawAttributeValue(const std::string& name, Scene::AttributeValue& value, bool editable);
void drawMaterialInspector(Scene::Prim& prim);
// `app` may be null (no resource manager: no usage block).
void drawResourceComponentEditor(App* app, Scene::Prim& prim);
void drawTextureStatus(const char* label, const Backend::Texture* texture);

// The component line every inspector section starts with.
void drawComponentHeader(bool attached, unsigned long long version);

}  // namespace HX
