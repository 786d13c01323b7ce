#pragma once
// MJCF default classes: the table of a model's <default> classes, the chain
// of classes an element inherits from, and an element's attributes with its
// classes filling in what it leaves open. Internal to the MJCF importer.

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/mjcf/mjcf_elements.h"

namespace HX::Asset::Mjcf {

// MJCF names the top-level <default> "main"; it ends every class chain.
inline const std::string kMainClass = "main";

// The element kinds a class gives defaults for.
enum Kind { GEOM = 0, SITE, JOINT, MESH, MATERIAL, kKindCount };

// One default class: per element kind, the elements whose attributes it
// gives, nearest first. As MuJoCo builds a class, it starts as a copy of its
// enclosing class as that class stands where the nested <default> is read
// (so an enclosing class's later section does not reach it), then takes its
// own element of each kind over that copy. The top-level class, "main",
// gathers one element of each kind from every top-level <default> section,
// the later sections nearer.
struct DefaultClass {
  std::array<std::vector<const XMLElement*>, kKindCount> chains;
};
using ClassTable = std::unordered_map<std::string, DefaultClass>;

// The classes of the document. Every top-level <default> section is "main"
// (one that names another class is refused, FileRefusal, as MuJoCo refuses
// it), read in document order, each section's own elements before its
// nested classes. As MuJoCo does, refuses (FileRefusal) a nested <default>
// without a class name or repeating one (main included), and an element
// whose class or childclass names no class.
ClassTable collectClassTable(const XMLElement* root);

// The elements of one kind that a class gives, nearest first (an empty name
// means "main"); none for a name no class has.
std::vector<const XMLElement*> classChain(const ClassTable& table, const std::string& className, Kind kind);

// An element's attributes with its class filling in: the element's own value
// wins, then the nearest class that gives a usable one. A class number that
// is negative counts as not given, so an enclosing class shows through.
// Holds pointers into the document, which must outlive it.
class Attributes {
 public:
  Attributes(const XMLElement* own, std::vector<const XMLElement*> chain) : own_(own), chain_(std::move(chain)) {}

  const XMLElement* own() const { return own_; }

  // The own attribute when present (even empty), else the nearest non-empty
  // class value; null when neither.
  const char* text(const char* name) const;

  // The numbers of the first element that gives the attribute, own first;
  // refused when that element's text is not the numbers the attribute takes.
  std::vector<float> list(const char* name) const;

  // The numbers of a list attribute that MuJoCo reads over its class's
  // value: the farthest class first, each nearer source (the element last)
  // replacing the leading numbers it gives, so that size="0.05" keeps a
  // class's half-length.
  std::vector<float> layeredList(const char* name) const;

  std::optional<float> number(const char* name) const { return value(readScalar, name, false); }
  std::optional<int> integer(const char* name) const { return value(readInteger, name, false); }
  // A number that may be negative wherever it is given (a joint's ref and
  // springref): a class's value counts whatever its sign.
  std::optional<float> signedNumber(const char* name) const { return value(readScalar, name, true); }

  // The element whose value of the attribute is used (as list() picks it);
  // null when none gives one.
  const XMLElement* giver(const char* name) const;

  // Calls `f` on the own element, then the class elements, nearest first,
  // until it returns true.
  template <typename F>
  void forEachSource(F&& f) const {
    if (f(own_)) return;
    for (const XMLElement* c : chain_) {
      if (f(c)) return;
    }
  }

 private:
  // An own value wins; a class value must also not be negative, unless
  // the attribute is a signed one.
  template <typename T>
  std::optional<T> value(std::optional<T> (*read)(const XMLElement*, const char*), const char* name,
                         bool signedValue) const {
    if (const std::optional<T> v = read(own_, name)) return v;
    for (const XMLElement* c : chain_) {
      if (const std::optional<T> v = read(c, name); v && (signedValue || *v >= T{})) return v;
    }
    return std::nullopt;
  }

  const XMLElement* own_;
  std::vector<const XMLElement*> chain_;
};

}  // namespace HX::Asset::Mjcf
