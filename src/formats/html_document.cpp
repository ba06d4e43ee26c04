#include "formats/html_document.hpp"

#include <gumbo.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ascii.hpp"
#include "core/string_index.hpp"
#include "core/text_pool.hpp"
#include "formats/page_text.hpp"

namespace telvo::formats {

namespace {

bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;  // FNV-1a
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::uint64_t bit_of_hash(std::uint64_t hash) { return std::uint64_t{1} << (hash >> 58); }

// The NUL-terminated class list `text` with name_bit of each of its white-space separated names,
// in one pass over its bytes instead of a measure and a split.
struct ClassList {
  std::string_view text;
  std::uint64_t bits = 0;
};
ClassList read_class_list(const char* text) {
  ClassList list;
  std::uint64_t hash = kFnvBasis;
  bool in_name = false;
  const char* at = text;
  for (; *at != '\0'; ++at) {
    if (tag_space(*at)) {
      if (in_name) list.bits |= bit_of_hash(hash);
      in_name = false;
      hash = kFnvBasis;
      continue;
    }
    in_name = true;
    hash = (hash ^ static_cast<unsigned char>(*at)) * kFnvPrime;
  }
  if (in_name) list.bits |= bit_of_hash(hash);
  list.text = std::string_view(text, static_cast<std::size_t>(at - text));
  return list;
}

// name_bit of the NUL-terminated `name`, and whether it is `id` or `class`, in one pass.
enum class NamedAttribute : std::uint8_t { other, id, klass };
struct AttributeName {
  std::uint64_t bit = 0;
  NamedAttribute named = NamedAttribute::other;
};
AttributeName read_attribute_name(const char* name) {
  std::uint64_t hash = kFnvBasis;
  const char* at = name;
  for (; *at != '\0'; ++at) hash = (hash ^ static_cast<unsigned char>(*at)) * kFnvPrime;
  const std::string_view text(name, static_cast<std::size_t>(at - name));
  return {bit_of_hash(hash), text == "id"      ? NamedAttribute::id
                             : text == "class" ? NamedAttribute::klass
                                               : NamedAttribute::other};
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 18> kVoid = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
    "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame"};
// Content the tokenizer takes as text up to the element's end tag, in HTML content. Not
// "noscript": the parser runs without scripting and reads its content as markup.
constexpr std::array<std::string_view, 8> kRawText = {"script", "style", "textarea", "title",
                                                      "xmp",    "iframe", "noembed", "noframes"};
// Closed implicitly by their next sibling: a run of them never nests.
constexpr std::array<std::string_view, 8> kAutoClosed = {"p",      "li", "dt", "dd",
                                                         "option", "tr", "td", "th"};

struct TagRest {
  std::size_t end = 0;         // after the '>' that ends the tag, or the end of the input
  std::size_t attributes = 0;  // as the tokenizer counts them, duplicates included
};

// The rest of a tag whose name ends at `i`, read with the tokenizer's attribute states: a name
// starts at any character but white space, '/' and '>' (also right after a quoted value), a
// value is quoted or runs to white space or '>'.
TagRest scan_tag_rest(std::string_view html, std::size_t i) {
  enum class State { before_name, name, after_name, before_value, quoted, unquoted, after_quoted };
  State state = State::before_name;
  char quote = 0;
  std::size_t attributes = 0;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    switch (state) {
      case State::before_name:
      case State::after_name:
        if (tag_space(c)) break;
        if (c == '>') return {i + 1, attributes};
        if (c == '/') {
          state = State::before_name;
        } else if (c == '=' && state == State::after_name) {
          state = State::before_value;
        } else {
          ++attributes;
          state = State::name;
        }
        break;
      case State::name:
        if (c == '>') return {i + 1, attributes};
        if (tag_space(c)) state = State::after_name;
        if (c == '/') state = State::before_name;
        if (c == '=') state = State::before_value;
        break;
      case State::before_value:
        if (tag_space(c)) break;
        if (c == '>') return {i + 1, attributes};
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::quoted;
        } else {
          state = State::unquoted;
        }
        break;
      case State::quoted: {
        // Straight to the closing quote: values (class lists above all) are most of a tag.
        const std::size_t close = html.find(quote, i);
        if (close == std::string_view::npos) return {html.size(), attributes};
        i = close;
        state = State::after_quoted;
        break;
      }
      case State::unquoted:
        if (c == '>') return {i + 1, attributes};
        if (tag_space(c)) state = State::before_name;
        break;
      case State::after_quoted:
        if (c == '>') return {i + 1, attributes};
        if (tag_space(c) || c == '/') {
          state = State::before_name;
        } else {
          ++attributes;  // a name right after the value starts the next attribute
          state = State::name;
        }
        break;
    }
  }
  return {html.size(), attributes};
}

