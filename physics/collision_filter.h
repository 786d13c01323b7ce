#pragma once
// Pair filtering of the physics world. Each collision shape carries two sets
// of four 32-bit filter words (simulation and query). The engine's collision
// groups use the layout (0, 0, group, 1): word2 holds the group (1 or more),
// word3 = 1 marks a grouped shape; group 0 leaves all words 0. Shapes of two
// different non-zero groups never collide.
//
// A filter shader decides, for a new pair of shapes, whether they collide and
// what is reported. The flag values are those of the PhysX API this world
// reproduces, so code written against those numbers keeps working. The world
// evaluates the shader once per pair of actors, with the filter data of each
// actor's first shape (the engine writes the same data to every shape of an
// actor); the pair flags only decide whether contact points are reported.

#include <cstdint>

namespace HX {

struct FilterData {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  friend bool operator==(const FilterData&, const FilterData&) = default;
};

// Object attributes handed to a filter shader: the actor type in the low four
// bits, then flags.
namespace FilterObjectAttribute {
inline constexpr uint32_t RIGID_STATIC = 0;
inline constexpr uint32_t RIGID_DYNAMIC = 1;
inline constexpr uint32_t ARTICULATION = 2;
inline constexpr uint32_t TYPE_MASK = 0xF;
inline constexpr uint32_t KINEMATIC = 1u << 4;
inline constexpr uint32_t TRIGGER = 1u << 5;
}  // namespace FilterObjectAttribute

// Pair flags a shader may set.
namespace PairFlag {
inline constexpr uint32_t SOLVE_CONTACT = 1u << 0;
inline constexpr uint32_t MODIFY_CONTACTS = 1u << 1;
inline constexpr uint32_t NOTIFY_TOUCH_FOUND = 1u << 2;
inline constexpr uint32_t NOTIFY_TOUCH_PERSISTS = 1u << 3;
inline constexpr uint32_t NOTIFY_TOUCH_LOST = 1u << 4;
inline constexpr uint32_t NOTIFY_CONTACT_POINTS = 1u << 9;
inline constexpr uint32_t DETECT_DISCRETE_CONTACT = 1u << 10;
inline constexpr uint32_t CONTACT_DEFAULT = SOLVE_CONTACT | DETECT_DISCRETE_CONTACT;
inline constexpr uint32_t TRIGGER_DEFAULT = NOTIFY_TOUCH_FOUND | NOTIFY_TOUCH_LOST | DETECT_DISCRETE_CONTACT;
// What the reporting shader adds: touch found, touch persists, contact points.
inline constexpr uint32_t CONTACT_REPORT = NOTIFY_TOUCH_FOUND | NOTIFY_TOUCH_PERSISTS | NOTIFY_CONTACT_POINTS;
}  // namespace PairFlag

// Filter flags a shader returns (0 = default: the pair collides).
namespace FilterFlag {
inline constexpr uint16_t DEFAULT = 0;
inline constexpr uint16_t KILL = 1u << 0;
inline constexpr uint16_t SUPPRESS = 1u << 1;
inline constexpr uint16_t CALLBACK = 1u << 2;
}  // namespace FilterFlag

// The shader signature: attributes and filter data of both shapes, the pair
// flags to fill, a constant block and its size. Must be free of side effects.
using SimulationFilterShader = uint16_t (*)(uint32_t attributes0, FilterData filterData0, uint32_t attributes1,
                                            FilterData filterData1, uint32_t& pairFlags, const void* constantBlock,
                                            uint32_t constantBlockSize);

// The stock shader: trigger pairs get TRIGGER_DEFAULT, every other pair
// CONTACT_DEFAULT; nothing is suppressed (the engine has no group table).
uint16_t defaultSimulationFilterShader(uint32_t attributes0, FilterData filterData0, uint32_t attributes1,
                                       FilterData filterData1, uint32_t& pairFlags, const void* constantBlock,
                                       uint32_t constantBlockSize);

// The default shader plus the group rule: both word3 non-zero and word2
// different suppresses the pair. Used by a world without contact reports.
uint16_t halvFilterShader(uint32_t attributes0, FilterData filterData0, uint32_t attributes1, FilterData filterData1,
                          uint32_t& pairFlags, const void* constantBlock, uint32_t constantBlockSize);

// As halvFilterShader; pairs it does not suppress also get CONTACT_REPORT.
uint16_t contactReportFilterShader(uint32_t attributes0, FilterData filterData0, uint32_t attributes1,
                                   FilterData filterData1, uint32_t& pairFlags, const void* constantBlock,
                                   uint32_t constantBlockSize);

// The filter data of a shape in collision group `group` ({0,0,0,0} for 0).
constexpr FilterData collisionGroupFilterData(uint32_t group) {
  return group == 0 ? FilterData{} : FilterData{0, 0, group, 1};
}

}  // namespace HX
