/*
 * Builds a table from class name to chains of XML elements, nearest first, and looks attributes up
 * along such a chain. collectClassTable walks the top-level sections in document order; each
 * nested class starts from a copy of its enclosing class's chains and puts its own elements in
 * front. References from the rest of the document are checked only after the table is complete,
 * because an element may name a class defined further down. The chains hold pointers into the
 * parsed document, so the document must outlive the table.
 */
#include "asset/mjcf/mjcf_defaults.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/attribute_numbers.h"

namespace HX::Asset::Mjcf {
namespace {

// Indexed by Kind, so the order must match that enum: kKindTags[JOINT] has to be "joint".
constexpr std::array<const char*, kKindCount> kKindTags = {"geom", "site", "joint", "mesh", "material"};

// Puts the first element of each kind that `section` holds nearest in `c`.
void takeOwnElements(const XMLElement* section, DefaultClass& c) {
  for (int k = 0; k < kKindCount; ++k) {
    if (const XMLElement* e = section->FirstChildElement(kKindTags[k])) {
      std::vector<const XMLElement*>& chain = c.chains[k];
      // Inserting at the front keeps the chain nearest first: a copied chain {outer} becomes {own,
      // outer}.
      chain.insert(chain.begin(), e);
    }
  }
}

// Collects the classes nested in `section`, whose own elements `enclosing`
// already holds; `defined` holds the element that defines each name so far.
// The file reader bounds element nesting, which bounds the recursion.
void collectNested(const XMLElement* section, const DefaultClass& enclosing, ClassTable& table,
                   std::unordered_map<std::string, const XMLElement*>& defined) {
  for (const XMLElement* d = section->FirstChildElement("default"); d; d = d->NextSiblingElement("default")) {
    const char* name = d->Attribute("class");
    if (name == nullptr || *name == '\0') {
      throw FileRefusal(fmt::format("the <default> ({}) nested in a default class names no class; MuJoCo refuses an "
                                    "empty class name",
                                    lineOf(d)));
    }
    // try_emplace keeps the first definition, so the message can cite its line. A null element
    // marks "main", which has no single defining element.
    if (const auto [first, added] = defined.try_emplace(name, d); !added) {
      throw FileRefusal(fmt::format("the <default> ({}) repeats the class name '{}' of the one at {}; MuJoCo refuses a "
                                    "repeated class name",
                                    lineOf(d), name, first->second ? lineOf(first->second) : "the top level"));
    }
    // A copy, so that sibling classes do not see each other's elements.
    DefaultClass c = enclosing;
    takeOwnElements(d, c);
    // The table gets its own copy, since the recursion below still reads c as the enclosing class.
    table.insert_or_assign(name, c);
    collectNested(d, c, table, defined);
  }
}

// Refuses (FileRefusal) an element outside the <default> sections whose
// class or childclass names no class, as MuJoCo refuses it.
void refuseUnknownClasses(const XMLElement* root, const ClassTable& table) {
  std::vector<const XMLElement*> pending{root};
  while (!pending.empty()) {
    const XMLElement* e = pending.back();
    pending.pop_back();
    for (const char* attribute : {"class", "childclass"}) {
      const char* name = e->Attribute(attribute);
      // "main" is accepted even when the file has no <default> and the table is empty. An empty
      // class="" is refused here, although classChain takes an empty name as "main".
      if (name == nullptr || name == kMainClass || table.contains(name)) continue;
      throw FileRefusal(fmt::format("{} has {}=\"{}\", which names no default class of the file; MuJoCo refuses an "
                                    "unknown class",
                                    describeElement(e), attribute, name));
    }
    // Pushed last to first, so that elements are popped in document order and the first unknown
    // class in the file is the one reported.
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) {
      // Inside a <default>, class defines a name instead of referring to one, so the whole subtree
      // is left out.
      if (std::string_view(c->Name()) != "default") pending.push_back(c);
    }
  }
}

}  // namespace

ClassTable collectClassTable(const XMLElement* root) {
  ClassTable table;
  DefaultClass main;
  bool any = false;
  // Seeding "main" makes a nested class of that name count as a repeat.
  std::unordered_map<std::string, const XMLElement*> defined{{kMainClass, nullptr}};
  for (const XMLElement* section = root->FirstChildElement("default"); section;
       section = section->NextSiblingElement("default")) {
    if (const char* name = section->Attribute("class"); name && name != kMainClass) {
      throw FileRefusal(fmt::format("the top-level <default> ({}) names the class '{}'; it is MuJoCo's '{}' class, "
                                    "which cannot be renamed",
                                    lineOf(section), name, kMainClass));
    }
    any = true;
    // Own elements come first, because the nested classes copy main as it stands at this point.
    takeOwnElements(section, main);
    collectNested(section, main, table, defined);
  }
  // main is stored once every section has added to it; without any <default> the table stays
  // empty.
  if (any) table.insert_or_assign(kMainClass, std::move(main));
  refuseUnknownClasses(root, table);
  return table;
}

std::vector<const XMLElement*> classChain(const ClassTable& table, const std::string& className, Kind kind) {
  const auto it = table.find(className.empty() ? kMainClass : className);
  return it == table.end() ? std::vector<const XMLElement*>{} : it->second.chains[kind];
}

const char* Attributes::text(const char* name) const {
  // An own attribute that is present but empty ends the search: material="" hides the class's
  // material.
  if (const char* t = own_->Attribute(name)) return t;
  for (const XMLElement* c : chain_) {
    const char* t = c->Attribute(name);
    if (t && *t) return t;
  }
  return nullptr;
}

std::vector<float> Attributes::list(const char* name) const {
  std::vector<float> v = readList(own_, name);
  // Stops at the first source that gives numbers, so malformed text in a farther class goes
  // unnoticed here.
  for (size_t i = 0; v.empty() && i < chain_.size(); ++i) v = readList(chain_[i], name);
  return v;
}

std::vector<float> Attributes::layeredList(const char* name) const {
  std::vector<float> out;
  const auto layer = [&](const XMLElement* e) {
    const std::vector<float> v = readList(e, name);
    // Only ever grows: a class size of "0.1 0.4" under an own "0.05" gives 0.05 0.4.
    if (v.size() > out.size()) out.resize(v.size());
    std::copy(v.begin(), v.end(), out.begin());
  };
  for (auto c = chain_.rbegin(); c != chain_.rend(); ++c) layer(*c);
  layer(own_);
  return out;
}

const XMLElement* Attributes::giver(const char* name) const {
  // Unlike text(), a blank own value is passed over, matching how readList treats it.
  if (!Detail::isBlankText(own_->Attribute(name))) return own_;
  for (const XMLElement* c : chain_) {
    if (!Detail::isBlankText(c->Attribute(name))) return c;
  }
  return nullptr;
}

}  // namespace HX::Asset::Mjcf