// Position after a comment whose "<!--" ends at `i`, taking its earliest possible end ("<!-->",
// "<!--->", "-->", "--!>"), so that nothing the tokenizer reads as markup is skipped.
std::size_t skip_comment(std::string_view html, std::size_t i) {
  if (html.compare(i, 1, ">") == 0) return i + 1;
  if (html.compare(i, 2, "->") == 0) return i + 2;
  for (std::size_t dashes = html.find("--", i); dashes != std::string_view::npos;
       dashes = html.find("--", dashes + 1)) {
    if (html.compare(dashes + 2, 1, ">") == 0) return dashes + 3;
    if (html.compare(dashes + 2, 2, "!>") == 0) return dashes + 4;
  }
  return html.size();
}

// Position of the "</name" that ends a raw-text element, or the end of the input.
std::size_t find_raw_text_end(std::string_view html, std::size_t i, std::string_view name) {
  while (true) {
    const std::size_t lt = html.find("</", i);
    if (lt == std::string_view::npos) return html.size();
    bool same = lt + 2 + name.size() <= html.size();
    for (std::size_t k = 0; same && k < name.size(); ++k) {
      same = core::ascii_lower(html[lt + 2 + k]) == name[k];
    }
    if (same) return lt;
    i = lt + 2;
  }
}

}  // namespace

namespace {

// The tag names met by one pre-scan, each once, with what the pre-scan asks of it: so that each tag
// costs one look-up of its name instead of a text kept per open element and a count by text.
class TagNames {
 public:
  struct Name {
    std::string_view text;
    bool closes_at_once = false;  // void, or closed implicitly by its next sibling
    bool raw_text = false;
    bool foreign = false;         // svg, math
    bool plaintext = false;
    // 1: html, 2: body, whose start tags gather their attributes on one element; 0: any other.
    std::uint8_t gathering = 0;
    std::size_t open = 0;         // how many are open
  };

  std::uint32_t id(std::string_view name) {
    // Nearly every name fits in 8 bytes: those are found by their bytes in a small table of
    // recent names before the index, whose look-up hashes the text.
    if (name.size() <= sizeof(std::uint64_t)) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, name.data(), name.size());
      Recent& recent = recent_[(bytes * 0x9E3779B97F4A7C15ULL) >> (64 - kRecentBits)];
      if (recent.size != name.size() || recent.bytes != bytes) {
        recent = {bytes, static_cast<std::uint32_t>(name.size()), indexed_id(name)};
      }
      return recent.id;
    }
    return indexed_id(name);
  }
  Name& operator[](std::uint32_t id) { return names_[id]; }

 private:
  static constexpr unsigned kRecentBits = 6;
  struct Recent {
    std::uint64_t bytes = 0;
    std::uint32_t size = 0;  // 0: empty (a tag name is never empty)
    std::uint32_t id = 0;
  };

  std::uint32_t indexed_id(std::string_view name) {
    if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    Name& kept = names_.emplace_back();
    kept.text = texts_.keep(name);  // the index views the pool's copy, not the caller's buffer
    kept.closes_at_once = one_of(name, kVoid) || one_of(name, kAutoClosed);
    kept.raw_text = one_of(name, kRawText);
    kept.foreign = name == "svg" || name == "math";
    kept.plaintext = name == "plaintext";
    kept.gathering = name == "html" ? 1 : name == "body" ? 2 : 0;
    ids_.try_emplace(kept.text, id);
    return id;
  }

  std::array<Recent, std::size_t{1} << kRecentBits> recent_{};
  core::TextPool texts_;
  core::StringIndex<std::uint32_t> ids_;
  std::vector<Name> names_;
};

}  // namespace

