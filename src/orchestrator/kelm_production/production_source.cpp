#include "orchestrator/kelm_production/production_source.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(ProductionSource, "ProductionSource", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::item_id>("itemId"),
                  field<&R::item_name>("itemName"),
                  field<&R::name>("name"),
                  field<&R::product_ids>("productIds"),
                  field<&R::sha256>("sha256").defaulted().omit_when_absent())

}  // namespace telvo::orchestrator
