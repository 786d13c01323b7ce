/*
 * Exercises the scene tree: how prims are added, looked up, walked, removed and destroyed, and how
 * their components and attributes follow those edits. Many of the tests start from one small tree,
 * change it through a prim and compare paths, child lists, handles or component versions
 * afterwards. Versions and dirty flags are read after a matrix computation, which clears what
 * earlier steps left behind. The closing parameterised suite runs one action on the same tree and
 * compares the global scene revision from before and after it. That counter is shared by all
 * scenes in the process, so its absolute value means nothing here.
 */
#include "scene/prim.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "scene/render_component.h"
#include "scene/selection_component.h"
#include "scene/transform_component.h"

namespace HX::Scene {
namespace {

// Paths are stored as strings at the moment of each visit, so the result shows the visiting order
// and does not depend on the prims afterwards.
std::vector<std::string> visitPaths(Prim& start) {
  std::vector<std::string> paths;
  start.traverse([&](Prim* p) { paths.push_back(p->getPath()); });
  return paths;
}

// Each test gets a fresh tree. The tree under root owns the prims, so the raw pointers dangle once
// their prim or an ancestor has been removed.
class PrimTree : public ::testing::Test {
 protected:
  // /base/link, /base/link2, /other
  Prim root{"", PrimType::ROOT, nullptr};
  // Members are initialised in declaration order: root has to stand above base, and base above
  // link and link2. The same order fixes the sibling order the tests expect.
  Prim* base = root.addChild("base", PrimType::XFORM);
  Prim* link = base->addChild("link", PrimType::MESH);
  Prim* link2 = base->addChild("link2", PrimType::XFORM);
  Prim* other = root.addChild("other", PrimType::XFORM);
};

// A prim without a parent has the path "/" whatever its name, so "named" does not appear in the
// paths below it: its grandchild is "/base/link".
TEST(Prim, PathsAreComputedFromTheParent) {
  Prim orphan("named", PrimType::XFORM, nullptr);
  EXPECT_EQ(orphan.getPath(), "/");
  Prim* base = orphan.addChild("base", PrimType::XFORM);
  EXPECT_EQ(base->getPath(), "/base");
  EXPECT_EQ(base->addChild("link", PrimType::XFORM)->getPath(), "/base/link");
  EXPECT_EQ(base->getName(), "base");
  EXPECT_EQ(base->getParent(), &orphan);
}

TEST_F(PrimTree, PathLookup) {
  struct Case {
    const Prim* from;
    const char* path;
    const Prim* expected;
  };
  // Repeated, leading and trailing slashes are ignored, so "base//link/" resolves like
  // "base/link", and an empty path gives the starting prim. A "." is not the current prim but an
  // ordinary child name, which no prim here has.
  for (const Case& c : {Case{&root, "", &root}, Case{&root, "/", &root}, Case{&root, "base//link/", link},
                        Case{&root, "/base/link", link}, Case{base, "link", link}, Case{&root, "/base/missing", nullptr},
                        Case{&root, "/base/./link", nullptr}, Case{&root, "///other", other}}) {
    EXPECT_EQ(c.from->getPrimAtPath(c.path), c.expected) << c.path;
  }
  EXPECT_EQ(root.getChild("base"), base);
  EXPECT_EQ(root.getChild("nothing"), nullptr);
}

TEST_F(PrimTree, DuplicateChildNameIsRefusedAndChangesNothing) {
  try {
    base->addChild("link", PrimType::XFORM);
    // Reached when addChild does not throw. The try block replaces EXPECT_THROW because the
    // message is checked as well.
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Prim '/base' already has a child named 'link'");
  }
  // Pointers are compared, so this also shows that the MESH child is still the same object and was
  // not replaced by the refused XFORM.
  EXPECT_EQ(base->getChildren(), (std::vector<Prim*>{link, link2}));
  EXPECT_EQ(base->getChild("link"), link);
}

// Many siblings (as under an environments prim) are found through an index
// that must follow every addition and removal.
TEST(Prim, ManyChildrenAreFoundRemovedAndRefusedByName) {
  Prim root("", PrimType::ROOT, nullptr);
  const int count = 100;
  for (int i = 0; i < count; ++i) root.addChild("env_" + std::to_string(i), PrimType::XFORM);
  EXPECT_THROW(root.addChild("env_42", PrimType::XFORM), std::runtime_error);
  // Removes 0, 3, 6 up to 99, which is 34 of the 100 children. The loop below uses the same i % 3
  // test to know which names must be gone.
  for (int i = 0; i < count; i += 3) EXPECT_TRUE(root.removeChild("env_" + std::to_string(i)));
  EXPECT_FALSE(root.removeChild("env_0"));
  for (int i = 0; i < count; ++i) {
    Prim* child = root.getChild("env_" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(child, nullptr) << i;
    } else {
      // ASSERT ends the test here on a null child, since the next line dereferences it.
      ASSERT_NE(child, nullptr) << i;
      EXPECT_EQ(child->getPath(), "/env_" + std::to_string(i));
    }
  }
  EXPECT_NE(root.addChild("env_0", PrimType::XFORM), nullptr);  // a removed name is free again
  EXPECT_EQ(root.getPrimAtPath("/env_0")->getName(), "env_0");
  // A reused name joins the end of the child list; it does not return to the first place that the
  // old env_0 had.
  EXPECT_EQ(root.getChildren().back()->getName(), "env_0");
}

// The handles are taken before the removal because they can still be asked about a prim that no
// longer exists, which a raw pointer cannot.
TEST_F(PrimTree, RemoveChildDestroysTheSubtreeAndKeepsSiblingOrder) {
  // Puts link2 in the middle of three children, so that the order of the remaining two is a real
  // check.
  Prim* extra = base->addChild("extra", PrimType::XFORM);
  const PrimHandle linkHandle = link->handle();
  const PrimHandle grandchild = link2->addChild("leaf", PrimType::XFORM)->handle();
  EXPECT_TRUE(base->removeChild("link2"));
  EXPECT_TRUE(grandchild.expired());
  EXPECT_FALSE(linkHandle.expired());
  EXPECT_EQ(base->getChildren(), (std::vector<Prim*>{link, extra}));
  EXPECT_FALSE(base->removeChild("link2"));
  EXPECT_EQ(root.getPrimAtPath("/base/link2/leaf"), nullptr);
}

// The matrix is computed first to clear the dirty flag; otherwise a flag left from building the
// tree would hide a missing notification. One removal must raise the version by exactly one.
TEST_F(PrimTree, RemovingAChildMarksTheParentWorldDirty) {
  base->computeWorldMatrix();
  const uint64_t before = base->getTransformComponent()->version();
  ASSERT_FALSE(base->getTransformComponent()->isWorldDirty());
  EXPECT_TRUE(base->removeChild("link"));
  EXPECT_TRUE(base->getTransformComponent()->isWorldDirty());
  EXPECT_EQ(base->getTransformComponent()->version(), before + 1);
}

TEST_F(PrimTree, HandleDetectsARemovedPrim) {
  const PrimHandle h = link->handle();
  EXPECT_EQ(h.get(), link);
  EXPECT_EQ(&h.require(), link);
  ASSERT_TRUE(base->removeChild("link"));
  EXPECT_EQ(h.get(), nullptr);
  EXPECT_TRUE(h.expired());
  try {
    h.require();
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    // The prim is already destroyed when this message is made, yet it names the full path, so the
    // text cannot come from the prim itself.
    EXPECT_STREQ(e.what(), "Prim '/base/link' has been removed");
  }
  // A handle that never referred to a prim counts as expired too.
  EXPECT_TRUE(PrimHandle().expired());
}

// A parent comes before its children and siblings follow insertion order. An inactive prim is
// skipped with its whole subtree, and the link prim keeps its own active flag while the hierarchy
// test reports false.
TEST_F(PrimTree, TraverseIsPreOrderOverActivePrims) {
  EXPECT_EQ(visitPaths(root), (std::vector<std::string>{"/", "/base", "/base/link", "/base/link2", "/other"}));
  base->setActive(false);
  EXPECT_EQ(visitPaths(root), (std::vector<std::string>{"/", "/other"}));
  EXPECT_TRUE(visitPaths(*link).empty());  // below an inactive ancestor
  EXPECT_FALSE(link->isActiveInHierarchy());
  EXPECT_TRUE(link->isActive());
}

// Trace: "/" is visited, then base, whose callback drops link2 and adds "added". At link the whole
// base subtree is removed, "added" included, so the walk goes on with "/other" and must not touch
// the destroyed prims.
TEST_F(PrimTree, TraverseSurvivesCallbacksThatEditTheTree) {
  std::vector<std::string> paths;
  root.traverse([&](Prim* p) {
    paths.push_back(p->getPath());
    if (p == base) {
      base->removeChild("link2");  // a sibling not yet visited
      base->addChild("added", PrimType::XFORM);
    }
    // This call destroys p itself, so the callback must not use p after it.
    if (p->getPath() == "/base/link") root.removeChild("base");  // the prim's own ancestor
  });
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/base", "/base/link", "/other"}));
  EXPECT_EQ(root.getChildren(), (std::vector<Prim*>{other}));
}

// Hiding base leaves the link prim's own flag true; the hierarchy query combines it with the flags
// of the ancestors.
TEST_F(PrimTree, VisibilityInHierarchy) {
  EXPECT_TRUE(link->isVisibleInHierarchy());
  base->setVisible(false);
  EXPECT_TRUE(link->isVisible());
  EXPECT_FALSE(link->isVisibleInHierarchy());
}

TEST_F(PrimTree, SetVisibleNotifiesTheRenderComponentOnChangeOnly) {
  auto render = link->addRenderComponent();
  int changes = 0;
  // The second callback is the one run on changes. It is set after the component was added, so the
  // attachment is not counted.
  render->setRegistrationCallbacks(nullptr, [&](RenderComponent&) { ++changes; });
  link->setVisible(true);
  EXPECT_EQ(changes, 0);
  link->setVisible(false);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(render->version(), 2u);
}

// Follows one prim through each policy: INHERIT defers to the parent, PARENT moves on to the
// parent and resolves there, ROOT and SELF stop at the prim holding them, and DISABLED gives no
// target.
TEST_F(PrimTree, ManipulationTarget) {
  // With no policy set anywhere up to the root, the prim that was asked is its own target.
  EXPECT_EQ(link->resolveManipulationTarget(), link);  // all INHERIT
  root.setManipulationPolicy(ManipulationPolicy::PARENT);
  EXPECT_EQ(link->resolveManipulationTarget(), &root);  // PARENT on the top prim
  base->setManipulationPolicy(ManipulationPolicy::ROOT);
  EXPECT_EQ(link->resolveManipulationTarget(), base);
  link->setManipulationPolicy(ManipulationPolicy::PARENT);
  // PARENT on link leads to base, whose ROOT policy then ends the search there.
  EXPECT_EQ(link->resolveManipulationTarget(), base);
  base->setManipulationPolicy(ManipulationPolicy::DISABLED);
  link->setManipulationPolicy(ManipulationPolicy::INHERIT);
  EXPECT_EQ(link->resolveManipulationTarget(), nullptr);
  link->setManipulationPolicy(ManipulationPolicy::SELF);
  // SELF on link wins although base is still DISABLED. The cast selects the const overload.
  EXPECT_EQ(static_cast<const Prim*>(link)->resolveManipulationTarget(), link);
}

TEST(PrimAttributes, TypedReadsWritesAndErrors) {
  Prim p("p", PrimType::XFORM, nullptr);
  EXPECT_FALSE(p.hasAttribute("prim-test:never-seen"));
  // The name must be one that nothing else interns, or this check would pass without the query
  // above having any effect.
  EXPECT_TRUE(Token::getTokenTable().count("prim-test:never-seen"));  // asking interned it
  EXPECT_THROW(p.getAttribute<float>("prim-test:absent"), std::out_of_range);
  p.setAttribute("prim-test:value", 3);
  EXPECT_EQ(p.getAttribute<int32_t>("prim-test:value"), 3);
  // Reads do not convert: an int stored under the name throws when asked for as a float, and a
  // missing name throws a different exception.
  EXPECT_THROW(p.getAttribute<float>("prim-test:value"), std::bad_variant_access);
  p.setAttribute("prim-test:value", "text");
  EXPECT_EQ(p.getAttribute<std::string>("prim-test:value"), "text");
  // Pins the position of the string type among the variant's alternatives, so reordering them
  // fails here.
  EXPECT_EQ(p.attributes().at(Token(std::string("prim-test:value"))).index(), 3u);
}

TEST(PrimAttributes, DisplayColours) {
  Prim p("p", PrimType::MESH, nullptr);
  EXPECT_FALSE(p.getDisplayColor().has_value());
  p.setDisplayColor({1, 0, 0});
  EXPECT_EQ(p.getDisplayColor(), glm::vec3(1, 0, 0));
  p.setDisplayColorAlpha({0, 1, 0, 0.5f});
  EXPECT_EQ(p.getDisplayColorAlpha(), glm::vec4(0, 1, 0, 0.5f));
  // Stores an int under the name that getDisplayColor reads. A wrong type throws, while an absent
  // attribute gives an empty optional.
  p.setAttribute("primvars:displaycolor", 7);
  EXPECT_THROW(p.getDisplayColor(), std::bad_variant_access);
}

// The attribute's name decides, not its value: every case writes the float 1.0. "xformOp:other"
// shows that the prefix alone is not enough.
TEST(PrimAttributes, OnlyTransformOpAttributesMarkTheTransformDirty) {
  Prim p("p", PrimType::XFORM, nullptr);
  auto t = p.getTransformComponent();
  struct Case {
    const char* name;
    bool dirties;
  };
  for (const Case& c : {Case{"xformOpOrder", true}, Case{"xformOp:translate", true}, Case{"xformOp:scale", true},
                        Case{"xformOp:rotateXYZ", true}, Case{"xformOp:rotateQuaternion", true},
                        Case{"xformOp:transform", true}, Case{"light:color", false}, Case{"xformOp:other", false}}) {
    // Clears the dirty flags left by the case before, so each case starts clean.
    p.computeWorldMatrix();
    const uint64_t before = t->version();
    p.setAttribute(c.name, 1.0f);
    EXPECT_EQ(t->isLocalDirty(), c.dirties) << c.name;
    EXPECT_EQ(t->version(), before + (c.dirties ? 1 : 0)) << c.name;
    // Takes the float out again, so the next matrix computation does not meet an attribute of an
    // earlier case.
    p.attributes().erase(Token(std::string(c.name)));
  }
}

// Leaving the inner block destroys the root. The log must then show the parent before the child,
// each with a valid path and a transform slot that is still present but detached. The log and the
// two shared pointers are declared outside so that they outlive the tree.
TEST(PrimLifetime, DestructionDetachesParentComponentsBeforeChildrenAndRendersSeeALivePrim) {
  std::vector<std::string> log;
  std::shared_ptr<TransformComponent> parentTransform, childTransform;
  {
    Prim root("", PrimType::ROOT, nullptr);
    Prim* parent = root.addChild("parent", PrimType::MESH);
    Prim* child = parent->addChild("child", PrimType::MESH);
    for (Prim* p : {parent, child}) {
      p->addRenderComponent()->setRegistrationCallbacks(
          [&log](RenderComponent& rc) {
            ASSERT_TRUE(rc.isAttached());
            log.push_back(rc.owner()->getPath() + (rc.owner()->hasTransformComponent() ? "" : " (no slot)"));
            // The transform, earlier in slot order, is already detached.
            log.push_back(rc.owner()->getTransformComponent()->isAttached() ? "transform attached" : "transform detached");
          },
          nullptr);
    }
    parentTransform = parent->getTransformComponent();
    childTransform = child->getTransformComponent();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"/parent", "transform detached", "/parent/child", "transform detached"}));
  EXPECT_FALSE(parentTransform->isAttached());
  EXPECT_FALSE(childTransform->isAttached());
  EXPECT_EQ(parentTransform->version(), 2u);
}

