#include "acquisition/records/warehouse_import_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(ImportedArtifact, "ImportedArtifact", refuse_unknown,
                  field<&R::relative_path>("relativePath"),
                  field<&R::artifact_sha256>("artifactSha256"), field<&R::size_bytes>("sizeBytes"))

TELVO_JSON_RECORD(SkippedSourceFile, "SkippedSourceFile", refuse_unknown,
                  field<&R::relative_path>("relativePath"), field<&R::size_bytes>("sizeBytes"),
                  field<&R::reason>("reason"))

TELVO_JSON_RECORD(WarehouseImportReport, "WarehouseImportReport", refuse_unknown,
                  field<&R::entry>("entry"), field<&R::imported>("imported"),
                  field<&R::skipped>("skipped"),
                  field<&R::expansions>("expansions").omit_when_absent())

}  // namespace telvo::acquisition
