#pragma once
// The layer files a stage is composed from, checked before composition opens
// them: a sublayer, reference or payload naming a FIFO (or a device) would
// block the composition forever, so every file is a regular file or the stage
// is refused. Internal to the stage view's own .cpp files (pxr types).

#include <functional>
#include <string>

#include <pxr/sdf/layer.h>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

// Opens the layer at `path` and, transitively, every layer its sublayers,
// references and payloads name that resolves to a file (those of variants not
// selected too, deleted list items not), each only once its file (a
// package's outer file) passed Foundation::isRegularFile. Then calls
// `compose` with the root layer (null when it did not open) while all of them
// stay open, so composition finds them loaded, and returns its stage. A
// layer file that is not a regular file gives null with *problem set to
// "layer <path>: <why>" (Foundation::openFailureReason); a layer whose children lists name a
// prim, variant set or variant it holds no spec for (a damaged usdc: OpenUSD
// would end the process walking it), "layer <path> is damaged: …".
// `arcFree` tells `compose` that no layer holds a composition arc (see
// hasCompositionArcs), so that the root is the only layer opened.
StagePtr withRegularLayerFiles(const std::string& path,
                               const std::function<StagePtr(const pxr::SdfLayerRefPtr& root, bool arcFree)>& compose,
                               std::string* problem);

// Whether a layer holds a composition arc: sublayers, relocates, or a prim
// spec (inside variants too) with references, payloads, inherits,
// specializes, variant sets or variant selections, even ones that name
// nothing. Without one, a stage over the layer (and an empty session layer)
// composes to the layer's own prim specs. True for a layer whose children
// lists name specs it does not hold (see above), which composition must not
// walk either.
bool hasCompositionArcs(const pxr::SdfLayerRefPtr& layer);

}  // namespace HX::Scene::Usd