// The change record moves with every write a renderer could see and never
// with reads (world matrices, hierarchy tests, attribute reads).
struct RevisionCase {
  const char* name;
  std::function<void(Prim& base, Prim& link)> action;
  // True when the action must move the revision, false when it must leave it alone.
  bool advances;
};

// Combines the plain fixture with a parameter, so every case runs on its own new tree.
class SceneChangeWrites : public PrimTree, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(SceneChangeWrites, AdvanceOnWritesOnly) {
  // Done before the revision is read so that it does not count. It also gives the "Reads" case an
  // attribute to find; without it getAttribute would throw.
  link->setAttribute("primvars:displaycolorAlpha", glm::vec4(1.0f));
  link->computeModelMatrix();
  const uint64_t before = SceneChanges::revision();
  GetParam().action(*base, *link);
  EXPECT_EQ(SceneChanges::revision() != before, GetParam().advances);
}

// Setters appear with a new value and with the value already held, since writing the same value
// must not advance the record. Actions may destroy link2 but not link, which the test passes by
// reference.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneChangeWrites,
    ::testing::Values(
        RevisionCase{"Translation", [](Prim&, Prim& l) { l.setLocalTranslation({1, 0, 0}); }, true},
        RevisionCase{"AncestorMatrix", [](Prim& b, Prim&) { b.setLocalMatrix(glm::mat4(2.0f)); }, true},
        RevisionCase{"Attribute", [](Prim&, Prim& l) { l.setAttribute("primvars:displaycolorAlpha", glm::vec4(0.5f)); },
                     true},
        RevisionCase{"Visibility", [](Prim& b, Prim&) { b.setVisible(false); }, true},
        RevisionCase{"SameVisibility", [](Prim& b, Prim&) { b.setVisible(true); }, false},
        RevisionCase{"Activity", [](Prim&, Prim& l) { l.setActive(false); }, true},
        RevisionCase{"SameActivity", [](Prim&, Prim& l) { l.setActive(true); }, false},
        RevisionCase{"ChildAdded", [](Prim& b, Prim&) { b.addChild("new", PrimType::MESH); }, true},
        RevisionCase{"ChildRemoved", [](Prim& b, Prim&) { b.removeChild("link2"); }, true},
        RevisionCase{"MeshData", [](Prim&, Prim& l) { l.setMeshData(std::make_shared<MeshData>()); }, true},
        RevisionCase{"ComponentAdded", [](Prim&, Prim& l) { l.addRenderComponent(); }, true},
        RevisionCase{"Reads",
                     [](Prim& b, Prim& l) {
                       l.computeModelMatrix();
                       b.computeModelMatrix();
                       (void)l.isVisibleInHierarchy();
                       (void)l.isActiveInHierarchy();
                       (void)l.getAttribute<glm::vec4>("primvars:displaycolorAlpha");
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Scene
