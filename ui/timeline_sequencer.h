#pragma once
// An immediate-mode multi-track timeline for Dear ImGui: a legend column, a
// frame ruler with a draggable current-frame cursor, one bar per item over
// its inclusive [start, end] frames (optionally editable by dragging), an
// optional scroll/zoom bar, add/delete/duplicate and copy/paste controls and
// a collapsed one-line summary. Called once per frame inside an open window;
// it draws into that window's draw list at the cursor and fills the content
// region. Sizes are pixels; colours are packed 0xAABBGGRR. Nothing throws.
//
// The zoom and every drag in progress live in one process-wide state shared
// by all timelines (one zoom level for all of them): drags begun in one call
// continue in later calls until the mouse button is released.

#include <cstddef>
#include <string>

#include <imgui.h>

struct ImRect;

namespace HX::UI {

// The model a timeline shows. `Get` hands out pointers to the model's own
// start and end frames so a drag moves them in place; any out-pointer may be
// null and is then left alone.
class SequenceInterface {
 public:
  bool focused = false;  // the content child had focus in the last expanded call

  virtual int GetFrameMin() const = 0;
  virtual int GetFrameMax() const = 0;
  virtual int GetItemCount() const = 0;
  virtual void BeginEdit(int /*index*/) {}
  virtual void EndEdit() {}
  virtual int GetItemTypeCount() const { return 0; }
  virtual const char* GetItemTypeName(int /*typeIndex*/) const { return ""; }
  virtual const char* GetItemLabel(int /*index*/) const { return ""; }
  // -1: no per-item marker.
  virtual int GetItemCurrentFrame(int /*index*/) const { return -1; }
  // printf format over (frame range, item count) for the collapsed line.
  virtual const char* GetCollapseFmt() const { return "%d Frames / %d entries"; }
  virtual void Get(int index, int** start, int** end, int* type, unsigned int* color) = 0;
  virtual void Add(int /*typeIndex*/) {}
  virtual void Del(int /*index*/) {}
  virtual void Duplicate(int /*index*/) {}
  virtual void Copy() {}
  virtual void Paste() {}
  virtual size_t GetCustomHeight(int /*index*/) { return 0; }
  virtual void DoubleClick(int /*index*/) {}
  virtual void CustomDraw(int /*index*/, ImDrawList* /*drawList*/, const ImRect& /*rect*/,
                          const ImRect& /*legendRect*/, const ImRect& /*clippingRect*/,
                          const ImRect& /*legendClippingRect*/) {}
  virtual void CustomDrawCompact(int /*index*/, ImDrawList* /*drawList*/, const ImRect& /*rect*/,
                                 const ImRect& /*clippingRect*/) {}
  virtual ~SequenceInterface() = default;
};

// Geometry and behaviour of one call; the defaults are a fresh record's.
struct SequencerConfig {
  bool fitToContent = false;   // keep the whole range fitted (needs a first-frame pointer)
  bool saveViewAndFit = false; // this call: remember zoom and first frame, then fit
  bool restoreView = false;    // this call: restore what the last saveViewAndFit remembered
  bool showScrollBar = false;
  float minFramePixelWidth = 0.1f;  // zoom bounds, pixels per frame (see sequencerZoomRange)
  float maxFramePixelWidth = 50.0f;
  float zoomSmoothing = 0.33f;      // share of the way to the zoom target per call, [0, 1]; NaN gives 0
  int legendWidth = 200;            // negative gives 0
  float* resizableLegendWidth = nullptr;  // read and written when set; the edge becomes draggable
  float minLegendWidth = 80.0f;
  float maxLegendWidth = 420.0f;
  float legendResizeHandleWidth = 10.0f;
  int itemHeight = 20;              // row and ruler height, at least 1
  float scrollBarHeight = 14.0f;
  float contentBottomPadding = 8.0f;
  float minMajorTickSpacing = 150.0f;
  float cursorWidth = 8.0f;
  float maxEdgeHandleWidth = 10.0f;
  float minScrollThumbWidth = 44.0f;
  float itemBarRounding = 7.0f;     // negative gives 0
};

enum SequencerOption : int {
  EDIT_RANGE = 2,    // drag bar edges or whole bars
  CHANGE_FRAME = 8,  // drag the cursor in the ruler
  ADD = 16,
  DELETE = 32,
  COPY_PASTE = 64,
};

// The state shared by every timeline of the process.
struct SequencerSharedState {
  float framePixelWidth = 10.0f;
  float framePixelWidthTarget = 10.0f;
  float framePixelWidthBeforeFit = 10.0f;
  float framePixelWidthTargetBeforeFit = 10.0f;
  int firstFrameBeforeFit = 0;
  bool panningView = false;
  ImVec2 panningViewSource{0.0f, 0.0f};
  long long panningViewFrame = 0;  // negated for a scroll-thumb drag (so 64-bit)
  bool MovingCurrentFrame = false;
  bool MovingScrollBar = false;
  int movingEntry = -1;
  int movingPos = -1;
  int movingPart = -1;  // 1 start edge, 2 end edge, 3 whole bar
  bool movingChanged = false;  // the drag in progress has moved its item
  bool sizingLBar = false;
  bool sizingRBar = false;
};
SequencerSharedState& sequencerSharedState();

// Returns true when this call changed the current frame by a ruler drag, or
// an item bar was clicked and released without moving (selecting it).
// Null pointers disable their feature: no cursor, no expand button, no
// selection, no panning/scrolling/fitting (the view starts at frame 0).
bool sequencer(SequenceInterface* sequence, int* currentFrame, bool* expanded, int* selectedEntry,
               int* firstFrame, int sequenceOptions, const SequencerConfig& config = {});

// The zoom bounds one call keeps, pixels per frame: the configured ones, with
// 0.0001 as the lower bound while fitting. Every bound is kept finite and
// positive within [kSequencerMinZoom, kSequencerMaxZoom] (a NaN minimum gives
// the floor, a NaN maximum the ceiling), and a maximum below the minimum
// wins, so no zoom in effect divides by zero or lays out NaN.
inline constexpr float kSequencerMinZoom = 0.0001f;
inline constexpr float kSequencerMaxZoom = 10000.0f;  // one frame wider than any screen
struct SequencerZoomRange {
  float lo = kSequencerMinZoom;
  float hi = kSequencerMaxZoom;
};
SequencerZoomRange sequencerZoomRange(const SequencerConfig& config);

// The ruler's layout at a zoom: ticks every `frameStep` frames, labelled
// every `modFrameCount` (both doubled until labels are `minSpacing` apart).
struct SequencerTickLayout {
  int modFrameCount = 10;
  int frameStep = 1;
};
SequencerTickLayout sequencerTickLayout(float framePixelWidth, float minMajorTickSpacing);
// The x pixel of frame i for a canvas left edge, legend width, first frame and
// zoom, clamped to ±2^30 for frames far off the canvas.
int sequencerFrameX(float canvasX, int legend, int firstFrame, float framePixelWidth, int frame);
// A label's x: px + 3 pulled inside [lo + 3, hi − textWidth − 3], the left bound winning.
float sequencerLabelX(float px, float textWidth, float lo, float hi);
// The text a legend cell of `budget` pixels shows: the whole label, the
// longest prefix that fits with "..." appended, or nothing.
template <class Width>
std::string sequencerFitLabel(const std::string& label, float budget, Width&& width);

template <class Width>
std::string sequencerFitLabel(const std::string& label, float budget, Width&& width) {
  if (budget <= 0.0f) return {};
  if (width(label) <= budget) return label;
  if (width(std::string("...")) > budget) return {};
  size_t lo = 0, hi = label.size();
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (width(label.substr(0, mid) + "...") <= budget)
      lo = mid;
    else
      hi = mid - 1;
  }
  return label.substr(0, lo) + "...";
}

}  // namespace HX::UI
