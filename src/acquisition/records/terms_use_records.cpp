#include "acquisition/records/terms_use_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(SpecialNote, "SpecialNote", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::source_id>("sourceId"),
                  field<&R::language>("language"), field<&R::text>("text"))

TELVO_JSON_RECORD(BlockingItem, "BlockingItem", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::item>("item"),
                  field<&R::term_key>("termKey"), field<&R::reason>("reason"))

TELVO_JSON_RECORD(RequiredCondition, "RequiredCondition", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::item>("item"),
                  field<&R::condition>("condition"))

TELVO_JSON_RECORD(UseDecision, "UseDecision", refuse_unknown, field<&R::decision>("decision"),
                  field<&R::blocking_items>("blockingItems"),
                  field<&R::conditions>("conditions"), field<&R::advisories>("advisories"),
                  field<&R::has_special_note>("hasSpecialNote"),
                  field<&R::special_notes>("specialNotes"))

TELVO_JSON_RECORD(ProductUseDecision, "ProductUseDecision", refuse_unknown,
                  field<&R::product_id>("productId"), field<&R::source_state>("sourceState"),
                  flatten<&R::use>())

TELVO_JSON_RECORD(UseCheck, "UseCheck", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::preset_id>("presetId"),
                  field<&R::products>("products"),
                  field<&R::matching_product_ids>("matchingProductIds"),
                  field<&R::combination>("combination"))

TELVO_JSON_RECORD(ProductTermsDetail, "ProductTermsDetail", refuse_unknown,
                  flatten<&R::terms>(), field<&R::effective_language>("effectiveLanguage"),
                  field<&R::effective_items>("effectiveItems"), field<&R::warnings>("warnings"),
                  field<&R::has_special_note>("hasSpecialNote"),
                  field<&R::special_notes>("specialNotes"))

}  // namespace telvo::acquisition
