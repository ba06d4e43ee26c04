// Fuzzes the declarative record readers: the input is read as an AppErrorV1 by the text reader,
// as a small record (nested record, list, map, enums, optional members, free-form value) and as
// the request records and the digest cache document by the byte-slice reader. Whatever reads
// must write, read back equal, and read equal from the parsed value as well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "orchestrator/deployment_params.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"
#include "orchestrator/network_records.hpp"
#include "provider_host/families/catalog/catalog_enrichment_params.hpp"
#include "record_round_trip.hpp"

namespace fuzz_records {

enum class Color : std::uint8_t { red, green, blue };
TELVO_JSON_DECLARE_ENUM(Color);
TELVO_JSON_ENUM(Color, "red", "green", "blue")

struct Leaf {
  std::string name;
  std::optional<std::uint32_t> n;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
TELVO_JSON_DECLARE_RECORD(Leaf);
TELVO_JSON_RECORD(Leaf, "Leaf", refuse_unknown, field<&R::name>("name"), field<&R::n>("n"))

struct Tree {
  std::uint64_t id = 0;
  Leaf leaf;
  std::vector<Leaf> leaves;
  std::map<std::string, std::int64_t> counts;
  Color color = Color::red;
  std::optional<Color> shade;
  std::optional<std::string> note;
  double ratio = 0;
  telvo::json::Value extra;
  bool flag = false;
  friend bool operator==(const Tree&, const Tree&) = default;
};
TELVO_JSON_DECLARE_RECORD(Tree);
TELVO_JSON_RECORD(Tree, "Tree", skip_unknown,
    field<&R::id>("id"),
    field<&R::leaf>("leaf"),
    field<&R::leaves>("leaves").defaulted(),
    field<&R::counts>("counts").defaulted(),
    field<&R::color>("color"),
    field<&R::shade>("shade").defaulted(),
    field<&R::note>("note").null_refused().omit_when_absent(),
    field<&R::ratio>("ratio").defaulted(),
    field<&R::extra>("extra").defaulted(),
    field<&R::flag>("flag").defaulted().omit_when_false())

using telvo::fuzz::check_record;
using telvo::fuzz::fail;

void check_app_error(std::string_view text) {
  auto e = telvo::core::deserialize_app_error_v1(text);
  if (!e) return;
  const std::string written = telvo::core::write_app_error_v1_json(*e);
  auto back = telvo::core::deserialize_app_error_v1(written);
  if (!back) fail("AppErrorV1 written does not read back", back.error().to_string() + " in " + written);
  if (!(*back == *e)) fail("AppErrorV1 round trip differs", written);
}

}  // namespace fuzz_records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_records::check_app_error(bytes);
  fuzz_records::check_record<fuzz_records::Tree>(bytes, "Tree");
  namespace orch = telvo::orchestrator;
  namespace host = telvo::provider_host;
  namespace kelm = telvo::kelm;
  fuzz_records::check_record<orch::ExecuteParams>(bytes, "ExecuteParams");
  fuzz_records::check_record<orch::ScenarioSopParams>(bytes, "ScenarioSopParams");
  fuzz_records::check_record<orch::PlaySetupSelection>(bytes, "PlaySetupSelection");
  fuzz_records::check_record<orch::NetworkCheckParams>(bytes, "NetworkCheckParams");
  fuzz_records::check_record<orch::Websites>(bytes, "Websites");
  fuzz_records::check_record<orch::AssemblySelection>(bytes, "AssemblySelection");
  fuzz_records::check_record<std::vector<orch::PrefabCandidate>>(bytes, "PrefabCandidate list");
  fuzz_records::check_record<host::CatalogEnrichmentQueue>(bytes, "CatalogEnrichmentQueue");
  fuzz_records::check_record<host::CatalogEnrichmentObserve>(bytes, "CatalogEnrichmentObserve");
  if (auto doc = kelm::parse_hash_document(bytes)) {
    auto text = kelm::hash_document_text(doc->entries);
    if (text && doc->version == 1) {
      auto back = kelm::parse_hash_document(*text);
      if (!back || !(back->entries == doc->entries)) fuzz_records::fail("HashDocument", "round trip differs");
    }
  }
  return 0;
}
