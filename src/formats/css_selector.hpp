// The CSS selectors of the BOOTH page parsers: type, #id, .class (several per compound),
// [a], [a='v'], [a*='v'], [a~='v'], the descendant combinator and selector lists. Quoted values
// may hold '[' and ']'. Nothing else is accepted: no other combinator, no pseudo-class.
//
// Ids and classes compare exactly; attribute values too, except those of `rel` and `type`,
// which compare ASCII case-insensitively as browsers do for HTML documents. Selection within a
// scope tests the scope element and every element below it, in document order; the ancestor
// parts of a selector may match the scope or elements above it.
//
// A compiled selector is immutable; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/html_document.hpp"
#include "core/result.hpp"

namespace telvo::formats {

class Selector {
 public:
  struct AttributeTest {
    enum class Op { Exists, Equals, Contains, Includes };
    std::string name;
    Op op = Op::Exists;
    std::string value;
    bool ascii_case_insensitive = false;
  };
  struct Compound {
    std::string type;  // empty: any element
    int type_id = -1;  // tag_id(type)
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::uint64_t class_bits = 0;  // name_bit of each of classes
    std::vector<AttributeTest> attributes;
    std::uint64_t attribute_bits = 0;  // name_bit of each of the attributes' names
  };
  // Compounds from the outermost ancestor to the subject, joined by the descendant combinator.
  using Complex = std::vector<Compound>;

  // The error text names what could not be read.
  static Result<Selector, std::string> compile(std::string_view text);
  // A selector text fixed in the program; one that does not compile is a programming error and
  // aborts (a test compiles every constant).
  static Selector constant(std::string_view text);

  bool matches(const HtmlNode* element) const;
  // The same test, with the element's tag, id and classes as read into the document's list.
  bool matches(const HtmlElement& element) const;

 private:
  std::vector<Complex> alternatives_;
};

// The compiled form of a selector constant, built once on first use.
template <const std::string_view& Text>
const Selector& compiled_selector() {
  static const Selector selector = Selector::constant(Text);
  return selector;
}

// The first match in document order, or nullptr.
const HtmlNode* select_first(const HtmlNode* scope, const Selector& selector);
std::vector<const HtmlNode*> select_all(const HtmlNode* scope, const Selector& selector);

// The same selections through a run of a document's element list: the whole list for the whole
// document (the document node is no element), or HtmlDocument::subtree for one listed element.
const HtmlElement* select_first(std::span<const HtmlElement> elements, const Selector& selector);
std::vector<const HtmlElement*> select_all(std::span<const HtmlElement> elements, const Selector& selector);
const HtmlNode* select_first(const HtmlDocument& document, const Selector& selector);

// select_all of each selector over the whole document, in one pass instead of one each.
template <std::size_t N>
std::array<std::vector<const HtmlElement*>, N> select_all_each(const HtmlDocument& document,
                                                                const std::array<const Selector*, N>& selectors) {
  std::array<std::vector<const HtmlElement*>, N> found;
  for (const HtmlElement& element : document.elements()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (selectors[i]->matches(element)) found[i].push_back(&element);
    }
  }
  return found;
}

}  // namespace telvo::formats
