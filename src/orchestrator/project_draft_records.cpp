#include "orchestrator/project_draft_records.hpp"

#include <atomic>

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(DraftIdentityStatus, "absent", "present", "unreadable")
TELVO_JSON_ENUM(DraftMissingAspect, "assets", "instances", "relations", "wardrobeGroups", "targetAvatar",
                "assetRoles", "assetLabels", "sourceRefs", "titleSemantics", "environmentUnityVersion")

TELVO_JSON_RECORD(DraftOriginV01, "DraftOriginV01", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::project_name>("projectName"),
                  field<&R::telvo_identity_status>("telvoIdentityStatus"))

TELVO_JSON_RECORD(DraftEnvironmentV01, "DraftEnvironmentV01", refuse_unknown,
                  field<&R::unity_version_constraint>("unityVersionConstraint"))

TELVO_JSON_RECORD(DraftDependencyV01, "DraftDependencyV01", refuse_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::version_constraint>("versionConstraint"),
                  field<&R::locked_version>("lockedVersion").defaulted().omit_when_absent())

TELVO_JSON_RECORD(ProjectDraftDocumentV01, "ProjectDraftDocumentV01", refuse_unknown,
                  field<&R::draft_id>("draftId"),
                  field<&R::exported_at>("exportedAt"),
                  field<&R::origin>("origin"),
                  field<&R::environment>("environment"),
                  field<&R::dependencies>("dependencies"),
                  field<&R::missing>("missing"))

std::vector<DraftMissingAspect> draft_missing_aspects(bool has_unity_version_constraint) {
  using A = DraftMissingAspect;
  std::vector<A> aspects = {A::assets,      A::instances,    A::relations,   A::wardrobe_groups, A::target_avatar,
                            A::asset_roles, A::asset_labels, A::source_refs, A::title_semantics};
  if (!has_unity_version_constraint) aspects.push_back(A::environment_unity_version);
  return aspects;
}

std::string format_draft_id(std::uint64_t unix_millis, std::uint64_t counter, std::uint32_t process_id) {
  const unsigned long long high = (unix_millis >> 16) & 0xffffffffULL;
  const unsigned long long low = unix_millis & 0xffffULL;
  const unsigned long long version = 0x7000ULL | ((counter * 2) & 0xffeULL);
  const unsigned long long variant = 0x8000ULL | ((static_cast<unsigned long long>(process_id) << 4) & 0x3ff0ULL);
  const unsigned long long node = (1ULL << 32) + (counter & 0xffffffffULL);
  // "%08llx-%04llx-%04llx-%04llx-%012llx", written digit by digit.
  std::string id(36, '-');
  std::size_t at = 0;
  auto put = [&id, &at](unsigned long long value, std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = digits; i-- > 0;) {
      id[at + i] = kHex[value & 0xf];
      value >>= 4;
    }
    at += digits + 1;
  };
  put(high, 8);
  put(low, 4);
  put(version, 4);
  put(variant, 4);
  put(node, 12);
  return id;
}

std::uint64_t next_draft_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace telvo::orchestrator
