// Materials, their presets and the named colours on the root module. Each
// Python material owns its engine material; a texture assigned to one of its
// slots is held by the material (python/lifetimes.h), so reading the slot
// back gives the same Python object.
#include <string>

#include <pybind11/stl.h>

#include "foundation/base_utils.h"
#include "python/bind_render_types.h"
#include "python/bind_units.h"
#include "render/material.h"

namespace HX::Python {

namespace {

// An enumeration object made from an integer outside the table is refused
// before any table is indexed.
template <class Enum>
void requireTableValue(Enum value, size_t count, const char* enumName) {
  // Widened to a signed 64-bit value first, so a negative number is caught as negative before the
  // cast to size_t would make it huge. With a count of 24, 23 passes, while 24 and -1 raise
  // ValueError naming the range [0, 23].
  const auto v = static_cast<int64_t>(value);
  if (v < 0 || static_cast<size_t>(v) >= count)
    throw py::value_error(std::string(enumName) + " value " + std::to_string(v) + " is outside [0, " +
                          std::to_string(count - 1) + "]");
}

// One texture slot of a material class: Python names, field and docstring.
template <class M>
struct TextureSlot {
  const char* property;
  const char* setter;
  // Pointer to the material's raw texture member. The member does not own the texture, so each
  // write to it has to be paired with a holdReference call, as bindTextureSlots does.
  Backend::Texture* M::*field;
  const char* doc;
};

// Runs over a slot table and registers either the chainable setter methods or the properties, as
// `setters` says. Each class calls it twice with the same table. The position in the table is also
// the key under which the Python texture is held, so both forms must use the same table for a
// property to find what a setter stored.
template <class M, size_t N>
void bindTextureSlots(py::class_<M, Material>& cls, const TextureSlot<M> (&slots)[N], bool setters) {
  for (size_t i = 0; i < N; ++i) {
    // Copied out of the table so the lambdas can capture it by value along with the index; they
    // outlive this loop by the life of the class.
    const TextureSlot<M> slot = slots[i];
    // Shared by both forms, so a setter and a property assignment have the same effect. pointer()
    // is called before the slot is written, so if it raises, the old texture stays in place.
    auto set = [slot, i](M& material, const PyTexture* texture) {
      material.*slot.field = texture ? texture->pointer() : nullptr;
      // Records the Python texture under the material's address and slot index, together with the
      // material's lifetime token. Passing None replaces the entry for that slot, matching the
      // null just stored. The cast gives the existing Python wrapper of the texture, not a new
      // one.
      holdReference(&material, i, material.lifetimeToken(), texture ? py::cast(texture) : py::none());
    };
    if (setters) {
      // Returns `self` so that calls can be chained, as in m.set_diffuse_map(a).set_normal_map(b).
      cls.def(
          slot.setter,
          [set](py::object self, const PyTexture* texture) {
            set(self.cast<M&>(), texture);
            return self;
          },
          py::arg("texture").none(true));
    } else {
      // The getter passes the same material address and index that the setter used, which is how
      // the held Python object is found again. An assignment returns nothing, so the result of
      // `set` is not needed.
      cls.def_property(
          slot.property,
          [slot, i](const M& material) { return deviceObjectToPy(material.*slot.field, &material, i); },
          [set](M& material, const PyTexture* texture) { set(material, texture); }, slot.doc);
    }
  }
}

// A setter that stores through the engine and returns the Python object.
template <class M, class T, class R>
auto chained(R* (M::*setter)(T)) {
  // The engine's returned pointer is dropped and the Python object passed in is returned, so the
  // result of a chained call is the very object it started from. The parameter type T comes from
  // the setter's own signature, so pybind11 converts the argument to what the engine expects.
  return [setter](py::object self, T value) {
    (self.cast<M&>().*setter)(value);
    return self;
  };
}

// The order gives the holding index, so diffuse_map is 0 and normal_map is 3. Each entry supplies
// both Python names for one field, and adding a line here creates the setter and the property
// together.
constexpr TextureSlot<PhongMaterial> kPhongTextures[] = {
    {"diffuse_map", "set_diffuse_map", &PhongMaterial::diffuseMap, "Optional diffuse texture."},
    {"specular_map", "set_specular_map", &PhongMaterial::specularMap, "Optional specular texture."},
    {"alpha_map", "set_alpha_map", &PhongMaterial::alphaMap, "Optional alpha mask texture, such as OBJ map_d."},
    {"normal_map", "set_normal_map", &PhongMaterial::normalMap, "Optional tangent-space normal map."},
};
// Indices run from 0 to 7. They may overlap with those of the Phong table because a hold is also
// keyed by the material's address.
constexpr TextureSlot<PBRMaterial> kPBRTextures[] = {
    {"base_color_texture", "set_base_color_texture", &PBRMaterial::baseColorTexture, "Optional base color texture."},
    {"normal_texture", "set_normal_texture", &PBRMaterial::normalTexture, "Optional tangent-space normal texture."},
    {"metallic_roughness_texture", "set_metallic_roughness_texture", &PBRMaterial::metallicRoughnessTexture,
     "Optional packed metallic-roughness texture."},
    {"metallic_texture", "set_metallic_texture", &PBRMaterial::metallicTexture,
     "Optional single-channel metallic texture."},
    {"roughness_texture", "set_roughness_texture", &PBRMaterial::roughnessTexture,
     "Optional single-channel roughness texture."},
    {"ao_texture", "set_ao_texture", &PBRMaterial::aoTexture, "Optional ambient occlusion texture."},
    {"orm_texture", "set_orm_texture", &PBRMaterial::ormTexture,
     "Optional packed occlusion-roughness-metallic texture."},
    {"emissive_texture", "set_emissive_texture", &PBRMaterial::emissiveTexture, "Optional emissive texture."},
};

// The position of a name is its enumeration value: EMERALD is 0, JADE is 1 and YELLOW_RUBBER is
// 23. The order must follow PhongMaterialType, since a name in the wrong place would select
// another preset.
constexpr const char* kPhongNames[] = {
    "EMERALD",      "JADE",           "OBSIDIAN",      "PEARL",        "RUBY",          "TURQUOISE",
    "BRASS",        "BRONZE",         "CHROME",        "COPPER",       "GOLD",          "SILVER",
    "BLACK_PLASTIC", "CYAN_PLASTIC",  "GREEN_PLASTIC", "RED_PLASTIC",  "WHITE_PLASTIC", "YELLOW_PLASTIC",
    "BLACK_RUBBER", "CYAN_RUBBER",    "GREEN_RUBBER",  "RED_RUBBER",   "WHITE_RUBBER",  "YELLOW_RUBBER"};
// Same rule for the PBR presets, from GRAY_CARD at 0 to EMISSIVE_BLUE at 12. Some names, such as
// CHROME and GOLD, also occur in the Phong table with other values, and the separate enumeration
// types keep them apart.
constexpr const char* kPBRNames[] = {"GRAY_CARD", "WHITE_PLASTIC", "BLACK_PLASTIC", "BLACK_RUBBER", "CHARCOAL",
                                     "CARROT",    "CONCRETE",      "RED_BRICK",     "ALUMINUM",     "CHROME",
                                     "COPPER",    "GOLD",          "EMISSIVE_BLUE"};
// Same rule for ColorType, from WHITE at 0 to DARK_GREEN at 55.
constexpr const char* kColorNames[] = {
    "WHITE",         "BLACK",          "RED",           "GREEN",         "BLUE",           "YELLOW",
    "CYAN",          "MAGENTA",        "ORANGE",        "PURPLE",        "PINK",           "BROWN",
    "GRAY",          "LIGHT_GRAY",     "DARK_GRAY",     "CORAL",         "SALMON",         "TOMATO",
    "CRIMSON",       "FOREST_GREEN",   "LIME_GREEN",    "SEA_GREEN",     "TEAL",           "NAVY",
    "SKY_BLUE",      "STEEL_BLUE",     "ROYAL_BLUE",    "INDIGO",        "VIOLET",         "ORCHID",
    "GOLD",          "KHAKI",          "OLIVE",         "MAROON",        "BEIGE",          "IVORY",
    "MINT",          "LAVENDER",       "SLATE_GRAY",    "PASTEL_RED",    "PASTEL_ORANGE",  "PASTEL_YELLOW",
    "PASTEL_GREEN",  "PASTEL_MINT",    "PASTEL_CYAN",   "PASTEL_BLUE",   "PASTEL_PURPLE",  "PASTEL_PINK",
    "PASTEL_ROSE",   "PASTEL_PEACH",   "PASTEL_LAVENDER", "PASTEL_LILAC", "PASTEL_CORAL",  "PASTEL_CREAM",
    "PASTEL_SKY",    "DARK_GREEN"};
// Stops the build when a preset is added to the library without a name here, or the reverse. These
// three checks compare counts only, so two swapped names still compile and the order has to be
// kept by hand.
static_assert(std::size(kPhongNames) == PhongMaterialLibrary::kCount);
static_assert(std::size(kPBRNames) == PBRMaterialLibrary::kCount);
static_assert(std::size(kColorNames) == ColorLibrary::kCount);

// Members valued 0 .. N-1 in table order.
template <class Enum, size_t N>
py::enum_<Enum> enumFromNames(py::module_& m, const char* name, const char* const (&names)[N], const char* doc) {
  // Builds the enumeration from a name table instead of listing each value. The names must outlive
  // the call's loop, which the constexpr tables of string literals satisfy. It returns the enum_
  // so that a caller could add to it; here the results are ignored.
  py::enum_<Enum> e(m, name, doc);
  for (size_t i = 0; i < N; ++i) e.value(names[i], static_cast<Enum>(i));
  return e;
}

}  // namespace

// Registration order matters: the preset enumerations come before the methods that take them, and
// Material before its subclasses, because pybind11 raises at import when a base class is not yet
// registered.
void bind_material(py::module_& m) {
  enumFromNames<PhongMaterialType>(m, "PhongMaterialType", kPhongNames, "Built-in blin-phong based material presets.");
  enumFromNames<PBRMaterialType>(m, "PBRMaterialType", kPBRNames, "Built-in physically based material presets.");

  // A new Color starts with all four components at zero, alpha included, so setting only r, g and
  // b leaves alpha at 0.
  py::class_<Color>(m, "Color")
      .def(py::init([] { return Color{0.0f, 0.0f, 0.0f, 0.0f}; }))
      .def_readwrite("r", &Color::r)
      .def_readwrite("g", &Color::g)
      .def_readwrite("b", &Color::b)
      .def_readwrite("a", &Color::a);
  enumFromNames<ColorType>(m, "ColorType", kColorNames, nullptr);
  py::class_<ColorLibrary>(m, "ColorLibrary").def_static("get", [](ColorType type) {
    // Python can build an enumeration object from any integer, so the value is checked before it
    // reaches the library's table.
    requireTableValue(type, ColorLibrary::kCount, "ColorType");
    // The lambda returns by value, so Python gets its own Color. Changing its fields does not
    // alter the library entry or later results.
    return ColorLibrary::get(type);
  }, py::arg("type"));

  // Has no constructor in Python, so it serves only as the common base that lets a function accept
  // any of the material classes below.
  py::class_<Material>(m, "Material", "Base class for renderer materials.");
  py::enum_<VertexColorStyle>(m, "VertexColorStyle")
      .value("UNTEXTURED", VertexColorStyle::UNTEXTURED)
      .value("TEXTURED", VertexColorStyle::TEXTURED)
      .value("CHECKERBOARD", VertexColorStyle::CHECKERBOARD)
      .value("DEBUG_CHECKER", VertexColorStyle::DEBUG_CHECKER);

  // VertexColorStyle has to be registered by now, since the default argument is converted to a
  // Python object while the constructor is being defined. The last argument of arg_v is the text
  // shown for that default in the signature.
  py::class_<VertexColorMaterial, Material>(m, "VertexColorMaterial",
                                            "Vertex/display-color material with a built-in rendering style.")
      .def(py::init<VertexColorStyle>(), py::arg_v("style", VertexColorStyle::UNTEXTURED, "VertexColorStyle.UNTEXTURED"))
      .def("set_style", &VertexColorMaterial::setStyle, py::arg("style"))
      .def_property_readonly("style", &VertexColorMaterial::vertexColorStyle);

  py::class_<PhongMaterial, Material> phong(m, "PhongMaterial",
                                            "Classic Blinn-Phong material with diffuse/specular factors and optional "
                                            "textures.");
  phong.def(py::init<>(), "Create a Phong material with default factors.")
      .def(
          "load_from_preset",
          [](py::object self, PhongMaterialType type) {
            // Checked before the material is touched, so a refused preset leaves its factors as
            // they were.
            requireTableValue(type, PhongMaterialLibrary::kCount, "PhongMaterialType");
            self.cast<PhongMaterial&>().loadFromPreset(type);
            return self;
          },
          py::arg("type"), "Load material factors from a built-in Phong preset and return this material.")
      .def("set_ambient", chained(&PhongMaterial::setAmbient), py::arg("ambient"))
      .def("set_diffuse", chained(&PhongMaterial::setDiffuse), py::arg("diffuse"))
      .def("set_specular", chained(&PhongMaterial::setSpecular), py::arg("specular"))
      .def("set_shininess", chained(&PhongMaterial::setShininess), py::arg("shininess"));
  // First pass over the table, for the chainable setters. The second pass below adds the
  // properties of the same slots after the plain factors.
  bindTextureSlots(phong, kPhongTextures, true);
  // Assigning these attributes writes the field directly, while the set_ methods go through the
  // engine's setters. A side effect added to an engine setter would therefore be missed by plain
  // assignment.
  phong.def_readwrite("ambient", &PhongMaterial::ambient, "Ambient RGB factor.")
      .def_readwrite("diffuse", &PhongMaterial::diffuse, "Diffuse RGB factor.")
      .def_readwrite("specular", &PhongMaterial::specular, "Specular RGB factor.")
      .def_readwrite("shininess", &PhongMaterial::shininess, "Specular highlight exponent.");
  bindTextureSlots(phong, kPhongTextures, false);

  // Follows the same scheme as the Phong class: preset loading, chained setters, texture setters,
  // plain factors, then texture properties.
  py::class_<PBRMaterial, Material> pbr(m, "PBRMaterial", "Physically based material using metallic-roughness parameters.");
  pbr.def(py::init<>(), "Create a PBR material with default factors.")
      .def(
          "load_from_preset",
          [](py::object self, PBRMaterialType type) {
            requireTableValue(type, PBRMaterialLibrary::kCount, "PBRMaterialType");
            self.cast<PBRMaterial&>().loadFromPreset(type);
            return self;
          },
          py::arg("type"), "Load material factors from a built-in PBR preset and return this material.")
      .def("set_base_color", chained(&PBRMaterial::setBaseColor), py::arg("base_color"))
      .def("set_metallic", chained(&PBRMaterial::setMetallic), py::arg("metallic"))
      .def("set_roughness", chained(&PBRMaterial::setRoughness), py::arg("roughness"))
      .def("set_emissive_color", chained(&PBRMaterial::setEmissiveColor), py::arg("emissive_color"))
      .def("set_emissive_strength", chained(&PBRMaterial::setEmissiveStrength), py::arg("emissive_strength"));
  bindTextureSlots(pbr, kPBRTextures, true);
  // The ranges in the docstrings are not enforced by these properties: the assigned number is
  // stored as given.
  pbr.def_readwrite("base_color", &PBRMaterial::baseColor, "Base color factor as RGBA.")
      .def_readwrite("metallic", &PBRMaterial::metallic, "Metallic factor in the range 0..1.")
      .def_readwrite("roughness", &PBRMaterial::roughness, "Roughness factor in the range 0..1.")
      .def_readwrite("emissive_color", &PBRMaterial::emissiveColor, "Emissive RGB color factor.")
      .def_readwrite("emissive_strength", &PBRMaterial::emissiveStrength, "Multiplier for emissive_color.");
  bindTextureSlots(pbr, kPBRTextures, false);
}

}  // namespace HX::Python
