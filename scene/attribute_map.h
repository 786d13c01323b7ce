#pragma once
// The typed attributes of one prim: a map from Token to AttributeValue that
// keeps its entries in insertion order in two contiguous arrays (keys and
// values), so that a lookup compares a few 64-bit ids in one cache line
// instead of chasing hash-table nodes. Prims carry a handful of attributes;
// once a map holds more than kIndexedSize entries it also keeps a hash index
// from token id to position, so that lookups stay constant-time.
//
// Iterators yield {key, value} pairs of references (structured bindings
// work). Like std::vector's, iterators and value references stay valid until
// the next insertion, erase or clear, not across them.
//
// Throws: at() std::out_of_range for an absent key; allocation failures leave
// the map unchanged.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "scene/xform_token.h"

namespace HX::Scene {

// Attribute values; a value is read as the alternative it holds, never converted.
using AttributeValue = std::variant<bool, int32_t, float, std::string, glm::vec3, glm::vec4, glm::mat4, glm::quat,
                                    std::vector<std::string>>;

// The C++ types an attribute can hold, exactly (no conversions).
template <class T>
concept AttributeType =
    std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, glm::vec3> || std::is_same_v<T, glm::vec4> ||
    std::is_same_v<T, glm::mat4> || std::is_same_v<T, glm::quat> || std::is_same_v<T, std::vector<std::string>>;

class AttributeMap {
 public:
  // Above this many entries lookups go through the hash index.
  static constexpr size_t kIndexedSize = 32;
  // Bytes of values prefetch() touches: the first four entries.
  static constexpr size_t kPrefetchedValueBytes = 4 * sizeof(AttributeValue);

  template <bool Const>
  class Iterator {
   public:
    using MapRef = std::conditional_t<Const, const AttributeMap&, AttributeMap&>;
    using ValueRef = std::conditional_t<Const, const AttributeValue&, AttributeValue&>;
    using value_type = std::pair<Token, AttributeValue>;
    using reference = std::pair<const Token&, ValueRef>;
    using difference_type = std::ptrdiff_t;
    // The reference is a proxy pair, so the iterator is an input iterator
    // for the standard algorithms (it does walk the map more than once).
    using iterator_category = std::input_iterator_tag;

    // Lets it->first and it->second work on the pair of references.
    struct Arrow {
      reference entry;
      const reference* operator->() const { return &entry; }
    };

    Iterator() = default;
    Iterator(MapRef map, size_t pos) : _map(&map), _pos(pos) {}
    // The const iterator is made from the mutable one, not the other way.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iterator(const Iterator<false>& other) : _map(other._map), _pos(other._pos) {}

    reference operator*() const { return {_map->_keys[_pos], _map->_values[_pos]}; }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() {
      ++_pos;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++_pos;
      return old;
    }
    bool operator==(const Iterator& o) const { return _pos == o._pos; }
    size_t position() const { return _pos; }

   private:
    friend class AttributeMap;
    friend class Iterator<!Const>;
    std::conditional_t<Const, const AttributeMap*, AttributeMap*> _map = nullptr;
    size_t _pos = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  AttributeMap() = default;
  AttributeMap(const AttributeMap& other);
  AttributeMap& operator=(const AttributeMap& other);
  AttributeMap(AttributeMap&&) noexcept = default;
  AttributeMap& operator=(AttributeMap&&) noexcept = default;
  ~AttributeMap() = default;

  size_t size() const { return _keys.size(); }
  bool empty() const { return _keys.empty(); }
  iterator begin() { return {*this, 0}; }
  iterator end() { return {*this, size()}; }
  const_iterator begin() const { return {*this, 0}; }
  const_iterator end() const { return {*this, size()}; }

  iterator find(const Token& key) { return {*this, position(key)}; }
  const_iterator find(const Token& key) const { return {*this, position(key)}; }
  size_t count(const Token& key) const { return position(key) != size() ? 1 : 0; }
  bool contains(const Token& key) const { return position(key) != size(); }
  // std::out_of_range when the key is absent.
  AttributeValue& at(const Token& key) { return _values[checkedPosition(key)]; }
  const AttributeValue& at(const Token& key) const { return _values[checkedPosition(key)]; }

  // Adds the entry when the key is absent; otherwise leaves the stored value.
  // The bool tells whether it was added.
  template <class V>
  std::pair<iterator, bool> emplace(const Token& key, V&& value) {
    const size_t pos = position(key);
    if (pos != size()) return {iterator(*this, pos), false};
    append(key, AttributeValue(std::forward<V>(value)));
    return {iterator(*this, pos), true};
  }
  // Adds the entry or replaces the stored value (of whatever alternative).
  template <class V>
  std::pair<iterator, bool> insert_or_assign(const Token& key, V&& value) {
    const size_t pos = position(key);
    if (pos != size()) {
      _values[pos] = std::forward<V>(value);
      return {iterator(*this, pos), false};
    }
    append(key, AttributeValue(std::forward<V>(value)));
    return {iterator(*this, pos), true};
  }

  // Remove the entry, keeping the order of the others; the first form
  // returns the number removed (0 or 1), the second the entry after it.
  // Hints the processor to start loading the keys and the first values: a
  // caller that will look an attribute up behind other memory accesses (the
  // transform reaches its prim's attributes one dependent load later) gets
  // the loads overlapped.
  void prefetch() const {
    __builtin_prefetch(_keys.data());
    const char* values = reinterpret_cast<const char*>(_values.data());
    for (size_t offset = 0; offset < kPrefetchedValueBytes; offset += 64) __builtin_prefetch(values + offset);
  }

  size_t erase(const Token& key);
  iterator erase(const_iterator pos);
  void clear();

 private:
  // The position of the key, or size() when it is absent.
  size_t position(const Token& key) const {
    if (_index) return indexedPosition(key);
    const size_t n = _keys.size();
    for (size_t i = 0; i < n; ++i)
      if (_keys[i] == key) return i;
    return n;
  }
  size_t indexedPosition(const Token& key) const;
  size_t checkedPosition(const Token& key) const;
  void append(const Token& key, AttributeValue&& value);
  void rebuildIndex();

  // Token to position (hashed by id); only for maps above kIndexedSize
  // entries. First: a lookup reads it, the keys' bounds and the values'
  // start, which then share the first 40 bytes of the map.
  std::unique_ptr<std::unordered_map<Token, uint32_t, Token::Hash>> _index;
  std::vector<Token> _keys;
  std::vector<AttributeValue> _values;
};

}  // namespace HX::Scene
