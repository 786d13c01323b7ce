#pragma once
// MJCF's vocabulary: the keywords MuJoCo takes, and what an MJCF model holds
// that the importer does not read, said once per document: names that
// MuJoCo does not know (typos), composition elements that MuJoCo expands and
// the importer does not, and sections the description cannot hold. Internal to the MJCF importer.

#include "asset/articulation_desc.h"
#include <string>
#include <vector>

#include "asset/mjcf/mjcf_defaults.h"
#include "asset/mjcf/mjcf_elements.h"

namespace HX::Asset::Mjcf {

// Refuses (FileRefusal) a keyword attribute the importer reads (the
// compiler's angle, inertiafromgeom, autolimits, fitaabb, discardvisual,
// balanceinertia and exactmeshinertia; a joint's type and limited; a geom's and a site's type)
// whose text is not one of the words MuJoCo takes, exactly (case and blanks
// count; an empty text is no word), naming the element, the attribute, the
// text and the words. Every such element of the document is checked, those
// of default classes that nothing uses too, as MuJoCo checks them while it
// reads; the readers then compare against the words alone.
void refuseUnknownKeywords(const XMLElement* root);

// Refuses (FileRefusal), as MuJoCo 4.0.1 refuses them, naming both
// elements: a name given twice among the model's joints (free joints among
// them) or geoms (anywhere in the worldbody, the bodies the description
// drops included) or its contact pairs; and a <default> class that
// holds two elements of a kind it takes one of (two <joint>s, two <geom>s),
// or a body two <inertial>s.
void refuseRepeatedNamesAndElements(const XMLElement* root);

// One warning per unknown element name and per unknown attribute of an
// element name, at its first appearance, in document order. Only MJCF's
// vocabulary where the importer reads the model is checked.
void warnUnknownNames(const XMLElement* root, ImportDiagnostics& diagnostics);

// One warning per <attach>, <frame>, <replicate>, <composite> and <flexcomp>,
// in document order: what they hold or bring in is not imported.
void warnUnexpandedElements(const XMLElement* root, ImportDiagnostics& diagnostics);

// One warning each for what moves a MuJoCo model and the description does
// not carry: the <option> (and <flag>) values other than MuJoCo's defaults,
// the imported joints' frictionloss (their own or their class's), the rest
// of a hinge's or slide's spring where it is not the file's pose (stiffness
// with a springref other than its ref) and the imported bodies' gravcomp,
// naming each value. `bodies` are the imported
// body elements, `bodyClasses` the class in force inside each.
void warnUncarriedDynamics(const XMLElement* root, const std::vector<const XMLElement*>& bodies,
                           const std::vector<std::string>& bodyClasses, const ClassTable& classes,
                           ImportDiagnostics& diagnostics);

// One warning per kind of entry the description cannot hold (equality
// constraints, tendons, actuators), with their count.
void warnDroppedSections(const XMLElement* root, ImportDiagnostics& diagnostics);

}  // namespace HX::Asset::Mjcf
