#pragma once
// Shared by the two encoding-specific parsers: appends elements in pre-order
// with index links (the vectors still grow while parsing), then turns the
// links into the pointers of Element once the tree is complete.

#include <string_view>
#include <vector>

#include "asset/fbx/fbx_document.h"

namespace HX::Asset::Fbx {

struct Document::Builder {
  explicit Builder(Document& document) : doc(document) {}

  // Opens an element under `parent` (-1: top level) and returns its index.
  // Properties added afterwards belong to it until the next open().
  int open(std::string_view id, int parent);
  void addProperty(const Property& property);
  void setVersion(int version) { doc.version_ = version; }
  void setBinary(bool binary) { doc.binary_ = binary; }
  void finish();

  Document& doc;

 private:
  struct Links {
    size_t firstProperty = 0;
    uint32_t propertyCount = 0;
    int firstChild = -1;
    int lastChild = -1;
    int next = -1;
  };
  std::vector<Links> links_;
  int lastTopLevel_ = -1;
};

// The two encodings; both throw ParseError. `bytes` stays owned by the
// document being built.
void parseBinaryDocument(Document::Builder& builder, std::string_view bytes);
void parseAsciiDocument(Document::Builder& builder, std::string_view bytes);
// After finish(): reads and checks the ASCII document's version.
void checkAsciiVersion(Document::Builder& builder, std::string_view bytes);
bool looksLikeBinaryFbx(std::string_view bytes);

}  // namespace HX::Asset::Fbx
