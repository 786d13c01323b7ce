#include "scene/attribute_map.h"

#include <new>

namespace HX::Scene {

AttributeMap::AttributeMap(const AttributeMap& other) : _keys(other._keys), _values(other._values) {
  if (other._index) rebuildIndex();
}

AttributeMap& AttributeMap::operator=(const AttributeMap& other) {
  if (this != &other) {
    AttributeMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

size_t AttributeMap::indexedPosition(const Token& key) const {
  auto it = _index->find(key);
  return it == _index->end() ? _keys.size() : it->second;
}

size_t AttributeMap::checkedPosition(const Token& key) const {
  const size_t pos = position(key);
  if (pos == size()) throw std::out_of_range("attribute '" + key.str() + "' is not set");
  return pos;
}

void AttributeMap::append(const Token& key, AttributeValue&& value) {
  // Most prims end up with a few attributes (a transform op and the op
  // order, a colour): room for four at the first insertion saves the
  // regrowth steps of a vector that starts at one.
  if (_keys.capacity() == 0) {
    _keys.reserve(4);
    _values.reserve(4);
  }
  _keys.push_back(key);
  try {
    _values.push_back(std::move(value));
    if (_index) {
      _index->emplace(key, static_cast<uint32_t>(_keys.size() - 1));
    } else if (_keys.size() > kIndexedSize) {
      rebuildIndex();
    }
  } catch (...) {
    // Keys and values stay paired: undo whatever part of the insertion happened.
    if (_values.size() == _keys.size()) _values.pop_back();
    _keys.pop_back();
    if (_index) _index->erase(key);
    throw;
  }
}

void AttributeMap::rebuildIndex() {
  auto index = std::make_unique<std::unordered_map<Token, uint32_t, Token::Hash>>();
  index->reserve(_keys.size());
  for (size_t i = 0; i < _keys.size(); ++i) index->emplace(_keys[i], static_cast<uint32_t>(i));
  _index = std::move(index);
}

size_t AttributeMap::erase(const Token& key) {
  const size_t pos = position(key);
  if (pos == size()) return 0;
  erase(const_iterator(*this, pos));
  return 1;
}

AttributeMap::iterator AttributeMap::erase(const_iterator it) {
  const size_t pos = it.position();
  _keys.erase(_keys.begin() + static_cast<std::ptrdiff_t>(pos));
  _values.erase(_values.begin() + static_cast<std::ptrdiff_t>(pos));
  // Positions after the erased entry moved down by one. Without an index
  // lookups scan, which is always correct: a failed rebuild costs speed only.
  if (_index) {
    _index.reset();
    if (_keys.size() > kIndexedSize) {
      try {
        rebuildIndex();
      } catch (const std::bad_alloc&) {
      }
    }
  }
  return {*this, pos};
}

void AttributeMap::clear() {
  _index.reset();
  _keys.clear();
  _values.clear();
}

}  // namespace HX::Scene
