// The HTML layer of the BOOTH page parsers: one whole-document parse with HTML5 recovery
// (gumbo; parse errors are never recorded or reported) and read access to its elements.
//
// The document is cut before a tag that would open the 1,025th level, and before a tag with more
// than 512 attributes or an html or body tag that would gather more than 512 on its element:
// gumbo's tree building slows super-linearly on long runs of unclosed elements, and its tokenizer
// and attribute merging compare every attribute of an element with every other one. No real page
// comes near, and what is cut away is never parsed, so parsing stays linear in the page's size.
// `<template>` contents are neither walked nor read, as in a browser. No walk recurses. A
// document is immutable after parsing; any thread may read it, one thread owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace telvo::formats {

using HtmlNode = GumboInternalNode;

// Opened elements allowed before the document is cut.
inline constexpr std::size_t kMaxHtmlNesting = 1024;
// Attributes one tag may carry, and one html or body element may gather from its tags.
inline constexpr std::size_t kMaxHtmlAttributes = 512;

// The length of the prefix of `html` that the parser is given: all of it, unless the pre-scan
// finds a tag that would pass one of the bounds above; then the bytes before it.
std::size_t html_parse_cut(std::string_view html);

// An element with what selections test first, read once: a whole-document selection goes
// through a compact list of these instead of the tree, whose nodes and attribute lists lie apart.
struct HtmlElement {
  const HtmlNode* node = nullptr;
  int tag = -1;                    // tag_id of its tag_name
  // The "id" and "class" attributes' values, measured once; data() is nullptr without one.
  std::string_view id;
  std::string_view classes;
  // name_bit of each name in classes, and of each attribute's name: a name whose bit is clear is
  // not there, told without reading the element's attributes again.
  std::uint64_t class_bits = 0;
  std::uint64_t attribute_bits = 0;
  std::int32_t parent = -1;        // its parent's position in the list; -1: the document node
  std::uint32_t end = 0;           // the position after its last descendant
};

class HtmlDocument {
 public:
  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document node: the scope of whole-document selections.
  const HtmlNode* root() const;

  // The elements below the document node in document order (template contents excluded), read
  // on first use; any thread.
  const std::vector<HtmlElement>& elements() const;
  // The element at `position` of that list and those below it: positions position .. end - 1.
  std::span<const HtmlElement> subtree(std::size_t position) const;

 private:
  // Where the parser takes its memory: blocks given back whole with the document.
  class ParseMemory;
  std::unique_ptr<ParseMemory> memory_;
  GumboInternalOutput* output_;
  std::size_t parsed_length_ = 0;  // the bytes the parser was given
  mutable std::once_flag elements_read_;
  mutable std::vector<HtmlElement> elements_;
};

bool is_element(const HtmlNode* node);
// Text, white-space and CDATA nodes.
bool is_text(const HtmlNode* node);
// The text of a text node.
std::string_view node_text(const HtmlNode* node);

// Lower-case tag name of an element ("" for other nodes).
std::string_view tag_name(const HtmlNode* element);
// The parser's number for the tag `name` (lower case), for has_tag; -1 when it knows no such tag.
int tag_id(std::string_view name);
// Whether `element` is an element whose tag_name is `name`; `id` is tag_id(name), so that most
// elements are told by a number instead of their name.
bool has_tag(const HtmlNode* element, std::string_view name, int id);
std::optional<std::string_view> attribute(const HtmlNode* element, std::string_view name);
// Class names are compared exactly.
bool has_class(const HtmlNode* element, std::string_view name);
// Whether the white-space separated `class_list` holds `name` (exactly, as has_class).
bool class_list_includes(std::string_view class_list, std::string_view name);
// One of 64 bits for a name (a class's or an attribute's), from a hash of its bytes.
std::uint64_t name_bit(std::string_view name);
// Whether `element`'s classes hold `name`: class_list_includes, past a look at its class_bits.
bool element_has_class(const HtmlElement& element, std::string_view name);

const HtmlNode* parent_node(const HtmlNode* node);
// Child nodes in order (template contents excluded).
std::vector<const HtmlNode*> child_nodes(const HtmlNode* node);
// The node after `node` under the same parent, or nullptr.
const HtmlNode* next_sibling(const HtmlNode* node);

// A walk of the nodes below `scope` (not `scope` itself) in document order, template contents
// excluded, with no memory of its own: it climbs the parent links. The first node, or nullptr.
const HtmlNode* first_descendant(const HtmlNode* scope);
// The node after `node` in the walk of `scope`, or nullptr at its end.
const HtmlNode* next_descendant(const HtmlNode* scope, const HtmlNode* node);

// Every node below `node` (not the node itself), in document order, until `visit` gives false.
template <typename Visit>
void for_each_descendant(const HtmlNode* node, Visit&& visit) {
  for (const HtmlNode* n = first_descendant(node); n != nullptr; n = next_descendant(node, n)) {
    if (!visit(n)) return;
  }
}

// The text nodes below `element`, in document order.
std::vector<std::string_view> text_nodes(const HtmlNode* element);
// The text nodes joined with one space, then split at white space and rejoined with single
// spaces.
std::string normalize_element_text(const HtmlNode* element);
// The text nodes concatenated with nothing between them, unchanged.
std::string concatenated_text(const HtmlNode* element);

}  // namespace telvo::formats
