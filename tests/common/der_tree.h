// A DER element as an editable tree, for tests that take a genuine message
// apart, change one inner structure and put it together again with correct
// lengths. Definite lengths and tags of up to 30 only: what DER messages of
// the tests hold.
#ifndef VELMORA_TESTS_DER_TREE_H
#define VELMORA_TESTS_DER_TREE_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support::der {

struct Node {
  uint8_t tag = 0;
  std::string content;          // primitive elements
  std::vector<Node> children;   // constructed elements
  bool constructed() const { return (tag & 0x20) != 0; }

  // The descendant reached by child indexes, one per level.
  Node& at(std::initializer_list<size_t> path) {
    Node* node = this;
    for (size_t index : path) {
      if (!node->constructed() || index >= node->children.size()) throw std::out_of_range("no such element");
      node = &node->children[index];
    }
    return *node;
  }
};

inline std::string lengthOctets(size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string octets;
  for (; length != 0; length >>= 8) octets.insert(octets.begin(), static_cast<char>(length & 0xFF));
  return static_cast<char>(0x80 | octets.size()) + octets;
}

// Identifier, length and content octets of a primitive element.
inline std::string element(uint8_t tag, const std::string& content) {
  return static_cast<char>(tag) + lengthOctets(content.size()) + content;
}

inline std::string encode(const Node& node) {
  if (!node.constructed()) return element(node.tag, node.content);
  std::string content;
  for (const Node& child : node.children) content += encode(child);
  return element(node.tag, content);
}

namespace detail {

inline Node parseAt(const std::string& der, size_t& at, size_t end, int depth) {
  if (depth > 64 || end - at < 2) throw std::runtime_error("not DER");
  Node node;
  node.tag = static_cast<uint8_t>(der[at++]);
  if ((node.tag & 0x1F) == 0x1F) throw std::runtime_error("tag beyond 30");
  size_t length = static_cast<uint8_t>(der[at++]);
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || end - at < count) throw std::runtime_error("not a definite length");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(der[at++]);
  }
  if (end - at < length) throw std::runtime_error("length beyond the input");
  const size_t contentEnd = at + length;
  if (node.constructed()) {
    while (at < contentEnd) node.children.push_back(parseAt(der, at, contentEnd, depth + 1));
  } else {
    node.content = der.substr(at, length);
    at = contentEnd;
  }
  return node;
}

}  // namespace detail

inline Node parse(const std::string& der) {
  size_t at = 0;
  Node node = detail::parseAt(der, at, der.size(), 0);
  if (at != der.size()) throw std::runtime_error("octets after the element");
  return node;
}

}  // namespace testing_support::der

#endif
