// The VN3 terms parser ("vn3-parser/1"): turns the text of a terms-of-use document written with
// the VN3 licence generator into a TermsDocument. The text is brought into the vocabulary's
// normalised form (NFKC, every white-space character removed); the language is the one whose
// section titles the text holds most of; the generator and licence versions follow their labels
// and must form one of the vocabulary's pairs; each item A to W is the text between its heading
// (or summary label) and the next heading, label or section title, and takes the value and
// condition of the longest permission wording found there; the special note is the text after
// the ninth section title.
//
// Nothing in the text is run or opened; the parser only compares it with the vocabulary. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "bdl_store/terms_records.hpp"

namespace telvo::acquisition {

struct Vn3Vocabulary;

inline constexpr std::string_view kVn3ParserVersion = "vn3-parser/1";

// NFKC of `text` with every Unicode White_Space character removed. Ill-formed UTF-8 becomes
// U+FFFD first.
std::string normalize_terms_text(std::string_view text);

// A document of status "parsed" (with warnings "item_not_found" for letters it lacks), or
// "unrecognized" with the warning "unknown_language" or "unrecognized_version" and no items.
// `sha256` is the digest of the source content (64 lowercase hex digits).
bdl_store::TermsDocument parse_vn3_terms_text(std::string_view text, std::string_view sha256,
                                              const Vn3Vocabulary& vocabulary);

}  // namespace telvo::acquisition
