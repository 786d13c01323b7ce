#include "asset/mjcf/mjcf_defaults.h"

#include <algorithm>
#include <unordered_set>

#include "asset/attribute_numbers.h"

namespace HX::Asset::Mjcf {
namespace {

constexpr std::array<const char*, kKindCount> kKindTags = {"geom", "site", "joint", "mesh", "material"};

DefaultClass readClass(const XMLElement* element, const std::string& parent) {
  DefaultClass c;
  c.parent = parent;
  for (int k = 0; k < kKindCount; ++k) c.children[k] = element->FirstChildElement(kKindTags[k]);
  return c;
}

// Collects the classes nested in `parent`. tinyxml2 limits element nesting,
// which bounds the recursion.
void collectDefaults(const XMLElement* parent, const std::string& parentClass, ClassTable& table) {
  for (const XMLElement* d = parent->FirstChildElement("default"); d; d = d->NextSiblingElement("default")) {
    const char* name = d->Attribute("class");
    if (name == nullptr) continue;
    table[name] = readClass(d, parentClass);
    collectDefaults(d, name, table);
  }
}

}  // namespace

ClassTable collectClassTable(const XMLElement* root) {
  ClassTable table;
  const XMLElement* top = root->FirstChildElement("default");
  if (top == nullptr) return table;
  const char* name = top->Attribute("class");
  const std::string topName = name && *name ? name : kMainClass;
  table[topName] = readClass(top, "");
  collectDefaults(top, topName, table);
  return table;
}

std::vector<const XMLElement*> classChain(const ClassTable& table, const std::string& className, Kind kind) {
  std::vector<const XMLElement*> chain;
  std::unordered_set<const DefaultClass*> seen;
  const std::string* name = className.empty() ? &kMainClass : &className;
  while (!name->empty()) {
    const auto it = table.find(*name);
    if (it == table.end() || !seen.insert(&it->second).second) break;
    if (const XMLElement* e = it->second.children[kind]) chain.push_back(e);
    name = &it->second.parent;
  }
  return chain;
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
