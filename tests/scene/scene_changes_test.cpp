// The record of scene changes: content changes come back in order between
// two cursors; a structure change, lost entries or more than the limit make
// the consumer walk everything.

#include "scene/scene_changes.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace HX::Scene {
namespace {

// Stand-in identities: the record never dereferences its prims.
const Prim* prim(uintptr_t id) { return reinterpret_cast<const Prim*>(id * 16); }

// One scenario: the changes to record, the limit given to the query, and the answer expected for
// the span between the two cursors.
struct ChangesCase {
  const char* name;
  std::function<void()> changes;
  size_t limit;
  bool answered;
  // Expected output, oldest first with repeats kept; it stays empty when the query refuses to
  // answer.
  std::vector<const Prim*> prims;
  bool attributesMoved = false;  // Cursor::attributes differs between the two
};

class SceneChangesSince : public ::testing::TestWithParam<ChangesCase> {};

// The record is global, so the test takes a cursor on each side of the changes and looks at that
// span alone.
TEST_P(SceneChangesSince, ReportsTheContentChangesOrSaysWalk) {
  const ChangesCase& c = GetParam();
  const SceneChanges::Cursor from = SceneChanges::now();
  c.changes();
  const SceneChanges::Cursor to = SceneChanges::now();
  // Starts with an unrelated entry, so the comparison below also proves that old contents are
  // dropped, even when the query refuses.
  std::vector<const Prim*> out{prim(99)};
  EXPECT_EQ(SceneChanges::changedSince(from, to, c.limit, out), c.answered);
  EXPECT_EQ(out, c.prims);
  // An empty list alone does not mean that nothing happened: a refused query leaves it empty too,
  // but its cursors differ.
  EXPECT_EQ(from == to, c.prims.empty() && c.answered);
  EXPECT_EQ(from.attributes != to.attributes, c.attributesMoved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneChangesSince,
    ::testing::Values(
        ChangesCase{"Nothing", [] {}, 8, true, {}},
        ChangesCase{"InOrderWithRepeats",
                    [] {
                      SceneChanges::content(prim(1));
                      SceneChanges::content(prim(2));
                      SceneChanges::content(prim(1));
                    },
                    8, true, {prim(1), prim(2), prim(1)}},
        ChangesCase{"AttributesAmongTransforms",
                    [] {
                      SceneChanges::content(prim(1));
                      // An attribute change is listed in order like any content change and also
                      // moves the cursor's attributes count.
                      SceneChanges::attribute(prim(2));
                      SceneChanges::content(prim(2));
                    },
                    8, true, {prim(1), prim(2), prim(2)}, true},
        ChangesCase{"AttributesPastTheLimit", [] { for (int i = 0; i < 5; ++i) SceneChanges::attribute(prim(5)); },
                    4, false, {}, true},
        ChangesCase{"AtTheLimit", [] { for (int i = 0; i < 4; ++i) SceneChanges::content(prim(3)); }, 4, true,
                    {prim(3), prim(3), prim(3), prim(3)}},
        ChangesCase{"PastTheLimit", [] { for (int i = 0; i < 5; ++i) SceneChanges::content(prim(3)); }, 4, false, {}},
        ChangesCase{"Structure",
                    [] {
                      SceneChanges::content(prim(1));
                      // One structure change makes the whole span unanswerable, including the
                      // content change before it.
                      SceneChanges::structure();
                    },
                    8, false, {}},
        ChangesCase{"Lost",
                    [] {
                      // The loop runs kCapacity + 1 times, one entry more than the record holds.
                      // The limit is the largest size_t, so the refusal can come from the lost
                      // entry alone.
                      for (uint64_t i = 0; i <= SceneChanges::kCapacity; ++i) SceneChanges::content(prim(4));
                    },
                    ~size_t{0}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Scene