// The pre-scan follows the tokenizer closely enough never to skip what it reads as markup: where
// it cannot tell (foreign content, odd comment ends), it reads on and counts more, not less.
std::size_t html_parse_cut(std::string_view html) {
  TagNames names;
  std::vector<std::uint32_t> open;
  std::size_t foreign = 0;  // open svg and math elements: inside them raw-text names are markup
  // Every html or body start tag after the first adds its new attributes to the one element.
  std::size_t html_attributes = 0;
  std::size_t body_attributes = 0;
  std::string name;
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) return html.size();
    i = lt + 1;
    if (i >= html.size()) return html.size();
    if (html[i] == '!' && i + 2 < html.size() && html[i + 1] == '-' && html[i + 2] == '-') {
      i = skip_comment(html, i + 3);
      continue;
    }
    if (html[i] == '!' || html[i] == '?') {
      const std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) return html.size();
      i = end + 1;
      continue;
    }
    const bool end_tag = html[i] == '/';
    std::size_t j = end_tag ? i + 1 : i;
    if (j >= html.size() || !core::is_alpha(html[j])) continue;
    name.clear();
    while (j < html.size() && !tag_space(html[j]) && html[j] != '/' && html[j] != '>') {
      name.push_back(core::ascii_lower(html[j]));
      ++j;
    }
    const TagRest rest = scan_tag_rest(html, j);
    // The tokenizer compares each attribute with those before it in the tag, end tags included.
    if (rest.attributes > kMaxHtmlAttributes) return lt;
    const std::uint32_t id = names.id(name);
    if (end_tag) {
      if (names[id].open > 0) {
        while (!open.empty()) {
          const std::uint32_t top = open.back();
          open.pop_back();
          --names[top].open;
          if (names[top].foreign) --foreign;
          if (top == id) break;
        }
      }
      i = rest.end;
      continue;
    }
    if (names[id].gathering != 0) {
      std::size_t& gathered = names[id].gathering == 1 ? html_attributes : body_attributes;
      if (rest.attributes > kMaxHtmlAttributes - gathered) return lt;
      gathered += rest.attributes;
    }
    if (names[id].closes_at_once) {
      i = rest.end;
      continue;
    }
    if (foreign == 0) {
      if (names[id].plaintext) return html.size();
      if (names[id].raw_text) {
        i = find_raw_text_end(html, rest.end, name);
        continue;
      }
    }
    if (open.size() >= kMaxHtmlNesting) return lt;
    open.push_back(id);
    ++names[id].open;
    if (names[id].foreign) ++foreign;
    i = rest.end;
  }
}

// The parser's memory for one document: every block it asks for is cut from large blocks in turn,
// and nothing is given back before the document goes, when the large blocks go whole. A page's
// tree is some hundred thousand small blocks (nodes, texts, attribute lists); taking and freeing
// each from the heap, and walking the tree again to free it, cost about a tenth of a page's parse.
class HtmlDocument::ParseMemory {
 public:
  static void* allocate(void* memory, std::size_t size) { return static_cast<ParseMemory*>(memory)->take(size); }
  static void deallocate(void*, void*) {}

 private:
  // Below the heap's mapping threshold, so that a freed block is reused by the next document
  // rather than mapped and faulted in again.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Blocks of whole units of the strictest alignment.
  using Unit = std::max_align_t;
  static std::unique_ptr<Unit[]> units_for(std::size_t bytes) {
    return std::make_unique_for_overwrite<Unit[]>((bytes + sizeof(Unit) - 1) / sizeof(Unit));
  }

  void* take(std::size_t size) {
    size = (size + alignof(Unit) - 1) & ~(alignof(Unit) - 1);
    if (size > room_) {
      if (size > kBlockSize / 4) return large_.emplace_back(units_for(size)).get();
      blocks_.push_back(units_for(kBlockSize));
      next_ = reinterpret_cast<char*>(blocks_.back().get());
      room_ = kBlockSize;
    }
    void* at = next_;
    next_ += size;
    room_ -= size;
    return at;
  }

  std::vector<std::unique_ptr<Unit[]>> blocks_;
  std::vector<std::unique_ptr<Unit[]>> large_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

HtmlDocument::HtmlDocument(std::string_view html) : memory_(std::make_unique<ParseMemory>()) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::deallocate;
  options.userdata = memory_.get();
  parsed_length_ = html_parse_cut(html);
  output_ = gumbo_parse_with_options(&options, html.data(), parsed_length_);
}

// The tree and everything the parser took lie in the document's memory, which goes with it.
HtmlDocument::~HtmlDocument() = default;

const HtmlNode* HtmlDocument::root() const { return output_->document; }

