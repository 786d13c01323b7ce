#include "physics/collision_filter.h"

namespace HX {

namespace {

bool isTrigger(uint32_t attributes) { return (attributes & FilterObjectAttribute::TRIGGER) != 0; }

// Both shapes carry an engine group and the groups differ.
bool groupsSeparate(const FilterData& a, const FilterData& b) {
  return a.word3 != 0 && b.word3 != 0 && a.word2 != b.word2;
}

}  // namespace

uint16_t defaultSimulationFilterShader(uint32_t attributes0, FilterData, uint32_t attributes1, FilterData,
                                       uint32_t& pairFlags, const void*, uint32_t) {
  pairFlags = isTrigger(attributes0) || isTrigger(attributes1) ? PairFlag::TRIGGER_DEFAULT : PairFlag::CONTACT_DEFAULT;
  return FilterFlag::DEFAULT;
}

uint16_t halvFilterShader(uint32_t attributes0, FilterData filterData0, uint32_t attributes1, FilterData filterData1,
                          uint32_t& pairFlags, const void* constantBlock, uint32_t constantBlockSize) {
  const uint16_t result = defaultSimulationFilterShader(attributes0, filterData0, attributes1, filterData1, pairFlags,
                                                        constantBlock, constantBlockSize);
  if (groupsSeparate(filterData0, filterData1)) return FilterFlag::SUPPRESS;
  return result;
}

uint16_t contactReportFilterShader(uint32_t attributes0, FilterData filterData0, uint32_t attributes1,
                                   FilterData filterData1, uint32_t& pairFlags, const void* constantBlock,
                                   uint32_t constantBlockSize) {
  const uint16_t result = defaultSimulationFilterShader(attributes0, filterData0, attributes1, filterData1, pairFlags,
                                                        constantBlock, constantBlockSize);
  if (groupsSeparate(filterData0, filterData1)) return FilterFlag::SUPPRESS;
  if ((result & FilterFlag::SUPPRESS) == 0) pairFlags |= PairFlag::CONTACT_REPORT;
  return result;
}

}  // namespace HX
