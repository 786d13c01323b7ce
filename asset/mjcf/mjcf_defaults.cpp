#include "asset/mjcf/mjcf_defaults.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "asset/attribute_numbers.h"

namespace HX::Asset::Mjcf {
namespace {

constexpr std::array<const char*, kKindCount> kKindTags = {"geom", "site", "joint", "mesh", "material"};

// Puts the first element of each kind that `section` holds nearest in `c`.
void takeOwnElements(const XMLElement* section, DefaultClass& c) {
  for (int k = 0; k < kKindCount; ++k) {
    if (const XMLElement* e = section->FirstChildElement(kKindTags[k])) {
      std::vector<const XMLElement*>& chain = c.chains[k];
      chain.insert(chain.begin(), e);
    }
  }
}

// Collects the classes nested in `section`, whose own elements `enclosing`
// already holds. tinyxml2 limits element nesting, which bounds the
// recursion.
void collectNested(const XMLElement* section, const DefaultClass& enclosing, ClassTable& table) {
  for (const XMLElement* d = section->FirstChildElement("default"); d; d = d->NextSiblingElement("default")) {
    const char* name = d->Attribute("class");
    if (name == nullptr) continue;
    DefaultClass c = enclosing;
    takeOwnElements(d, c);
    // Before its nested classes, so that one of them reusing the name, later
    // in the document, replaces it.
    table.insert_or_assign(name, c);
    collectNested(d, c, table);
  }
}

}  // namespace

ClassTable collectClassTable(const XMLElement* root) {
  ClassTable table;
  DefaultClass main;
  bool any = false;
  for (const XMLElement* section = root->FirstChildElement("default"); section;
       section = section->NextSiblingElement("default")) {
    if (const char* name = section->Attribute("class"); name && name != kMainClass) {
      throw FileRefusal(fmt::format("the top-level <default> ({}) names the class '{}'; it is MuJoCo's '{}' class, "
                                    "which cannot be renamed",
                                    lineOf(section), name, kMainClass));
    }
    any = true;
    takeOwnElements(section, main);
    collectNested(section, main, table);
  }
  if (any) table.insert_or_assign(kMainClass, std::move(main));
  return table;
}

std::vector<const XMLElement*> classChain(const ClassTable& table, const std::string& className, Kind kind) {
  const auto it = table.find(className.empty() ? kMainClass : className);
  return it == table.end() ? std::vector<const XMLElement*>{} : it->second.chains[kind];
}

const char* Attributes::text(const char* name) const {
  if (const char* t = own_->Attribute(name)) return t;
  for (const XMLElement* c : chain_) {
    const char* t = c->Attribute(name);
    if (t && *t) return t;
  }
  return nullptr;
}

std::vector<float> Attributes::list(const char* name) const {
  std::vector<float> v = readList(own_, name);
  for (size_t i = 0; v.empty() && i < chain_.size(); ++i) v = readList(chain_[i], name);
  return v;
}

std::vector<float> Attributes::layeredList(const char* name) const {
  std::vector<float> out;
  const auto layer = [&](const XMLElement* e) {
    const std::vector<float> v = readList(e, name);
    if (v.size() > out.size()) out.resize(v.size());
    std::copy(v.begin(), v.end(), out.begin());
  };
  for (auto c = chain_.rbegin(); c != chain_.rend(); ++c) layer(*c);
  layer(own_);
  return out;
}

const XMLElement* Attributes::giver(const char* name) const {
  if (!Detail::isBlankText(own_->Attribute(name))) return own_;
  for (const XMLElement* c : chain_) {
    if (!Detail::isBlankText(c->Attribute(name))) return c;
  }
  return nullptr;
}

}  // namespace HX::Asset::Mjcf
