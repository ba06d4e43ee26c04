// Records of the terms-of-use storage: the links offered for recording, a product's terms state
// with its sources, and the VN3 documents (with their items and warnings) as the terms of use
// subsystem builds them and the library database stores and reads them. Also the JSON text of a
// document's warning list, kept in vn3_documents.warnings.
//
// No stored value is checked beyond JSON: statuses, kinds and states come back as stored.
// Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

// One link of a product description, as the terms-link classification found it.
struct TermsLink {
  std::string source_id;    // for "drive" and "docs": the kind, ":" and the Google file id
  std::string source_kind;  // "vn3", "docs", "link" or "drive"
  std::string source_url;
  std::optional<std::string> google_file_id;  // present for "drive" and "docs"
  friend bool operator==(const TermsLink&, const TermsLink&) = default;
};

struct TermWarning {
  std::string code;
  std::optional<std::string> item;  // the VN3 item the warning is about
  friend bool operator==(const TermWarning&, const TermWarning&) = default;
};
TELVO_JSON_DECLARE_RECORD(TermWarning);

// One item of a parsed VN3 document.
struct TermItem {
  std::string item;  // one letter, "A" to "X"
  std::string term_key;
  std::string value;
  std::optional<std::string> condition;
  std::string raw_text;
  std::optional<std::string> summary_raw_text;
  friend bool operator==(const TermItem&, const TermItem&) = default;
};
TELVO_JSON_DECLARE_RECORD(TermItem);

// A parsed or unparsed VN3 document of one source content under one parser version.
struct TermsDocument {
  std::string sha256;  // 64 lowercase hexadecimal digits, no prefix
  std::string parser_version;
  std::string status;  // "parsed", "unrecognized" or "unsupported"
  std::optional<std::string> generator_version;
  std::optional<std::string> vn3_version;
  std::optional<std::string> language;
  std::optional<std::string> content_title;
  std::optional<std::string> licensor;
  std::optional<std::string> credit_notation;
  std::vector<std::string> hashtags;
  std::optional<std::string> agreement_version;
  std::optional<std::string> special_note;
  std::vector<TermWarning> warnings;
  std::vector<TermItem> items;  // read back ordered by item
  friend bool operator==(const TermsDocument&, const TermsDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(TermsDocument);

// One source of a product with the state of its last fetch and its stored document.
struct TermsSource {
  std::string source_id;
  std::string source_kind;
  std::string source_url;
  std::optional<std::string> google_file_id;
  std::string status;
  std::optional<std::string> fetched_at;
  std::optional<std::string> problem;
  std::optional<TermsDocument> document;
  friend bool operator==(const TermsSource&, const TermsSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(TermsSource);

// The terms state of one product.
struct ProductTerms {
  std::string schema_version;  // "0.1"
  std::string product_id;
  std::string state;
  std::optional<std::string> observed_at;
  std::optional<std::string> capture_problem;  // "source_limit"
  std::vector<TermsSource> sources;            // by source id
  friend bool operator==(const ProductTerms&, const ProductTerms&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductTerms);

// The warning list as one compact JSON array; each warning {"code":..,"item":..}, the item
// null when absent.
BdlResult<std::string> write_term_warning_array(const std::vector<TermWarning>& warnings);

// Strict reader: an array of warnings, each an object with "code" (required) and "item"
// (optional, null allowed) and no other key, or an array [code, item]. Failures are Json.
BdlResult<std::vector<TermWarning>> parse_term_warning_list(std::string_view text);

}  // namespace telvo::bdl_store
