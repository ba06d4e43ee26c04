#include "formats/css_selector.hpp"

#include <optional>

#include "core/ascii.hpp"

namespace telvo::formats {

namespace {

bool ident_char(char c) { return core::is_id_char(c) || static_cast<unsigned char>(c) >= 0x80; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::vector<Selector::Complex>, std::string> parse() {
    std::vector<Selector::Complex> list;
    while (true) {
      skip_space();
      Selector::Complex complex;
      while (i_ < text_.size() && text_[i_] != ',') {
        TELVO_TRY(Selector::Compound compound, parse_compound());
        complex.push_back(std::move(compound));
        skip_space();
      }
      if (complex.empty()) return fail("empty selector");
      list.push_back(std::move(complex));
      if (i_ >= text_.size()) return list;
      ++i_;  // ','
    }
  }

 private:
  Result<Selector::Compound, std::string> parse_compound() {
    Selector::Compound compound;
    bool any = false;
    if (i_ < text_.size() && ident_char(text_[i_])) {
      compound.type = core::ascii_lower(ident());
      compound.type_id = tag_id(compound.type);
      any = true;
    }
    while (i_ < text_.size() && !space(text_[i_]) && text_[i_] != ',') {
      const char c = text_[i_];
      if (c == '#' || c == '.') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return fail("missing name");
        if (c == '.') compound.class_bits |= name_bit(name);
        (c == '#' ? compound.ids : compound.classes).push_back(std::move(name));
      } else if (c == '[') {
        ++i_;
        TELVO_TRY(Selector::AttributeTest test, parse_attribute());
        compound.attribute_bits |= name_bit(test.name);
        compound.attributes.push_back(std::move(test));
      } else {
        return fail(std::string("unsupported '") + c + "'");
      }
      any = true;
    }
    if (!any) return fail("empty compound");
    return compound;
  }

  Result<Selector::AttributeTest, std::string> parse_attribute() {
    using Op = Selector::AttributeTest::Op;
    Selector::AttributeTest test;
    skip_space();
    test.name = core::ascii_lower(ident());
    if (test.name.empty()) return fail("missing attribute name");
    test.ascii_case_insensitive = test.name == "rel" || test.name == "type";
    skip_space();
    if (i_ < text_.size() && text_[i_] == ']') {
      ++i_;
      return test;
    }
    if (text_.substr(i_, 1) == "=") {
      test.op = Op::Equals;
      i_ += 1;
    } else if (text_.substr(i_, 2) == "*=") {
      test.op = Op::Contains;
      i_ += 2;
    } else if (text_.substr(i_, 2) == "~=") {
      test.op = Op::Includes;
      i_ += 2;
    } else {
      return fail("unsupported attribute operator");
    }
    skip_space();
    if (i_ < text_.size() && (text_[i_] == '\'' || text_[i_] == '"')) {
      const char quote = text_[i_++];
      const std::size_t end = text_.find(quote, i_);
      if (end == std::string_view::npos) return fail("unterminated value");
      test.value = std::string(text_.substr(i_, end - i_));
      i_ = end + 1;
    } else {
      test.value = ident();
      if (test.value.empty()) return fail("missing value");
    }
    skip_space();
    if (i_ >= text_.size() || text_[i_] != ']') return fail("missing ']'");
    ++i_;
    return test;
  }

  std::string ident() {
    const std::size_t start = i_;
    while (i_ < text_.size() && ident_char(text_[i_])) ++i_;
    return std::string(text_.substr(start, i_ - start));
  }

  void skip_space() {
    while (i_ < text_.size() && space(text_[i_])) ++i_;
  }

