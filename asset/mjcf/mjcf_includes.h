#pragma once
// Reading an MJCF model file: the XML document, every <include> replaced by
// what the file it names holds, and its top-level worldbodies merged, as
// MuJoCo reads them as one. Internal to the MJCF importer.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <tinyxml2.h>

#include "asset/mjcf/mjcf_elements.h"
#include "asset/mjcf/mjcf_schema.h"

namespace HX::Asset::Mjcf {

// MJCF elements take a few dozen attributes; past this bound a file is
// refused unparsed, as the XML parser's time grows with the square of an
// element's attribute count.
constexpr size_t kMaxAttributesPerElement = 1000;

// The deepest nesting of elements a file may have, the root element being
// level 1: MuJoCo 4.0.1's XML reader takes 499 levels, counting the levels
// that open tags hold open: a self-closing element may sit at level 499, one
// written with an end tag (which opens a level for its content) at 498 (a
// worldbody holding a chain of 496 bodies with <geom/>s, of 495 with
// <geom></geom>s), and refuses more.
constexpr int kMaxElementLevels = 499;

// Parses `path` into `doc`; the reason it cannot, or "" when it can. Only
// regular files go to the XML parser: a directory or a FIFO would make it
// fail obscurely or block. Elements nested deeper than tinyxml2 parses at
// once are cloned into place and point at their line in `lines`, as the
// elements of the file `name` ("" for the model file itself).
std::string loadXmlFile(const std::string& path, tinyxml2::XMLDocument& doc, SourceLines& lines,
                        const std::string& name);

// Replaces every <include file="..."> of a document, at any depth, by the
// top-level children of the file it names, themselves expanded first. As
// MuJoCo 4.0.1 has it, an include path is relative to the model file's
// directory; one written in an included file that names no file there is
// looked up beside that included file. A file is included at most once: a cycle, a
// second inclusion, a missing or malformed file and a chain deeper than
// kMaxIncludeDepth are refused (FileRefusal), naming the chain of including
// files. The elements brought in point at their SourceLine in `lines`.
class IncludeExpander {
 public:
  // Include chains nesting deeper than this are refused; model collections
  // nest two or three files.
  static constexpr size_t kMaxIncludeDepth = 16;

  IncludeExpander(const std::string& modelPath, SourceLines& lines);

  void expand(XMLElement* root);

 private:
  struct Link {
    std::string identity;  // the canonical path, to tell files apart
    std::string shown;     // the path for messages
  };

  static std::string identity(const std::filesystem::path& p);
  std::string chainText() const;
  // Where the file an <include> names is read from (see the class comment);
  // refuses one found in neither place.
  std::filesystem::path includedPath(const XMLElement* include, const char* file) const;
  [[noreturn]] void refuse(const XMLElement* include, const std::string& reason) const;
  void splice(XMLElement* include);
  void keepSources(const XMLElement* from, XMLElement* to, const std::string& file);

  std::filesystem::path modelDir_;
  std::vector<Link> chain_;
  std::unordered_set<std::string> included_;
  SourceLines& sources_;
};

// MuJoCo reads every top-level <worldbody> of a model as one: the children of
// later ones are moved, in order, to the end of the first. (Several <default>
// sections are not one: collectClassTable reads them in turn.)
void mergeWorldbodies(XMLElement* root);

// Reads the model at `path`, its includes expanded, its worldbodies merged
// and its keywords checked (refuseUnknownKeywords), and returns what `read`
// makes of its root element. A fault of the file's content (a FileRefusal,
// from the reading or from `read`) is thrown as std::runtime_error "Failed to
// load MJCF file: <path>: <reason>".
template <typename Read>
auto readModel(const std::string& path, Read&& read) {
  SourceLines lines;  // outlives the document and `read`: elements and messages point here
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  const auto refused = [&](const std::string& reason) {
    return std::runtime_error(fmt::format("Failed to load MJCF file: {}: {}", path, reason));
  };
  if (const std::string reason = loadXmlFile(path, doc, lines, ""); !reason.empty()) throw refused(reason);
  XMLElement* root = doc.FirstChildElement();
  try {
    IncludeExpander includes(path, lines);
    includes.expand(root);
    mergeWorldbodies(root);
    refuseUnknownKeywords(root);
    refuseRepeatedNamesAndElements(root);
    return read(static_cast<const XMLElement*>(root));
  } catch (const FileRefusal& e) {
    throw refused(e.what());
  }
}

}  // namespace HX::Asset::Mjcf