namespace {

const GumboVector* children_of(const HtmlNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
  return nullptr;  // text, comments, and template contents
}

// What a walk of a document in document order asks for ahead of the node it is at. The parser
// takes its memory in turn as it reads, so nodes, attribute lists and texts lie there mostly in
// document order, and cold after the parse of a page: asking for the memory a little past each
// node saves the walk waiting on each of its reads in turn.
class HtmlReadAhead {
 public:
  void at(const void* node) {
    const auto address = reinterpret_cast<std::uintptr_t>(node);
    if (address < at_ || address > next_) next_ = address;  // a jump: read ahead from there
    at_ = address;
    for (const std::uintptr_t until = address + kDistance; next_ < until; next_ += kLine) {
      __builtin_prefetch(reinterpret_cast<const void*>(next_));
    }
  }

 private:
  static constexpr std::uintptr_t kLine = 64;
  static constexpr std::uintptr_t kDistance = 4096;
  std::uintptr_t at_ = 0;
  std::uintptr_t next_ = 0;
};

}  // namespace

const std::vector<HtmlElement>& HtmlDocument::elements() const {
  std::call_once(elements_read_, [this] {
    // tag_id of each known tag's normalised name, found once rather than by name per element.
    static const std::array<int, GUMBO_TAG_UNKNOWN> known_tag_ids = [] {
      std::array<int, GUMBO_TAG_UNKNOWN> ids{};
      for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag) ids[tag] = tag_id(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
      return ids;
    }();
    // The walk of for_each_descendant, with each open element's place kept for its children and
    // its end.
    struct Open {
      const HtmlNode* node;
      unsigned next_child;
      std::int32_t position;
    };
    // Room for the elements of a page whose markup is mostly tags, so that the list is seldom
    // moved (a move copies it and touches new memory): a tag with its attributes takes tens of
    // bytes.
    elements_.reserve(parsed_length_ / 48 + 16);
    std::vector<Open> open{{root(), 0, -1}};
    HtmlReadAhead read_ahead;
    while (!open.empty()) {
      Open& top = open.back();
      const GumboVector* children = children_of(top.node);
      if (children == nullptr || top.next_child >= children->length) {
        if (top.position >= 0) elements_[static_cast<std::size_t>(top.position)].end = static_cast<std::uint32_t>(elements_.size());
        open.pop_back();
        continue;
      }
      const auto* n = static_cast<const HtmlNode*>(children->data[top.next_child++]);
      read_ahead.at(n);
      if (!is_element(n)) continue;
      const auto position = static_cast<std::int32_t>(elements_.size());
      HtmlElement& element = elements_.emplace_back();
      element.node = n;
      element.parent = top.position;
      const GumboElement& e = n->v.element;
      // An unknown tag's name is no known tag's (the parser would have known it), so its tag_id
      // is -1 without reading the name.
      element.tag = e.tag == GUMBO_TAG_UNKNOWN  ? -1
                    : e.tag < GUMBO_TAG_UNKNOWN ? known_tag_ids[e.tag]
                                                : tag_id(gumbo_normalized_tagname(e.tag));
      // The first of each name, as attribute() finds it.
      const char* class_list = nullptr;
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        const AttributeName name = read_attribute_name(attr->name);
        element.attribute_bits |= name.bit;
        if (name.named == NamedAttribute::id && element.id.data() == nullptr) element.id = attr->value;
        if (name.named == NamedAttribute::klass && class_list == nullptr) class_list = attr->value;
      }
      if (class_list != nullptr) {
        const ClassList classes = read_class_list(class_list);
        element.classes = classes.text;
        element.class_bits = classes.bits;
      }
      open.push_back({n, 0, position});
    }
  });
  return elements_;
}

std::span<const HtmlElement> HtmlDocument::subtree(std::size_t position) const {
  const std::vector<HtmlElement>& list = elements();
  return std::span<const HtmlElement>(list).subspan(position, list[position].end - position);
}

