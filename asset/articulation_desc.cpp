/*
 * Reports the warnings an importer collected as one block.
 */
#include "asset/articulation_desc.h"

#include <iostream>

namespace HX::Asset {

void printImportDiagnostics(const std::string& loaderName, const std::string& path,
                            const ImportDiagnostics& diagnostics) {
  // Without this return, an import with no warnings would still print a header counting 0.
  if (diagnostics.warnings.empty()) return;
  std::cerr << loaderName << ' ' << path << " warnings (" << diagnostics.warnings.size() << "):\n";
  for (const std::string& w : diagnostics.warnings) std::cerr << "  warning: " << w << '\n';
}

}  // namespace HX::Asset
