#pragma once
// Reading one MJCF element: naming it in messages, refusing what its
// attributes hold, and its numbers. Every number the MJCF importer takes from
// an attribute goes through readList, which holds it to the count and
// finiteness the attribute takes. Internal to the MJCF importer.

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <tinyxml2.h>

namespace HX::Asset::Mjcf {

using tinyxml2::XMLElement;

// A fault of the file's content. MJCFLoader::parseIntoData reports it as
// "Failed to load MJCF file: <path>: <reason>"; the body traversal passes it
// on rather than turning it into a warning, since a silently replaced number
// would make a different robot.
class FileRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an element was written, for one whose own line tinyxml2 does not
// hold: brought in by <include>, or cloned into place from a document nested
// deeper than tinyxml2 parses at once. The element's user data points at it
// (the other elements have none).
struct SourceLine {
  std::string file;  // the included file; "" for the model file itself
  int line = 0;
};
// Stable addresses: elements point into it, so it must outlive them and
// every message about them.
using SourceLines = std::deque<SourceLine>;

// An element for messages: its tag and name, where it sits (the default class
// it belongs to, or the nearest named body that holds it) and its line, in
// the included file it comes from when it is not the model file's own.
std::string describeElement(const XMLElement* e);

// Where an element was written: "line <n>", or "<file> line <n>" for one an
// include brought in; "" when the parser gave no line.
std::string lineOf(const XMLElement* e);

// Throws FileRefusal naming the element, the attribute, its text and what
// was expected instead.
[[noreturn]] void refuseAttribute(const XMLElement* e, const char* attribute, std::string_view expected);

// The numbers of one element's attribute: empty when it is absent or blank;
// refused unless it holds as many finite numbers as the attribute takes.
std::vector<float> readList(const XMLElement* e, const char* attribute);

// One number of an element's attribute; nullopt when absent or blank.
std::optional<float> readScalar(const XMLElement* e, const char* attribute);
std::optional<int> readInteger(const XMLElement* e, const char* attribute);

// A mass, density or moment given as a negative number is refused, as MuJoCo
// refuses it.
void refuseNegative(const XMLElement* e, const char* attribute, const std::vector<float>& values);

// `q` normalised, or `q` itself when it is zero.
Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q);

// A unit vector along `v`, or nullopt for a zero or non-finite one.
std::optional<Eigen::Vector3f> unitVector(const Eigen::Vector3f& v);

}  // namespace HX::Asset::Mjcf