  Unexpected<std::string> fail(const std::string& what) const {
    return unexpected(what + " at offset " + std::to_string(i_) + " of \"" + std::string(text_) + "\"");
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

bool equal_value(std::string_view a, std::string_view b, bool ci) {
  return ci ? core::ascii_iequals(a, b) : a == b;
}

bool contains_value(std::string_view haystack, std::string_view needle, bool ci) {
  if (needle.empty()) return false;
  if (!ci) return haystack.find(needle) != std::string_view::npos;
  return core::ascii_lower(haystack).find(core::ascii_lower(needle)) != std::string::npos;
}

bool includes_word(std::string_view list, std::string_view word, bool ci) {
  if (word.empty()) return false;
  for (char c : word) {
    if (space(c)) return false;
  }
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && space(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !space(list[i])) ++i;
    if (i > start && equal_value(list.substr(start, i - start), word, ci)) return true;
  }
  return false;
}

bool matches_attribute(const HtmlNode* element, const Selector::AttributeTest& test) {
  using Op = Selector::AttributeTest::Op;
  const auto value = attribute(element, test.name);
  if (!value) return false;
  switch (test.op) {
    case Op::Exists:
      return true;
    case Op::Equals:
      return equal_value(*value, test.value, test.ascii_case_insensitive);
    case Op::Contains:
      return contains_value(*value, test.value, test.ascii_case_insensitive);
    case Op::Includes:
      return includes_word(*value, test.value, test.ascii_case_insensitive);
  }
  return false;
}

// The tests of `compound` past its tag: ids, classes and attributes. `id_of` and `classes_of`
// give the element's "id" and "class" values, asked for only when the compound tests them.
template <typename IdOf, typename ClassesOf>
bool matches_past_tag(const HtmlNode* element, const Selector::Compound& compound, IdOf&& id_of,
                      ClassesOf&& classes_of) {
  if (!compound.ids.empty()) {
    const std::optional<std::string_view> value = id_of();
    for (const std::string& id : compound.ids) {
      if (!value || *value != id) return false;
    }
  }
  if (!compound.classes.empty()) {
    const std::optional<std::string_view> classes = classes_of();
    if (!classes) return false;
    for (const std::string& name : compound.classes) {
      if (!class_list_includes(*classes, name)) return false;
    }
  }
  for (const auto& test : compound.attributes) {
    if (!matches_attribute(element, test)) return false;
  }
  return true;
}

bool matches_compound(const HtmlNode* element, const Selector::Compound& compound) {
  if (!is_element(element)) return false;
  if (!compound.type.empty() && !has_tag(element, compound.type, compound.type_id)) return false;
  return matches_past_tag(
      element, compound, [&] { return attribute(element, "id"); }, [&] { return attribute(element, "class"); });
}

// matches_compound with the tag, id and classes as the document's list holds them.
bool matches_listed_compound(const HtmlElement& element, const Selector::Compound& compound) {
  if (!compound.type.empty()) {
    // A known tag is told by its number: an element of an unknown tag (-1) is none of them.
    const bool same = compound.type_id >= 0 ? element.tag == compound.type_id : tag_name(element.node) == compound.type;
    if (!same) return false;
  }
  // A class or attribute whose bit the element lacks is not there.
  if ((element.class_bits & compound.class_bits) != compound.class_bits ||
      (element.attribute_bits & compound.attribute_bits) != compound.attribute_bits) {
    return false;
  }
  const auto listed = [](std::string_view value) {
    return value.data() == nullptr ? std::nullopt : std::optional<std::string_view>(value);
  };
  return matches_past_tag(
      element.node, compound, [&] { return listed(element.id); }, [&] { return listed(element.classes); });
}

// The parts of `complex` before its subject, among the ancestors of `element`. With descendant
// combinators only, taking the nearest matching ancestor for each part is enough: any farther
// choice leaves fewer ancestors for the parts before it.
bool matches_ancestors(const HtmlNode* element, const Selector::Complex& complex) {
  const HtmlNode* at = element;
  for (std::size_t k = complex.size() - 1; k > 0; --k) {
    at = parent_node(at);
    while (at != nullptr && !matches_compound(at, complex[k - 1])) at = parent_node(at);
    if (at == nullptr) return false;
  }
  return true;
}

}  // namespace

Result<Selector, std::string> Selector::compile(std::string_view text) {
  Parser parser(text);
  TELVO_TRY(std::vector<Complex> alternatives, parser.parse());
  Selector selector;
  selector.alternatives_ = std::move(alternatives);
  return selector;
}

Selector Selector::constant(std::string_view text) {
  return core::cant_fail(compile(text), "a selector constant compiles");
}

bool Selector::matches(const HtmlNode* element) const {
  for (const Complex& complex : alternatives_) {
    if (matches_compound(element, complex.back()) && matches_ancestors(element, complex)) return true;
  }
  return false;
}

bool Selector::matches(const HtmlElement& element) const {
  for (const Complex& complex : alternatives_) {
    if (matches_listed_compound(element, complex.back()) && matches_ancestors(element.node, complex)) return true;
  }
  return false;
}

const HtmlNode* select_first(const HtmlNode* scope, const Selector& selector) {
  if (is_element(scope) && selector.matches(scope)) return scope;
  const HtmlNode* found = nullptr;
  for_each_descendant(scope, [&](const HtmlNode* n) {
    if (is_element(n) && selector.matches(n)) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

const HtmlElement* select_first(std::span<const HtmlElement> elements, const Selector& selector) {
  for (const HtmlElement& element : elements) {
    if (selector.matches(element)) return &element;
  }
  return nullptr;
}

std::vector<const HtmlElement*> select_all(std::span<const HtmlElement> elements, const Selector& selector) {
  std::vector<const HtmlElement*> out;
  for (const HtmlElement& element : elements) {
    if (selector.matches(element)) out.push_back(&element);
  }
  return out;
}

const HtmlNode* select_first(const HtmlDocument& document, const Selector& selector) {
  const HtmlElement* found = select_first(std::span<const HtmlElement>(document.elements()), selector);
  return found == nullptr ? nullptr : found->node;
}

std::vector<const HtmlNode*> select_all(const HtmlNode* scope, const Selector& selector) {
  std::vector<const HtmlNode*> out;
  if (is_element(scope) && selector.matches(scope)) out.push_back(scope);
  for_each_descendant(scope, [&](const HtmlNode* n) {
    if (is_element(n) && selector.matches(n)) out.push_back(n);
    return true;
  });
  return out;
}

}  // namespace telvo::formats
