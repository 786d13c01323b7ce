/*
 * Interns strings as numeric ids: one table maps text to id, a second maps id back to text, and
 * both gain their entry when a string is first seen.
 */
#include "scene/xform_token.h"

namespace HX::Scene {

namespace {
// Counting from 1 leaves 0 unissued, so str() finds no entry for it.
uint64_t nextId = 1;
}

Token::TokenTable& Token::getTokenTable() {
  // Built on first call, so it is ready even during another file's static initialisation.
  static TokenTable table;
  return table;
}

Token::ReverseTable& Token::getReverseTable() {
  static ReverseTable table;
  return table;
}

uint64_t Token::getOrCreateId(const std::string& s) {
  TokenTable& table = getTokenTable();
  if (auto it = table.find(s); it != table.end()) return it->second;
  const uint64_t id = nextId++;
  table.emplace(s, id);
  getReverseTable().emplace(id, s);
  return id;
}

const std::string& Token::str() const {
  // Static because str() returns a reference, which must outlive the call.
  static const std::string empty;
  const ReverseTable& reverse = getReverseTable();
  auto it = reverse.find(_id);
  return it == reverse.end() ? empty : it->second;
}

const Token XformTokens::translate{"xformOp:translate"};
const Token XformTokens::rotateQuat{"xformOp:rotateQuaternion"};
const Token XformTokens::rotateXYZ{"xformOp:rotateXYZ"};
const Token XformTokens::scale{"xformOp:scale"};
const Token XformTokens::transform{"xformOp:transform"};
const Token XformTokens::opOrder{"xformOpOrder"};
// Must stay below the tokens it copies: statics here initialise in definition order.
const std::vector<Token> XformTokens::defaultOpOrder{XformTokens::scale, XformTokens::rotateQuat,
                                                     XformTokens::translate};

}  // namespace HX::Scene
