/*
 * Draws an interactive timeline with Dear ImGui: a frame ruler, a legend column, one row per item
 * with a draggable bar, and a scroll bar that also zooms. The call keeps no widget objects. Zoom,
 * pan and drag state live in one shared struct, while the current frame, first frame, selection
 * and expansion belong to the caller and are changed through pointers. Each call settles the
 * legend width, fit, pan and zoom first, then draws and hit-tests with those values, so most view
 * changes made further down show on the next call. Deletion and duplication wait until the item
 * loops are over, because those loops rely on an item count read at the start.
 */
#include "ui/timeline_sequencer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <imgui_internal.h>

namespace HX::UI {

namespace {

// What one custom drawing hook needs for one row. Records are filled while the bars are laid out
// and replayed once the clip rectangles are popped; compact rows leave the two legend rectangles
// empty.
struct CustomDrawRecord {
  int index;
  ImRect rect;
  ImRect legendRect;
  ImRect clippingRect;
  ImRect legendClippingRect;
};

// A 16 × 16 plus or minus box drawn on the draw list (not an ImGui item).
bool addDelButton(ImDrawList* drawList, ImVec2 pos, bool add) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImRect box(pos, ImVec2(pos.x + 16.0f, pos.y + 16.0f));
  const bool over = box.Contains(io.MousePos);
  // The position of the last press is tested as well as the current one, so a press that began
  // elsewhere and was dragged onto the box does not fire on release.
  const bool pressedInside = box.Contains(io.MouseClickedPos[0]);
  const ImU32 color = over ? 0xAAEAFFAA : 0x77A3B2AA;
  ImRect frame = box;
  if (pressedInside && io.MouseDown[0] && io.MouseDownDuration[0] > 0.0f) frame.Expand(2.0f);
  drawList->AddRect(frame.Min, frame.Max, color, 4.0f, 0, 1.0f);
  const float mid = 7.5f;
  drawList->AddLine(ImVec2(pos.x + 3.0f, pos.y + mid), ImVec2(pos.x + 13.0f, pos.y + mid), color, 2.0f);
  if (add) drawList->AddLine(ImVec2(pos.x + mid, pos.y + 3.0f), ImVec2(pos.x + mid, pos.y + 13.0f), color, 2.0f);
  return over && pressedInside && ImGui::IsMouseReleased(0);
}

// Ticks one call visits at most: a ruler a few thousand pixels wide needs a
// few hundred, so only a degenerate zoom meets the cap.
constexpr long long kMaxTicks = 4096;

// Calls f(i, major) for the ruler ticks min..max by frameStep, and max once
// more when the step does not land on it, that fall within the frames
// [visibleLo, visibleHi] (frames are 64-bit here: the range may span the
// whole int line).
template <class F>
void forEachTick(int frameMin, int frameMax, long long visibleLo, long long visibleHi,
                 const SequencerTickLayout& layout, F&& f) {
  // Both ends of the range count as major even off the grid: with 0..25 and majors every 10
  // frames, 0, 10, 20 and 25 are major.
  const auto visit = [&](int i) { f(i, i % layout.modFrameCount == 0 || i == frameMin || i == frameMax); };
  const long long step = std::max(layout.frameStep, 1);
  const long long range = static_cast<long long>(frameMax) - frameMin;
  if (range < 0 || visibleHi < frameMin || visibleLo > frameMax) return;
  // Ticks are counted from frameMin, not from frame 0. The division rounds down, so the walk may
  // begin one tick before visibleLo: with frameMin 0, step 10 and visibleLo 25, k0 is 2 and the
  // first tick is 20.
  const long long k0 = std::max(visibleLo - frameMin, 0LL) / step;
  // The last index is the nearest of three bounds: the visible end, the end of the range and the
  // cap counted from k0.
  const long long k1 = std::min({(std::min(visibleHi, static_cast<long long>(frameMax)) - frameMin) / step, range / step,
                                 k0 + kMaxTicks});
  for (long long k = k0; k <= k1; ++k) visit(static_cast<int>(frameMin + k * step));
  // With 0..25 and step 10 the loop ends at 20, and this adds 25. When the step divides the range,
  // the loop already reaches frameMax and a second visit would draw it twice.
  if (range % step != 0 && frameMax <= visibleHi) visit(frameMax);
}

// Pixels beyond the canvas where drawn x positions are clamped: far enough
// that a clamped shape stays out of sight, near enough for float precision.
constexpr double kOffCanvas = 1.0e6;

float clampX(double x, float lo, float hi) {
  return static_cast<float>(std::clamp(x, static_cast<double>(lo) - kOffCanvas, static_cast<double>(hi) + kOffCanvas));
}

// Narrows 64-bit frame arithmetic back to the caller's int, saturating at the int limits instead
// of wrapping.
int clampFrame(long long f) {
  return static_cast<int>(std::clamp<long long>(f, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool finitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

// v within [lo, hi], NaN giving `nan`.
float clampOr(float v, float lo, float hi, float nan) { return std::isnan(v) ? nan : std::clamp(v, lo, hi); }

}  // namespace

// One instance for the whole process, so all timelines share the zoom, the drag in progress and
// the view remembered before a fit.
SequencerSharedState& sequencerSharedState() {
  static SequencerSharedState state;
  return state;
}

SequencerZoomRange sequencerZoomRange(const SequencerConfig& config) {
  SequencerZoomRange range;
  // The upper bound is settled first because the lower one is then capped by it. With a minimum of
  // 20 and a maximum of 5, both inside the allowed zooms, lo and hi both become 5.
  range.hi = clampOr(config.maxFramePixelWidth, kSequencerMinZoom, kSequencerMaxZoom, kSequencerMaxZoom);
  // Fitting a long range may need a zoom below the configured minimum, so fitToContent drops that
  // minimum to the absolute one.
  const float lo = config.fitToContent ? kSequencerMinZoom : config.minFramePixelWidth;
  range.lo = std::min(clampOr(lo, kSequencerMinZoom, kSequencerMaxZoom, kSequencerMinZoom), range.hi);
  return range;
}

// Doubles the distance between major ticks until they lie at least minMajorTickSpacing pixels
// apart. For example, 10 frames at 2 px cover 20 px; for a spacing of 150 they grow to 20, 40 and
// 80 frames, and 160 px is enough.
SequencerTickLayout sequencerTickLayout(float framePixelWidth, float minMajorTickSpacing) {
  SequencerTickLayout layout;
  // Bounded so that a zero zoom or an infinite spacing cannot loop forever.
  while (minMajorTickSpacing > layout.modFrameCount * framePixelWidth && layout.modFrameCount < (1 << 29)) {
    layout.modFrameCount *= 2;
    // Doubled together with modFrameCount, so the number of minor ticks between two major ones
    // stays the same at every zoom.
    layout.frameStep *= 2;
  }
  return layout;
}

int sequencerFrameX(float canvasX, int legend, int firstFrame, float framePixelWidth, int frame) {
  // In double, each term truncated as pixels are; clamped so that frames far
  // off the canvas stay representable.
  const double fpw = framePixelWidth;
  // Example: canvasX 10.7, legend 200, firstFrame 3, zoom 2.5 and frame 5 give 10 + 12 + 200 - 7 =
  // 215.
  const double x = std::trunc(canvasX) + std::trunc(frame * fpw) + legend - std::trunc(firstFrame * fpw);
  constexpr double kLimit = 1 << 30;
  return static_cast<int>(std::clamp(x, -kLimit, kLimit));
}

float sequencerLabelX(float px, float textWidth, float lo, float hi) {
  // The label sits 3 px right of its tick and is pulled left when it would cross hi: with hi 600,
  // a 30 px text at px 590 starts at 567, not 593. The lo bound is applied last, so a text too
  // wide for the ruler starts at the left edge and overflows on the right.
  return std::max(std::min(px + 3.0f, hi - textWidth - 3.0f), lo + 3.0f);
}

// Returns true when a ruler drag changed the current frame or a click selected an item; edits to
// an item are reported through BeginEdit and EndEdit instead. The four state pointers may be null:
// without firstFrame there is no fitting, panning or scrolling, and without expanded the timeline
// is drawn open with no toggle button.
bool sequencer(SequenceInterface* sequence, int* currentFrame, bool* expanded, int* selectedEntry,
               int* firstFrame, int sequenceOptions, const SequencerConfig& config) {
  SequencerSharedState& S = sequencerSharedState();
  ImGuiIO& io = ImGui::GetIO();
  bool ret = false;
  const int cx = static_cast<int>(io.MousePos.x);
  const int cy = static_cast<int>(io.MousePos.y);
  int legend = std::max(config.legendWidth, 0);
  const float rounding = std::max(config.itemBarRounding, 0.0f);
  const int H = std::max(config.itemHeight, 1);
  int delEntry = -1;
  int dupEntry = -1;

  // 1. Nothing at all for an empty model.
  const int count = sequence->GetItemCount();
  // Returning before BeginGroup keeps ImGui's group stack balanced.
  if (count <= 0) return false;
  ImGui::BeginGroup();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 canvasPos = ImGui::GetCursorScreenPos();
  const ImVec2 canvasSize = ImGui::GetContentRegionAvail();
  const int frameMin = sequence->GetFrameMin();
  const int frameMax = sequence->GetFrameMax();
  // 64-bit: the range may span the whole int line.
  const long long frameRange = static_cast<long long>(frameMax) - frameMin;

  // 2. The resizable legend edge.
  bool legendHot = false;
  bool legendDragged = false;
  if (config.resizableLegendWidth && canvasSize.x > 1.0f) {
    // Refers to the caller's own float, so the clamped width and the drag persist from call to
    // call.
    float& width = *config.resizableLegendWidth;
    const float lo = std::max(config.minLegendWidth, 0.0f);
    // Keeps room for the content: at least 80 px or two row heights, whichever is larger. With a
    // 500 px canvas, H 20 and a maximum of 600, the limit is 420. On a very narrow canvas the
    // minimum legend width wins.
    const float hi = std::min(std::max(config.maxLegendWidth, lo),
                              std::max(canvasSize.x - std::max(2.0f * H, 80.0f), lo));
    // The negated comparison also sends a NaN width to lo.
    const auto clampWidth = [lo, hi](float w) { return !(w >= lo) ? lo : std::min(w, hi); };
    width = clampWidth(width);
    // Read before this call's mouse movement is added, so a drag moves the drawn legend on the
    // next call.
    legend = static_cast<int>(width);
    const float h = config.legendResizeHandleWidth >= 1.0f ? config.legendResizeHandleWidth * 0.5f : 0.5f;
    // The handle overlaps the canvas, so the layout cursor is put back afterwards; otherwise the
    // header would be laid out below the handle.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(canvasPos.x + width - h, canvasPos.y));
    ImGui::InvisibleButton("legendResize", ImVec2(2.0f * h, std::max(canvasSize.y, 1.0f)));
    legendDragged = ImGui::IsItemActive();
    legendHot = legendDragged || ImGui::IsItemHovered();
    if (legendHot) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (legendDragged && io.MouseDelta.x != 0.0f) width = clampWidth(width + io.MouseDelta.x);
    ImGui::SetCursorScreenPos(saved);
  }
  // A copy taken before fitting, panning and the zoom step can rewrite *firstFrame. Ticks, bars
  // and hit tests below all use this one value, so they agree with each other within a call.
  const int first = firstFrame ? *firstFrame : 0;

  // 3. Rows.
  int totalHeight = count * H;
  // Custom heights are cut to whole pixels and added to the fixed rows. The total sizes the
  // content item, and with it how far the child can scroll.
  for (int i = 0; i < count; ++i) totalHeight += static_cast<int>(sequence->GetCustomHeight(i));
  // At least 1, so a range of a single frame can still be divided by.
  const long long frameCount = std::max(frameRange, 1LL);
  const SequencerZoomRange zoomRange = sequencerZoomRange(config);

  // 4. Fitting.
  const auto fit = [&] {
    // A canvas with no usable width beside the legend leaves the zoom and the first frame as they
    // were.
    const float w = canvasSize.x - legend - rounding - 1.0f;
    if (w <= 1.0f) return;
    // The range includes both ends, hence the + 1: frames 0..99 are 100 frames, and 500 usable
    // pixels give a zoom of 5. The lower limit here is the absolute one; step 7 raises the target
    // to zoomRange.lo where that is higher.
    const float zoom =
        std::clamp(static_cast<float>(w / (static_cast<double>(frameCount) + 1.0)), kSequencerMinZoom, zoomRange.hi);
    S.framePixelWidth = S.framePixelWidthTarget = zoom;
    *firstFrame = frameMin;
  };
  if (config.saveViewAndFit && firstFrame) {
    // The view must be remembered before fit() overwrites it. A save takes precedence over a
    // restore requested in the same call.
    S.framePixelWidthBeforeFit = S.framePixelWidth;
    S.framePixelWidthTargetBeforeFit = S.framePixelWidthTarget;
    S.firstFrameBeforeFit = *firstFrame;
    fit();
  } else if (config.restoreView && firstFrame) {
    S.framePixelWidth = S.framePixelWidthBeforeFit;
    S.framePixelWidthTarget = S.framePixelWidthTargetBeforeFit;
    *firstFrame = S.firstFrameBeforeFit;
    // With continuous fitting on, the fit replaces the view just restored.
    if (config.fitToContent) fit();
  } else if (config.fitToContent && firstFrame) {
    fit();
  }

  // The shared zoom (public, and restored from what a fit remembered) is
  // divided by below: a zero, NaN or out-of-range one is brought back into
  // range first.
  S.framePixelWidth = clampOr(S.framePixelWidth, kSequencerMinZoom, kSequencerMaxZoom, zoomRange.lo);
  S.framePixelWidthTarget = clampOr(S.framePixelWidthTarget, kSequencerMinZoom, kSequencerMaxZoom, zoomRange.lo);

  // 5. View metrics.
  const float contentWidth = canvasSize.x - legend;
  // Whole frames that fit beside the legend, so 800 px at zoom 3 gives 266. It turns negative when
  // the canvas is narrower than the legend, and it is measured before this call's zoom easing.
  const long long visibleFrameCount = static_cast<long long>(std::floor(contentWidth / S.framePixelWidth));
  // The thumb takes the same share of the track as the visible frames take of the range: 100 of
  // 400 frames on an 800 px track give 200 px. The share is capped at the full track.
  const float barWidthInPixels =
      static_cast<float>(std::min(static_cast<double>(visibleFrameCount) / frameCount, 1.0)) * contentWidth;
  // Limits a first frame so that the view does not run past the end: with 0..100 and 30 visible
  // frames, the last start is 70. When everything fits, frameMin is the one result.
  const auto clampFirst = [&](long long f) {
    return static_cast<int>(std::clamp<long long>(f, frameMin, std::max(frameMax - visibleFrameCount, 0LL + frameMin)));
  };

  // 6. Alt + middle-button panning.
  if (ImGui::IsWindowFocused() && io.KeyAlt && io.MouseDown[2] && firstFrame) {
    if (!S.panningView) {
      // The starting point and frame are stored once and the pan is worked out from the total
      // mouse travel, so fractions of a frame are not lost from call to call. The thumb drag of
      // the scroll bar reuses both fields.
      S.panningViewSource = io.MousePos;
      S.panningView = true;
      S.panningViewFrame = *firstFrame;
    }
    // Dragging right shows earlier frames: from frame 30, a move of 50 px at zoom 5 leads to frame
    // 20.
    const long long f =
        S.panningViewFrame - static_cast<long long>((io.MousePos.x - S.panningViewSource.x) / S.framePixelWidth);
    *firstFrame = clampFrame(f < frameMin ? frameMin : std::min(f, frameMax - visibleFrameCount));
  }
  // Ends with the middle button, not with Alt: letting go of Alt suspends the pan, and pressing it
  // again continues from the same origin.
  if (S.panningView && !io.MouseDown[2]) S.panningView = false;

  // 7. Zoom easing.
  {
    // A maximum below the minimum wins, as zoomRange keeps lo ≤ hi.
    S.framePixelWidthTarget = std::clamp(S.framePixelWidthTarget, zoomRange.lo, zoomRange.hi);
    // The share of the remaining distance covered in each call: 0.5 takes a zoom of 10 towards 20
    // through 15 and 17.5. A value of 1 jumps at once, while 0 or NaN holds the current zoom.
    const float smoothing = clampOr(config.zoomSmoothing, 0.0f, 1.0f, 0.0f);
    S.framePixelWidth += (S.framePixelWidthTarget - S.framePixelWidth) * smoothing;
    // Once the whole range is visible the view snaps to its start. This also corrects a pan whose
    // upper limit, frameMax - visibleFrameCount, fell below frameMin.
    if (firstFrame && visibleFrameCount >= frameRange) *firstFrame = frameMin;
  }
  // Fixed here for the rest of the call; zoom changes made by the scroll bar below reach the
  // drawing on the next call.
  const float fpw = S.framePixelWidth;

  if (expanded && !*expanded) {
    // 8. Collapsed: one summary line.
    ImGui::InvisibleButton("canvas", ImVec2(std::max(canvasSize.x, 1.0f), static_cast<float>(H)));
    drawList->AddRectFilled(canvasPos, ImVec2(canvasPos.x + canvasSize.x, canvasPos.y + H), 0xFF3D3837, 0);
    char text[512];
    // The model's format string receives two ints in this order: the range as last minus first
    // frame, then the item count. Text longer than the buffer is cut off.
    ImFormatString(text, sizeof text, sequence->GetCollapseFmt(), clampFrame(frameRange), count);
    drawList->AddText(ImVec2(canvasPos.x + 26.0f, canvasPos.y + 2.0f), 0xFFFFFFFF, text);
    ImGui::EndGroup();
  } else {
    // 9.1 Header and the content child.
    ImGui::InvisibleButton("topBar", ImVec2(std::max(canvasSize.x, 1.0f), static_cast<float>(H)));
    const ImVec2 childFramePos = ImGui::GetCursorScreenPos();
    // The height left after the header, bottom padding and scroll bar. It is held at 1 px or more
    // because BeginChild reads a zero or negative size as a request to fill the remaining space.
    const ImVec2 childFrameSize(
        canvasSize.x,
        std::max(canvasSize.y - config.contentBottomPadding - H - (config.showScrollBar ? config.scrollBarHeight : 0.0f),
                 1.0f));
    const ImRect childRect(childFramePos,
                           ImVec2(childFramePos.x + childFrameSize.x, childFramePos.y + childFrameSize.y));
    // The frame-style child paints its background with this colour. It has to be transparent, as
    // the rows are drawn on the parent's list and would otherwise be covered.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    ImGui::BeginChild("SequencerContent", childFrameSize, ImGuiChildFlags_FrameStyle, 0);
    sequence->focused = ImGui::IsWindowFocused();

    // 9.2 The content rectangle; drawing goes to the parent's list.
    ImGui::InvisibleButton("contentBar",
                           ImVec2(std::max(canvasSize.x, 1.0f), static_cast<float>(std::max(totalHeight, 1))));
    // Moves with the child's scrolling, so every row position and hit test below starts from
    // contentMin, while the header stays tied to canvasPos.
    const ImVec2 contentMin = ImGui::GetItemRectMin();
    const ImVec2 contentMax = ImGui::GetItemRectMax();
    drawList->AddRectFilled(canvasPos, ImVec2(canvasPos.x + canvasSize.x, canvasPos.y + canvasSize.y), 0xFF242424, 0);

    // 9.3 Legend edge.
    if (config.resizableLegendWidth) {
      const ImU32 color = legendDragged ? 0xFF9F8CFF : (legendHot ? 0xAA9F8CFF : 0x55404040);
      drawList->AddLine(ImVec2(canvasPos.x + legend, canvasPos.y + H),
                        ImVec2(canvasPos.x + legend, canvasPos.y + canvasSize.y), color, 1.0f);
    }

    // 9.4 Cursor drag in the ruler.
    const ImRect ruler(ImVec2(canvasPos.x + legend, canvasPos.y), ImVec2(canvasPos.x + canvasSize.x, canvasPos.y + H));
    // A drag starts inside the ruler and only while no other drag is running. After that
    // MovingCurrentFrame alone keeps it going, so the mouse may leave the ruler until the button
    // is released.
    if (currentFrame &&
        (S.MovingCurrentFrame ||
         (!S.MovingScrollBar && S.movingEntry < 0 && !legendHot && (sequenceOptions & CHANGE_FRAME) &&
          *currentFrame >= 0 && ruler.Contains(io.MousePos) && io.MouseDown[0]))) {
      S.MovingCurrentFrame = true;
      if (frameRange != 0) {
        const int before = *currentFrame;
        // Example: with the legend edge at x 250, the mouse at 283, zoom 10 and first 5, the
        // cursor goes to frame 8.
        const long long f = first + static_cast<long long>((io.MousePos.x - (canvasPos.x + legend)) / fpw);
        *currentFrame = clampFrame(std::clamp<long long>(f, frameMin, frameMax));
        if (*currentFrame != before) ret = true;
      }
    }
    if (!io.MouseDown[0]) S.MovingCurrentFrame = false;

    // 9.5 Ruler background.
    drawList->AddRectFilled(canvasPos, ImVec2(canvasPos.x + canvasSize.x, canvasPos.y + H), 0xFF3D3837, 0);

    // 9.6 Add button and its type popup.
    bool popupOpened = false;
    if (sequenceOptions & ADD) {
      if (addDelButton(drawList, ImVec2(canvasPos.x + legend - H, canvasPos.y + 2.0f), true))
        ImGui::OpenPopup("addEntry");
      if (ImGui::BeginPopup("addEntry")) {
        for (int t = 0; t < sequence->GetItemTypeCount(); ++t) {
          if (ImGui::Selectable(sequence->GetItemTypeName(t))) {
            sequence->Add(t);
            // Selects the last item, which is the new one as long as Add appends. The rows below
            // still use the earlier count, so the new item appears on the next call.
            if (selectedEntry) *selectedEntry = sequence->GetItemCount() - 1;
          }
        }
        ImGui::EndPopup();
        popupOpened = true;
      }
    }

    // 9.7 Ruler ticks and labels.
    const SequencerTickLayout ticks = sequencerTickLayout(fpw, config.minMajorTickSpacing);
    // Held at 1 or more because it is used as a divisor when the tick height is chosen.
    const int halfModFrameCount = std::max(ticks.modFrameCount / 2, 1);
    const float rulerLo = canvasPos.x + legend;
    const float rulerHi = canvasPos.x + canvasSize.x;
    const auto px = [&](int i) { return sequencerFrameX(canvasPos.x, legend, first, fpw, i); };
    // The frames on the canvas, one tick step beyond each side.
    const long long visibleLo = static_cast<long long>(first) - ticks.frameStep;
    const long long visibleHi = first + visibleFrameCount + 1 + ticks.frameStep;
    forEachTick(frameMin, frameMax, visibleLo, visibleHi, ticks, [&](int i, bool major) {
      const int x = px(i);
      if (x >= rulerLo && x <= rulerHi) {
        // Offset from the top of the header, so a smaller value is a taller tick: major ticks are
        // tallest, those halfway between come next.
        const float s = major ? 4.0f : (i % halfModFrameCount == 0 ? 10.0f : 14.0f);
        drawList->AddLine(ImVec2(x, canvasPos.y + s), ImVec2(x, canvasPos.y + H - 1), 0xFF606060, 1.0f);
        drawList->AddLine(ImVec2(x, canvasPos.y + H - 1), ImVec2(x, canvasPos.y + H), 0x30606060, 1.0f);
      }
      if (major && x > rulerLo) {
        // Enough for any int: the longest, with its sign and terminator, takes 12 characters.
        char label[16];
        ImFormatString(label, sizeof label, "%d", i);
        const float w = ImGui::CalcTextSize(label).x;
        drawList->AddText(ImVec2(sequencerLabelX(x, w, rulerLo, rulerHi), canvasPos.y), 0xFFBBBBBB, label);
      }
    });

    // 9.8 Legend rows.
    drawList->PushClipRect(childRect.Min, childRect.Max, true);
    const float lineHeight = ImGui::GetTextLineHeight();
    // Room for the label after a 3 px margin on each side and, with DELETE set, the two buttons: a
    // 200 px legend with H 20 leaves 154 px.
    const float budget = legend - 6.0f - ((sequenceOptions & DELETE) ? 2.0f * H : 0.0f);
    float rowTop = contentMin.y;
    // rowTop must advance before i does, since the step needs the custom height of the row just
    // drawn.
    for (int i = 0; i < count; rowTop += H + static_cast<float>(sequence->GetCustomHeight(i)), ++i) {
      int type = 0;
      sequence->Get(i, nullptr, nullptr, &type, nullptr);
      const ImVec2 tpos(contentMin.x + 3.0f, rowTop + std::max((H - lineHeight) * 0.5f, 0.0f));
      const char* raw = sequence->GetItemLabel(i);
      const char* label = raw ? raw : "";
      // Clips the label to its own legend cell, as a second limit beside the width budget.
      const ImVec4 cell(contentMin.x, rowTop, contentMin.x + legend, rowTop + H);
      if (budget > 0.0f) {
        if (ImGui::CalcTextSize(label).x <= budget) {
          drawList->AddText(nullptr, 0.0f, tpos, 0xFFFFFFFF, label, nullptr, 0.0f, &cell);
        } else {
          // The fitting helper measures candidates with the current font through this callback. An
          // empty result draws nothing.
          const std::string shown = sequencerFitLabel(
              std::string(label), budget, [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; });
          if (!shown.empty()) drawList->AddText(nullptr, 0.0f, tpos, 0xFFFFFFFF, shown.c_str(), nullptr, 0.0f, &cell);
        }
      }
      if (sequenceOptions & DELETE) {
        // Recorded here and carried out in step 11, since removing an item now would invalidate
        // count for the loops that follow.
        if (addDelButton(drawList, ImVec2(contentMin.x + legend - H - 8.0f, tpos.y + 2.0f), false)) delEntry = i;
        if (addDelButton(drawList, ImVec2(contentMin.x + legend - 2.0f * H - 8.0f, tpos.y + 2.0f), true)) dupEntry = i;
      }
    }

    // 9.9 Row backgrounds and the hover highlight.
    rowTop = contentMin.y;
    for (int i = 0; i < count; rowTop += H + static_cast<float>(sequence->GetCustomHeight(i)), ++i) {
      const float k = static_cast<float>(sequence->GetCustomHeight(i));
      const bool odd = (i & 1) != 0;
      ImU32 color = odd ? 0xFF3A3636 : 0xFF413D3D;
      float left = contentMin.x + legend;
      // No highlight while the add popup is open or an item is being dragged. The hovered area
      // includes the row's custom height.
      if (!popupOpened && S.movingEntry < 0 && cy >= rowTop + 1 && cy < rowTop + 1 + H + k && cx > contentMin.x &&
          cx < contentMin.x + canvasSize.x) {
        // This runs after the labels are drawn, so the colour that extends over the legend is half
        // transparent and leaves the text readable.
        color = odd ? 0x7F5A463E : 0x7F614D45;
        left = contentMin.x;
      }
      drawList->AddRectFilled(ImVec2(left, rowTop + 1), ImVec2(canvasPos.x + canvasSize.x, rowTop + H + k), color, 0);
    }

    // 9.10 Frame lines over the content, right of the legend.
    drawList->PushClipRect(ImVec2(childRect.Min.x + legend, childRect.Min.y), childRect.Max, true);
    forEachTick(frameMin, frameMax, visibleLo, visibleHi, ticks, [&](int i, bool) {
      const int x = px(i);
      if (x >= rulerLo && x <= rulerHi)
        drawList->AddLine(ImVec2(x, static_cast<float>(static_cast<int>(contentMin.y))),
                          ImVec2(x, static_cast<float>(static_cast<int>(contentMax.y))), 0x30606060, 1.0f);
    });

    // 9.11 Selection.
    const bool anySelected = selectedEntry && *selectedEntry >= 0;
    // The caller's index may be past the end, in which case nothing is drawn for it.
    if (anySelected && *selectedEntry < count) {
      const int sel = *selectedEntry;
      float top = contentMin.y + static_cast<float>(sel) * H;
      // Rows differ in height, so the custom areas of all earlier rows are added. The highlight
      // itself covers the fixed part of the row, not its custom area.
      for (int i = 0; i < sel; ++i) top += static_cast<float>(sequence->GetCustomHeight(i));
      drawList->AddRectFilled(ImVec2(contentMin.x, top), ImVec2(contentMin.x + canvasSize.x, top + H), 0x801080FF, 1.0f);
    }

    // 9.12–9.16 Bars, markers, grab zones and custom areas.
    // Reused storage, taken out of the statics so that a hook drawing
    // another timeline cannot clear the list being walked.
    static std::vector<CustomDrawRecord> customStore;
    static std::vector<CustomDrawRecord> compactStore;
    std::vector<CustomDrawRecord> customDraws = std::move(customStore);
    std::vector<CustomDrawRecord> compactDraws = std::move(compactStore);
    customDraws.clear();
    compactDraws.clear();
    int customBefore = 0;
    for (int i = 0; i < count; ++i) {
      int* start = nullptr;
      int* end = nullptr;
      unsigned int color = 0;
      // Hands out pointers into the model, through which a drag later writes. An item without them
      // is drawn as if at frame 0 and cannot be grabbed.
      sequence->Get(i, &start, &end, nullptr, &color);
      const float k = static_cast<float>(sequence->GetCustomHeight(i));
      const float rowTop = contentMin.y + static_cast<float>(i) * H + customBefore;
      const float top = rowTop + 1;
      const int s0 = start ? *start : 0;
      const int e0 = end ? *end : 0;
      // Frame positions in double, clamped near the canvas before drawing.
      const float viewLo = contentMin.x + legend;
      const float viewHi = contentMin.x + canvasSize.x;
      const auto frameX = [&](double frame) { return viewLo + (frame - first) * fpw; };
      const double x1 = frameX(s0);
      // The end frame belongs to the item, so one frame width is added: at zoom 10 with first 0,
      // an item 3..5 spans 30 to 60 px from the legend, and 4..4 is still 10 px wide.
      const double x2 = frameX(e0) + fpw;
      const ImVec2 P1(clampX(x1, viewLo, viewHi), top + 2);
      const ImVec2 P2(clampX(x2, viewLo, viewHi), top + H - 2);
      const ImVec2 P3(P2.x, P2.y + k);
      if (x1 <= viewHi && x2 >= viewLo) {
        // A faint layer covers the bar and the custom area below it; the opaque bar is then
        // painted on top.
        drawList->AddRectFilled(P1, P3, (color & 0xFFFFFF) | 0x40000000, rounding);
        drawList->AddRectFilled(P1, P2, color | 0xFF000000, rounding);
      }
      // Marker.
      const int f = sequence->GetItemCurrentFrame(i);
      // The item's own marker is drawn in the middle of its frame, and only while that frame lies
      // within the item.
      if (f >= s0 && f <= e0) {
        const double xf = frameX(f) + fpw * 0.5;
        const float x = static_cast<float>(xf);
        if (xf >= viewLo && xf <= viewHi) {
          drawList->AddLine(ImVec2(x, P1.y), ImVec2(x, P2.y), 0xFFFFFFFF, std::max(0.35f * config.cursorWidth, 2.0f));
          drawList->AddTriangleFilled(ImVec2(x, P1.y), ImVec2(x - 4, P1.y + 5), ImVec2(x + 4, P1.y + 5), 0xFFFFFFFF);
        }
      }
      if (ImRect(P1, P2).Contains(io.MousePos) && ImGui::IsMouseDoubleClicked(0)) sequence->DoubleClick(i);
      // Grab zones: start edge, end edge, whole bar.
      float e = std::min(config.maxEdgeHandleWidth, (P2.x - P1.x) / 3.0f);
      // Edge handles take at most a third of the bar, so a middle part remains for moving it. When
      // frames are wide, the limit becomes half a frame: a 40 px bar at zoom 40 with a 10 px
      // maximum gets handles of 13.3 px.
      if (!(e > fpw / 2.0f)) e = std::min((P2.x - P1.x) / 3.0f, fpw / 2.0f);
      const ImRect zones[3] = {ImRect(P1, ImVec2(P1.x + e, P2.y)), ImRect(ImVec2(P2.x - e, P1.y), P2), ImRect(P1, P2)};
      const ImU32 zoneColor[3] = {0xFFFFFFFF, 0xFFFFFFFF, (color | 0xFF000000) + (anySelected ? 0u : 0x202020u)};
      if (S.movingEntry < 0 && (sequenceOptions & EDIT_RANGE) && start && end) {
        // Painted from the whole bar to the edges, so a hovered handle stays visible on top of the
        // bar.
        for (int j = 2; j >= 0; --j)
          if (zones[j].Contains(io.MousePos)) drawList->AddRectFilled(zones[j].Min, zones[j].Max, zoneColor[j], rounding);
        // Tested in the opposite order, edges first, because the whole-bar zone contains both
        // handles and would otherwise take every press.
        for (int j = 0; j < 3; ++j) {
          if (zones[j].Contains(io.MousePos) && childRect.Contains(io.MousePos) && ImGui::IsMouseClicked(0) &&
              !S.MovingScrollBar && !S.MovingCurrentFrame) {
            S.movingEntry = i;
            S.movingPos = cx;
            // Used as two bits: 1 moves the start, 2 the end, and 3, the whole bar, moves both.
            S.movingPart = j + 1;
            S.movingChanged = false;
            // Opens an edit that the release of the button closes with EndEdit.
            sequence->BeginEdit(i);
            break;
          }
        }
      }
      // Custom areas.
      const float rpY = rowTop;
      // The whole range's span from the canvas edge, clamped near the canvas.
      const auto spanX = [&](double frame) {
        return clampX(canvasPos.x + legend + (frame - first) * fpw, viewLo, viewHi);
      };
      if (k > 0.0f) {
        const ImVec2 rp(canvasPos.x, rpY + 1);
        // The span is as wide as the range, shifted right by half a frame: 0..10 covers positions
        // 0.5 to 11.5, which is 11 frames.
        customDraws.push_back(
            {i,
             ImRect(ImVec2(spanX(frameMin + 0.5), rp.y + H), ImVec2(spanX(frameMax + 1.5), rp.y + H + k)),
             ImRect(ImVec2(rp.x, rp.y + H), ImVec2(rp.x + legend, rp.y + H + k)),
             ImRect(ImVec2(rp.x + legend, rp.y + H), ImVec2(rp.x + canvasSize.x, rp.y + H + k)),
             ImRect(ImVec2(rp.x, rp.y + H), ImVec2(rp.x + legend, rp.y + H + k))});
      } else {
        const ImVec2 rp(canvasPos.x, rpY);
        compactDraws.push_back(
            {i,
             ImRect(ImVec2(spanX(frameMin + 0.5), rp.y), ImVec2(spanX(frameMax + 1.5), rp.y + H)),
             ImRect(), ImRect(ImVec2(rp.x + legend, rp.y), ImVec2(rp.x + canvasSize.x, rp.y + H)), ImRect()});
      }
      // Updated last, since this row's own custom area lies below its bar and pushes down only the
      // rows after it.
      customBefore += static_cast<int>(k);
    }

    // 9.17 Item drag.
    if (S.movingEntry >= 0) {
      // Asks ImGui to claim the mouse for the next frame too, so the application does not react to
      // the drag when the pointer leaves the timeline.
      ImGui::SetNextFrameWantCaptureMouse(true);
      // Whole frames travelled since movingPos, rounded towards zero; smaller movements wait until
      // they add up to a frame.
      const int d = static_cast<int>((cx - S.movingPos) / fpw);
      if (d != 0) {
        int* start = nullptr;
        int* end = nullptr;
        sequence->Get(S.movingEntry, &start, &end, nullptr, nullptr);
        if (selectedEntry) *selectedEntry = S.movingEntry;
        if (start && end) {
          long long l = *start;
          long long r = *end;
          if (S.movingPart & 1) l += d;
          if (S.movingPart & 2) r += d;
          // Items stop at frame 0. A whole bar keeps its length: 3..8 moved by -5 becomes -2..3,
          // then 0..5. A start edge dragged alone is simply held at 0.
          if (l < 0) {
            if (S.movingPart & 2) r -= l;
            l = 0;
          }
          // An edge dragged alone stops at the other edge, so the item shrinks to a single frame
          // at the least and is not turned round.
          if ((S.movingPart & 1) && l > r) l = r;
          if ((S.movingPart & 2) && r < l) r = l;
          *start = clampFrame(l);
          *end = clampFrame(r);
        }
        // Advances by the pixels already turned into frames and keeps the rest: at zoom 10, a move
        // of 27 px gives 2 frames, and 7 px remain for the next call.
        S.movingPos += static_cast<int>(d * fpw);
        S.movingChanged = true;
      }
      // Checked after the movement is applied, so the last step is written before EndEdit.
      if (!io.MouseDown[0]) {
        // A click is a release that never moved the item, not merely one
        // whose last step was under a frame.
        if (d == 0 && !S.movingChanged && S.movingPart != 0 && selectedEntry) {
          *selectedEntry = S.movingEntry;
          ret = true;
        }
        S.movingEntry = -1;
        sequence->EndEdit();
      }
    }

    // 9.18 Cursor, inside both clip rectangles.
    if (currentFrame && firstFrame && *firstFrame <= *currentFrame && *currentFrame <= frameMax) {
      // Centred in the frame rather than on its left edge. The position is computed in double,
      // since frame numbers may be too large for float precision.
      const double xf = contentMin.x + legend + (static_cast<double>(*currentFrame) - first) * fpw + fpw / 2 -
                        config.cursorWidth / 2;
      const float x = clampX(xf, rulerLo, rulerHi);
      drawList->AddLine(ImVec2(x, canvasPos.y), ImVec2(x, contentMax.y), 0xA02A2AFF, config.cursorWidth);
      char label[16];
      ImFormatString(label, sizeof label, "%d", *currentFrame);
      const float w = ImGui::CalcTextSize(label).x;
      drawList->AddText(ImVec2(sequencerLabelX(x + 7.0f, w, rulerLo, rulerHi), canvasPos.y + 2), 0xFF2A2AFF, label);
    }

    // 9.19
    drawList->PopClipRect();
    drawList->PopClipRect();
    for (const CustomDrawRecord& c : customDraws)
      sequence->CustomDraw(c.index, drawList, c.rect, c.legendRect, c.clippingRect, c.legendClippingRect);
    for (const CustomDrawRecord& c : compactDraws)
      sequence->CustomDrawCompact(c.index, drawList, c.rect, c.clippingRect);
    // Returns the vectors with their capacity, sparing the next call an allocation.
    customStore = std::move(customDraws);
    compactStore = std::move(compactDraws);

    // 9.20 Copy and paste.
    if (sequenceOptions & COPY_PASTE) {
      // The words lie in the header, outside childRect, so they have to be drawn after the clips
      // are popped.
      const ImRect copyZone(ImVec2(contentMin.x + 100, canvasPos.y + 2), ImVec2(contentMin.x + 130, canvasPos.y + H - 2));
      const ImRect pasteZone(ImVec2(contentMin.x + 140, canvasPos.y + 2), ImVec2(contentMin.x + 170, canvasPos.y + H - 2));
      const bool inCopy = copyZone.Contains(io.MousePos);
      const bool inPaste = pasteZone.Contains(io.MousePos);
      drawList->AddText(copyZone.Min, inCopy ? 0xFF1080FF : 0xFF000000, "Copy");
      drawList->AddText(pasteZone.Min, inPaste ? 0xFF1080FF : 0xFF000000, "Paste");
      if (inCopy && ImGui::IsMouseReleased(0)) sequence->Copy();
      if (inPaste && ImGui::IsMouseReleased(0)) sequence->Paste();
    }

    // 9.21
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // 9.22 Scroll and zoom bar.
    if (config.showScrollBar) {
      ImGui::InvisibleButton("scrollBar", ImVec2(std::max(canvasSize.x, 1.0f), std::max(config.scrollBarHeight, 1.0f)));
      const ImVec2 sbMin = ImGui::GetItemRectMin();
      const ImVec2 sbMax = ImGui::GetItemRectMax();
      // Distance of the thumb from the track's left end: first 100 in a range of 0..400 on an 800
      // px track gives 200 px.
      const float offset =
          static_cast<float>((static_cast<double>(first) - frameMin) / static_cast<double>(frameCount) * contentWidth);
      const ImVec2 A(sbMin.x + legend, sbMin.y - 2);
      const ImVec2 B(sbMin.x + canvasSize.x, sbMax.y - 1);
      drawList->AddRectFilled(A, B, 0xFF222222, 0);
      drawList->AddRectFilled(A, B, 0xFF101010, 8.0f);
      const ImVec2 C(A.x + offset, sbMin.y);
      const ImVec2 D(C.x + barWidthInPixels, sbMax.y - 2);
      const bool inTrack = ImRect(A, B).Contains(io.MousePos);
      drawList->AddRectFilled(C, D, (inTrack || S.MovingScrollBar) ? 0xFF606060 : 0xFF505050, 6.0f);
      // The grips take up 14 px at each end of the thumb and change the zoom; the part between
      // them scrolls.
      const ImRect barL(C, ImVec2(C.x + 14, D.y));
      const ImRect barR(ImVec2(D.x - 14, C.y), D);
      const bool onL = barL.Contains(io.MousePos);
      const bool onR = barR.Contains(io.MousePos);
      drawList->AddRectFilled(barL.Min, barL.Max, (onL || S.sizingLBar) ? 0xFFAAAAAA : 0xFF666666, 6.0f);
      drawList->AddRectFilled(barR.Min, barR.Max, (onR || S.sizingRBar) ? 0xFFAAAAAA : 0xFF666666, 6.0f);
      const ImRect thumb(C, D);
      // Kept so that both zoom values can be put back if a drag below yields an unusable one.
      const float before = S.framePixelWidth;
      const float beforeTarget = S.framePixelWidthTarget;
      if (S.sizingRBar) {
        if (!io.MouseDown[0]) {
          S.sizingRBar = false;
        } else if (firstFrame && barWidthInPixels > 0.0f) {
          // The right grip changes the zoom and leaves the first frame in place. Widening the
          // thumb shows more frames: from 200 to 250 px, a zoom of 10 becomes 8.
          const float w = std::max(barWidthInPixels + io.MouseDelta.x, config.minScrollThumbWidth);
          S.framePixelWidth = S.framePixelWidthTarget = S.framePixelWidth / (w / barWidthInPixels);
          // If the view would pass the last frame, the zoom is set so the remaining frames fill
          // the width: 900 px from frame 10 to 100 gives 10.
          if (*firstFrame + static_cast<long long>(contentWidth / S.framePixelWidth) > frameMax) {
            // At least one frame: a view starting at the last frame would divide by zero.
            S.framePixelWidth = S.framePixelWidthTarget =
                contentWidth / static_cast<float>(std::max(static_cast<long long>(frameMax) - *firstFrame, 1LL));
          }
        }
      } else if (S.sizingLBar) {
        if (!io.MouseDown[0]) {
          S.sizingLBar = false;
        } else if (firstFrame && barWidthInPixels > 0.0f && std::fabs(io.MouseDelta.x) > FLT_EPSILON) {
          // Moving the left grip left widens the thumb: 200 px and a delta of -50 give a ratio of
          // 1.25, so a zoom of 10 becomes 8. With 80 visible frames, the first frame then moves by
          // 64 - 80 = -16.
          const float ratio = std::max(barWidthInPixels - io.MouseDelta.x, config.minScrollThumbWidth) / barWidthInPixels;
          const float previousTarget = S.framePixelWidthTarget;
          S.framePixelWidth = S.framePixelWidthTarget = S.framePixelWidth / ratio;
          const int f =
              clampFirst(*firstFrame + static_cast<long long>(visibleFrameCount / ratio) - visibleFrameCount);
          // When the first frame cannot move, for instance at the start of the range, the zoom
          // change is undone too; otherwise the grip would zoom without moving the view's left
          // edge.
          if (f == *firstFrame)
            S.framePixelWidth = S.framePixelWidthTarget = previousTarget;
          else
            *firstFrame = f;
        }
      } else if (S.MovingScrollBar) {
        if (!io.MouseDown[0]) {
          S.MovingScrollBar = false;
        } else if (firstFrame && visibleFrameCount > 0) {
          // Despite its name this holds track pixels per frame: a 200 px thumb showing 100 frames
          // gives 2, so dragging it 60 px scrolls by 30 frames.
          const float framesPerPixel = barWidthInPixels / visibleFrameCount;
          if (framesPerPixel > 0.0f)
            *firstFrame = clampFirst(static_cast<long long>((io.MousePos.x - S.panningViewSource.x) / framesPerPixel) -
                                     S.panningViewFrame);
        }
      } else if (ImGui::IsMouseClicked(0) && firstFrame && !S.MovingCurrentFrame && S.movingEntry < 0) {
        if (onL) {
          S.sizingLBar = true;
        } else if (onR) {
          S.sizingRBar = true;
        } else if (thumb.Contains(io.MousePos)) {
          S.MovingScrollBar = true;
          S.panningViewSource = io.MousePos;
          // Stored negated, so the subtraction during the drag adds the starting frame back.
          // Widening before the negation keeps the smallest int from overflowing.
          S.panningViewFrame = -static_cast<long long>(*firstFrame);
        }
      }
      // The zoom is shared by every timeline: never let a degenerate bar
      // leave it infinite, NaN or zero.
      if (!finitePositive(S.framePixelWidth) || !finitePositive(S.framePixelWidthTarget)) {
        S.framePixelWidth = before;
        S.framePixelWidthTarget = beforeTarget;
      }
    }
    ImGui::EndGroup();
  }

  // 10. Expand button.
  if (expanded && addDelButton(drawList, ImVec2(canvasPos.x + 2, canvasPos.y + 2), !*expanded)) *expanded = !*expanded;

  // 11. Deferred deletion and duplication.
  if (delEntry >= 0) {
    sequence->Del(delEntry);
    // Clears the selection when it pointed at the deleted item or now lies past the end of the
    // list.
    if (selectedEntry && (*selectedEntry == delEntry || *selectedEntry >= sequence->GetItemCount())) *selectedEntry = -1;
  }
  if (dupEntry >= 0) sequence->Duplicate(dupEntry);
  return ret;
}

}  // namespace HX::UI