bool is_element(const HtmlNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool is_text(const HtmlNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

std::string_view node_text(const HtmlNode* node) { return node->v.text.text; }

std::string_view tag_name(const HtmlNode* element) {
  if (!is_element(element)) return {};
  const GumboElement& e = element->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  // Unknown tags keep their source spelling; gumbo lower-cases nothing for them, so selectors
  // (whose type names are all known tags) never match one.
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

int tag_id(std::string_view name) {
  const GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
  // Only a tag whose name is spelled exactly so: has_tag tells known tags by number alone.
  if (tag == GUMBO_TAG_UNKNOWN || std::string_view(gumbo_normalized_tagname(tag)) != name) return -1;
  return static_cast<int>(tag);
}

bool has_tag(const HtmlNode* element, std::string_view name, int id) {
  if (!is_element(element)) return false;
  const GumboTag tag = element->v.element.tag;
  // A known tag's name is its normalised name, one per number; an unknown tag's name is none of them.
  if (id >= 0) return static_cast<int>(tag) == id;
  return tag_name(element) == name;
}

namespace {

// Whether the NUL-terminated `text` is `name`, without measuring `text` first.
bool c_string_is(const char* text, std::string_view name) {
  for (const char c : name) {
    if (*text == '\0' || *text != c) return false;
    ++text;
  }
  return *text == '\0';
}

}  // namespace

std::optional<std::string_view> attribute(const HtmlNode* element, std::string_view name) {
  if (!is_element(element)) return std::nullopt;
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (c_string_is(attr->name, name)) return std::string_view(attr->value);
  }
  return std::nullopt;
}

bool class_list_includes(std::string_view class_list, std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (tag_space(c)) return false;  // no single class holds white space
  }
  // Each place the name occurs counts when white space or the list's ends lie on both sides.
  for (std::size_t at = class_list.find(name); at != std::string_view::npos; at = class_list.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || tag_space(class_list[at - 1])) && (end == class_list.size() || tag_space(class_list[end]))) {
      return true;
    }
  }
  return false;
}

std::uint64_t name_bit(std::string_view name) {
  std::uint64_t hash = kFnvBasis;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return bit_of_hash(hash);
}

bool element_has_class(const HtmlElement& element, std::string_view name) {
  return (element.class_bits & name_bit(name)) != 0 && class_list_includes(element.classes, name);
}

bool has_class(const HtmlNode* element, std::string_view name) {
  const auto classes = attribute(element, "class");
  return classes && class_list_includes(*classes, name);
}

const HtmlNode* parent_node(const HtmlNode* node) { return node->parent; }

std::vector<const HtmlNode*> child_nodes(const HtmlNode* node) {
  std::vector<const HtmlNode*> out;
  if (const GumboVector* children = children_of(node)) {
    out.reserve(children->length);
    for (unsigned i = 0; i < children->length; ++i) {
      out.push_back(static_cast<const HtmlNode*>(children->data[i]));
    }
  }
  return out;
}

const HtmlNode* next_sibling(const HtmlNode* node) {
  const HtmlNode* parent = node->parent;
  if (parent == nullptr) return nullptr;
  const GumboVector* children = children_of(parent);
  const auto next = static_cast<unsigned>(node->index_within_parent) + 1;
  if (children == nullptr || next >= children->length) return nullptr;
  return static_cast<const HtmlNode*>(children->data[next]);
}

const HtmlNode* first_descendant(const HtmlNode* scope) {
  const GumboVector* children = children_of(scope);
  if (children == nullptr || children->length == 0) return nullptr;
  return static_cast<const HtmlNode*>(children->data[0]);
}

// Down to the first child where there is one, else to the next sibling of the nearest node on
// the way up to `scope` that has one.
const HtmlNode* next_descendant(const HtmlNode* scope, const HtmlNode* node) {
  if (const HtmlNode* child = first_descendant(node)) return child;
  for (const HtmlNode* at = node; at != scope; at = at->parent) {
    if (const HtmlNode* sibling = next_sibling(at)) return sibling;
  }
  return nullptr;
}

std::vector<std::string_view> text_nodes(const HtmlNode* element) {
  std::vector<std::string_view> out;
  for_each_descendant(element, [&out](const HtmlNode* n) {
    if (is_text(n)) out.push_back(node_text(n));
    return true;
  });
  return out;
}

std::string normalize_element_text(const HtmlNode* element) {
  // Joining with one space and collapsing again equals collapsing each node and joining the
  // non-empty results with one space: one pass over the nodes' text, each node's start taken as
  // white space, into the one result.
  std::string out;
  bool pending_space = false;
  for_each_descendant(element, [&](const HtmlNode* n) {
    if (!is_text(n)) return true;
    pending_space = !out.empty();
    append_inline_text(out, node_text(n), pending_space);
    return true;
  });
  return out;
}

std::string concatenated_text(const HtmlNode* element) {
  std::string out;
  for (std::string_view text : text_nodes(element)) out += text;
  return out;
}

}  // namespace telvo::formats
