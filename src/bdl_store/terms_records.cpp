#include "bdl_store/terms_records.hpp"

#include <utility>

#include "bdl_store/json_text.hpp"
#include "core/json_codec.hpp"

namespace telvo::bdl_store {

TELVO_JSON_RECORD(TermWarning, "TermWarning", refuse_unknown, field<&R::code>("code"),
                  field<&R::item>("item"))

TELVO_JSON_RECORD(TermItem, "TermItem", refuse_unknown, field<&R::item>("item"),
                  field<&R::term_key>("termKey"), field<&R::value>("value"),
                  field<&R::condition>("condition"), field<&R::raw_text>("rawText"),
                  field<&R::summary_raw_text>("summaryRawText"))

TELVO_JSON_RECORD(TermsDocument, "TermsDocument", refuse_unknown, field<&R::sha256>("sha256"),
                  field<&R::parser_version>("parserVersion"), field<&R::status>("status"),
                  field<&R::generator_version>("generatorVersion"),
                  field<&R::vn3_version>("vn3Version"), field<&R::language>("language"),
                  field<&R::content_title>("contentTitle"), field<&R::licensor>("licensor"),
                  field<&R::credit_notation>("creditNotation"),
                  field<&R::hashtags>("hashtags"),
                  field<&R::agreement_version>("agreementVersion"),
                  field<&R::special_note>("specialNote"), field<&R::warnings>("warnings"),
                  field<&R::items>("items"))

TELVO_JSON_RECORD(TermsSource, "TermsSource", refuse_unknown, field<&R::source_id>("sourceId"),
                  field<&R::source_kind>("sourceKind"), field<&R::source_url>("sourceUrl"),
                  field<&R::google_file_id>("googleFileId"), field<&R::status>("status"),
                  field<&R::fetched_at>("fetchedAt"), field<&R::problem>("problem"),
                  field<&R::document>("document"))

TELVO_JSON_RECORD(ProductTerms, "ProductTerms", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::product_id>("productId"), field<&R::state>("state"),
                  field<&R::observed_at>("observedAt"),
                  field<&R::capture_problem>("captureProblem"), field<&R::sources>("sources"))

BdlResult<std::string> write_term_warning_array(const std::vector<TermWarning>& warnings) {
  auto value = json::to_value(warnings);
  if (!value) return unexpected(BdlError::json(value.error().message));
  std::string text;
  write_json_value_array(text, value->as_array());
  return text;
}

BdlResult<std::vector<TermWarning>> parse_term_warning_list(std::string_view text) {
  auto warnings = json::from_text<std::vector<TermWarning>>(text);
  if (!warnings) return unexpected(BdlError::json(warnings.error().to_string()));
  return std::move(warnings).value();
}

}  // namespace telvo::bdl_store
