#pragma once
// The selection as the editor panels read it: the selected prim, or null when
// nothing is selected, the selection is a picked instance without a prim, or
// its prim has since been removed.

#include "app/app.h"

namespace HX::UI {

inline Scene::Prim* selectedPrim(const App& app) { return app.hasSelection() ? app.getSelection().prim : nullptr; }

}  // namespace HX::UI
