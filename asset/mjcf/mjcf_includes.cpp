/*
 * Parses model files with tinyxml2 and turns a document with <include> elements into a single
 * tree. expand walks a document and hands each include it meets to splice, which loads the named
 * file, calls expand on that file's own root, and only then copies the children into the including
 * document. Two records steer this: chain_ holds the files open at the moment, from the model
 * down, and included_ holds those met so far. mergeWorldbodies has to run after the expansion,
 * because includes can bring in further worldbodies.
 */
#include "asset/mjcf/mjcf_includes.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/ranges.h>

#include "asset/file_contents.h"
#include "asset/xml_attribute_count.h"
#include "asset/xml_nesting.h"

namespace HX::Asset::Mjcf {

namespace fs = std::filesystem;

std::string loadXmlFile(const std::string& path, tinyxml2::XMLDocument& doc, SourceLines& lines,
                        const std::string& name) {
  const FileContents file = readFileContents(path);
  if (file.status == FileContents::Status::OpenFailed || file.status == FileContents::Status::ReadFailed) {
    return file.problem;
  }
  if (const std::optional<Detail::CrowdedElement> crowded =
          Detail::elementWithMoreAttributesThan(file.bytes, kMaxAttributesPerElement)) {
    return fmt::format("<{}> (line {}) has more than {} attributes, which no MJCF element takes", crowded->name,
                       crowded->line, kMaxAttributesPerElement);
  }
  // The element keeps the address of its entry, so `lines` must not move its entries as it grows
  // and must outlive `doc`.
  const std::string reason = Detail::parseNestedXml(file.bytes, doc, kMaxElementLevels, [&](XMLElement* e, int line) {
    e->SetUserData(&lines.emplace_back(SourceLine{name, line}));
  });
  if (!reason.empty()) return reason;
  // A document can parse and still hold no element, for example only a comment. splice relies on
  // this check when it uses the root without testing for null.
  if (doc.FirstChildElement() == nullptr) return "no root element";
  return "";
}

IncludeExpander::IncludeExpander(const std::string& modelPath, SourceLines& lines)
    : modelDir_(fs::path(modelPath).parent_path()), sources_(lines) {
  // The model file is the first link, so chain_ is not empty when an include is resolved, and an
  // include that leads back to the model counts as a cycle.
  chain_.push_back({identity(modelPath), modelPath});
  included_.insert(chain_.back().identity);
}

void IncludeExpander::expand(XMLElement* root) {
  std::vector<XMLElement*> pending{root};
  while (!pending.empty()) {
    XMLElement* e = pending.back();
    pending.pop_back();
    for (XMLElement* c = e->FirstChildElement(); c;) {
      // Taken before splice, which deletes c. What splice inserts lands between c and next, so
      // those children, already expanded, are not walked again.
      XMLElement* next = c->NextSiblingElement();
      if (std::string_view(c->Name()) == "include") {
        splice(c);
      } else {
        pending.push_back(c);
      }
      c = next;
    }
  }
}

std::string IncludeExpander::identity(const fs::path& p) {
  // Resolves links and ".." so that two spellings of one file compare equal; if that fails, the
  // absolute path is tidied by its text alone.
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? fs::absolute(p, ec).lexically_normal().string() : canonical.string();
}

std::string IncludeExpander::chainText() const {
  std::vector<std::string> shown;
  for (const Link& l : chain_) shown.push_back(l.shown);
  return fmt::format("{}", fmt::join(shown, " > "));
}

void IncludeExpander::refuse(const XMLElement* include, const std::string& reason) const {
  const char* file = include->Attribute("file");
  // An include that was cloned into place has line number 0, and the message then leaves the line
  // out.
  const std::string line = include->GetLineNum() > 0 ? fmt::format(" (line {})", include->GetLineNum()) : "";
  throw FileRefusal(fmt::format("<include file=\"{}\">{} in {}: {}", file ? file : "", line, chainText(), reason));
}

fs::path IncludeExpander::includedPath(const XMLElement* include, const char* file) const {
  const fs::path besideModel = (modelDir_ / file).lexically_normal();
  if (chain_.size() < 2) return besideModel;
  const fs::path besideIncluder = (fs::path(chain_.back().shown).parent_path() / file).lexically_normal();
  std::error_code ec;
  // With the model /m/a.xml and the includer /m/parts/b.xml, "c.xml" means /m/c.xml if that
  // exists, else /m/parts/c.xml. An absolute path makes both candidates equal and is returned
  // unchecked; a missing file is then reported by loadXmlFile.
  if (besideIncluder == besideModel || fs::exists(besideModel, ec)) return besideModel;
  if (fs::exists(besideIncluder, ec)) return besideIncluder;
  refuse(include, fmt::format("neither '{}' (beside the model file) nor '{}' (beside the file that includes it) "
                              "exists",
                              besideModel.string(), besideIncluder.string()));
}

namespace {

// Whether a node is only white space between tags, which MuJoCo's reader
// does not keep.
bool isBlankNode(const tinyxml2::XMLNode* n) {
  const tinyxml2::XMLText* text = n->ToText();
  if (text == nullptr) return false;
  // The cast matters: isspace is undefined for negative char values, which bytes outside ASCII can
  // be.
  for (const char* c = text->Value(); *c; ++c)
    if (!std::isspace(static_cast<unsigned char>(*c))) return false;
  return true;
}

}  // namespace

void IncludeExpander::splice(XMLElement* include) {
  const char* written = include->Attribute("file");
  if (written == nullptr || *written == '\0') refuse(include, "it names no file");
  for (const tinyxml2::XMLNode* n = include->FirstChild(); n; n = n->NextSibling()) {
    if (isBlankNode(n)) continue;
    const XMLElement* child = n->ToElement();
    refuse(include, fmt::format("it holds {}, which MuJoCo refuses (\"Include element cannot have children\"); the "
                                "file's elements take its place",
                                child ? fmt::format("<{}> ({})", child->Name(), lineOf(child))
                                      : n->ToComment() ? std::string("a comment") : std::string("text")));
  }
  // MuJoCo reads a backslash as a path separator, as Windows writes them.
  std::string file = written;
  std::replace(file.begin(), file.end(), '\\', '/');
  const fs::path path = includedPath(include, file.c_str());
  const Link link{identity(path), path.string()};
  // Must come before the included_ test: files on the chain are in that set too, and would
  // otherwise be reported as repeats instead of cycles.
  for (const Link& l : chain_) {
    if (l.identity == link.identity) {
      refuse(include, fmt::format("'{}' includes itself (an include cycle)", link.shown));
    }
  }
  if (!included_.insert(link.identity).second) {
    refuse(include, fmt::format("'{}' is already included (a file is included once)", link.shown));
  }
  // The model file counts as a link, so with a limit of 16 the chain holds at most the model and
  // 15 included files.
  if (chain_.size() >= kMaxIncludeDepth) {
    refuse(include, fmt::format("includes nest deeper than {} files", kMaxIncludeDepth));
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (const std::string reason = loadXmlFile(link.shown, doc, sources_, link.shown); !reason.empty()) {
    refuse(include, fmt::format("'{}': {}", link.shown, reason));
  }
  // Tested before expansion, so a file whose only child is another <include> passes.
  if (doc.FirstChildElement()->FirstChildElement() == nullptr) {
    refuse(include, fmt::format("'{}' holds no element inside its <{}>, which MuJoCo refuses (\"Empty include file\")",
                                link.shown, doc.FirstChildElement()->Name()));
  }
  // While the file is on the chain, its own includes are looked up beside it as the second choice
  // and its name appears in their messages.
  chain_.push_back(link);
  expand(doc.FirstChildElement());
  chain_.pop_back();
  tinyxml2::XMLNode* parent = include->Parent();
  // The include marks the insertion point and each clone becomes the next one, which keeps the
  // file's order: A, include, B with a file holding C and D becomes A, C, D, B. The include can be
  // deleted only after the loop. Comments and text directly under the file's root are not copied.
  tinyxml2::XMLNode* after = include;
  for (XMLElement* c = doc.FirstChildElement()->FirstChildElement(); c; c = c->NextSiblingElement()) {
    // Cloned into the document of the file being expanded, which owns its nodes.
    tinyxml2::XMLNode* clone = c->DeepClone(include->GetDocument());
    keepSources(c, clone->ToElement(), link.shown);
    after = parent->InsertAfterChild(after, clone);
  }
  parent->DeleteChild(include);
}

// Gives every element of the clone `to` of `from` the source of its
// original: `file` and its line there, or the source it already had when a
// deeper include brought it in. Clones keep neither user data nor lines.
void IncludeExpander::keepSources(const XMLElement* from, XMLElement* to, const std::string& file) {
  std::vector<std::pair<const XMLElement*, XMLElement*>> pending{{from, to}};
  while (!pending.empty()) {
    // A deep clone has the same shape as its original, so walking both child lists in step pairs
    // each element with its own copy.
    const auto [a, b] = pending.back();
    pending.pop_back();
    void* source = a->GetUserData();
    if (source == nullptr) source = &sources_.emplace_back(SourceLine{file, a->GetLineNum()});
    b->SetUserData(source);
    const XMLElement* ca = a->FirstChildElement();
    XMLElement* cb = b->FirstChildElement();
    for (; ca && cb; ca = ca->NextSiblingElement(), cb = cb->NextSiblingElement()) pending.emplace_back(ca, cb);
  }
}

void mergeWorldbodies(XMLElement* root) {
  XMLElement* first = root->FirstChildElement("worldbody");
  if (first == nullptr) return;
  for (XMLElement* later = first->NextSiblingElement("worldbody"); later;) {
    // Read before `later` is deleted. InsertEndChild unlinks a node from its old parent, so the
    // inner loop ends once `later` is empty: worldbodies holding a b, c and d end as one holding a
    // b c d.
    XMLElement* next = later->NextSiblingElement("worldbody");
    while (tinyxml2::XMLNode* c = later->FirstChild()) first->InsertEndChild(c);
    root->DeleteChild(later);
    later = next;
  }
}

}  // namespace HX::Asset::Mjcf
