// What the host serves, as one rule per route family (and per method where a method needs more
// than its family): the parts of the configuration it needs before it answers anything but its
// "unavailable". The families' gates and "unavailable" answers, the capability table of
// `application.getSnapshot` and the "What it serves" table of docs/configuration.md all follow
// these rules; a family's rule is stated here, next to the family list (route_families.def), and
// the family asks serves() for it instead of testing its services itself. The environment-side
// families (tools, play, network, scenario check, deployment, manager applications) check the one
// handle their method is given, as their routes do; the environment part adds every handle with
// the runtime that meets their need.
//
// A need is met by the parts a started host adds to its facilities (needs_met, in
// families/shared/serving_needs.hpp, beside the parts); the first five are built by every started
// process, the others by the configuration the user sets.
//
// Constant tables and pure functions; any thread once the facilities are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace telvo::provider_host {

enum class Need : std::uint8_t {
  // Built by every started process.
  core,               // the library database, the task store, the clock and the runtime event queue
  download_intents,   // the download intents the frame loop writes as events
  job_stores,         // the job document stores in the provider data folder (TELVO_PROVIDER_DATA)
  project_commands,   // the project command face (the Creator Companion settings candidates)
  environment_tools,  // the environment and tools service and its runtime
  // Set by the user.
  warehouse,        // TELVO_WAREHOUSE_ROOT: the warehouse's services and the acquisition runtime
  editor,           // TELVO_UNITY_EDITOR: the material environment
  project_root,     // TELVO_PROJECT_ROOT: the project job runs work in, and the job pipeline
  package_backend,  // the VPM backend on the Creator Companion folder
};

inline constexpr std::size_t kNeedCount = 9;

// A set of needs.
class Needs {
 public:
  constexpr Needs() = default;
  constexpr Needs(std::initializer_list<Need> needs) {
    for (Need need : needs) bits_ |= bit(need);
  }

  constexpr bool has(Need need) const { return (bits_ & bit(need)) != 0; }
  // Whether every need of `other` is in this set.
  constexpr bool covers(Needs other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr Needs with(Needs other) const { return Needs(static_cast<std::uint16_t>(bits_ | other.bits_)); }
  constexpr Needs without(Needs other) const { return Needs(static_cast<std::uint16_t>(bits_ & ~other.bits_)); }
  friend constexpr bool operator==(Needs, Needs) = default;

 private:
  constexpr explicit Needs(std::uint16_t bits) : bits_(bits) {}
  static constexpr std::uint16_t bit(Need need) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(need));
  }
  std::uint16_t bits_ = 0;
};

// What every started process meets whatever the user sets: the provider data folder is
// required, and the environment and project command settings are always read.
inline constexpr Needs kStartedProcessNeeds{Need::core, Need::download_intents, Need::job_stores,
                                            Need::project_commands, Need::environment_tools};

// The rules, one per family and one per method that needs more than its family.
enum class Serving : std::uint8_t {
  always,
  catalog,
  download,
  library,
  library_transfers,
  dependencies,
  downloads,
  warehouse,
  vpm_generation,
  terms,
  kelm_production,
  production,
  recipe_draft,
  recipe_draft_legacy,
  recipe_export,
  recipe,
  recipe_resolve,
  plan,
  job_run,
  record,
  inspection,
  inspection_run,
  overlay,
  release,
  project,
  packages,
  environment,
};

struct ServingRule {
  Serving serving;
  Needs needs;
};

// In the order of Serving.
inline constexpr ServingRule kServingRules[] = {
    {Serving::always, {}},
    {Serving::catalog, {Need::core}},
    {Serving::download, {Need::core, Need::download_intents}},
    {Serving::library, {Need::warehouse}},
    // Without the download intents a transfer is refused as invalid, not "unavailable".
    {Serving::library_transfers, {Need::warehouse, Need::download_intents}},
    // And the dependency queries' own answer, asked on every request.
    {Serving::dependencies, {Need::warehouse}},
    {Serving::downloads, {Need::core, Need::warehouse}},
    {Serving::warehouse, {Need::warehouse}},
    // "warehouse.generateVpm", and the imports asked to generate VPM packages.
    {Serving::vpm_generation, {Need::warehouse, Need::editor}},
    {Serving::terms, {Need::warehouse}},
    {Serving::kelm_production, {Need::warehouse}},
    {Serving::production, {Need::editor}},
    {Serving::recipe_draft, {Need::warehouse}},
    // The legacy drafts are the job pipeline's recipes.
    {Serving::recipe_draft_legacy, {Need::warehouse, Need::job_stores, Need::project_root}},
    // The job pipeline is checked before the parameters, the project face after them; and the
    // draft exporter's own answer.
    {Serving::recipe_export, {Need::job_stores, Need::project_root, Need::project_commands}},
    // The job pipeline: the job stores with a project root.
    {Serving::recipe, {Need::job_stores, Need::project_root}},
    // Resolving runs on the acquisition runtime.
    {Serving::recipe_resolve, {Need::job_stores, Need::project_root, Need::warehouse}},
    {Serving::plan, {Need::job_stores}},
    // Runs through the editor bridge on the acquisition runtime, in the project root: without it
    // a run would put its bridge files in the working folder.
    {Serving::job_run, {Need::job_stores, Need::warehouse, Need::project_root}},
    {Serving::record, {Need::job_stores}},
    {Serving::inspection, {Need::job_stores}},
    {Serving::inspection_run, {Need::job_stores, Need::warehouse, Need::project_root}},
    {Serving::overlay, {Need::job_stores}},
    // The handoff opens the project root on the job store's runtime.
    {Serving::release, {Need::job_stores, Need::project_root}},
    {Serving::project, {Need::project_commands}},
    // And the backend's own answers for its operations.
    {Serving::packages, {Need::package_backend}},
    {Serving::environment, {Need::environment_tools}},
};

// The methods each rule governs: a name ending in "." is a prefix, any other a whole method
// name. A method follows the rule of its own name when listed, else of its longest listed
// prefix (serving_of).
struct ServedName {
  std::string_view name;
  Serving serving;
};

inline constexpr ServedName kServedNames[] = {
    {"task.", Serving::always},
    {"application.getSnapshot", Serving::always},
    {"environment.getSnapshot", Serving::always},
    {"environment.verifyEditor", Serving::always},
    {"environment.observeGameWindow", Serving::always},
    {"environment.listPlaySetups", Serving::always},
    {"environment.getScenarioSop", Serving::always},
    {"catalog.", Serving::catalog},
    {"download.", Serving::download},
    {"library.", Serving::library},
    {"library.beginDownload", Serving::library_transfers},
    {"library.observeDownload", Serving::library_transfers},
    {"dependencies.", Serving::dependencies},
    {"downloads.", Serving::downloads},
    {"warehouse.", Serving::warehouse},
    {"warehouse.generateVpm", Serving::vpm_generation},
    {"terms.", Serving::terms},
    {"kelm.production.", Serving::kelm_production},
    {"production.", Serving::production},
    {"recipeDraft.", Serving::recipe_draft},
    {"recipeDraft.legacyCensus", Serving::recipe_draft_legacy},
    {"recipeDraft.migrateLegacy", Serving::recipe_draft_legacy},
    {"recipe.exportProjectDraft", Serving::recipe_export},
    {"recipe.", Serving::recipe},
    {"recipe.resolve", Serving::recipe_resolve},
    {"plan.", Serving::plan},
    // Every other "job.", "record." and "inspection." name is "unavailable" whatever is set.
    {"job.execute", Serving::job_run},
    {"record.list", Serving::record},
    {"record.get", Serving::record},
    {"inspection.list", Serving::inspection},
    {"inspection.get", Serving::inspection},
    {"inspection.requestRun", Serving::inspection_run},
    {"overlay.getSnapshot", Serving::overlay},
    {"release.", Serving::release},
    {"project.", Serving::project},
    {"packages.", Serving::packages},
    {"tools.actInstaller", Serving::environment},
    {"tools.observeInstaller", Serving::environment},
    {"tools.actConnection", Serving::environment},
    {"tools.observeConnection", Serving::environment},
    {"environment.startPlay", Serving::environment},
    {"environment.stopPlay", Serving::environment},
    {"environment.observePlay", Serving::environment},
    {"environment.checkNetwork", Serving::environment},
    {"environment.testWebsites", Serving::environment},
    {"environment.checkScenarioEnvironment", Serving::environment},
    {"environment.planDeployment", Serving::environment},
    {"environment.executeDeployment", Serving::environment},
    {"environment.inspectManagerApps", Serving::environment},
};

// The needs of a rule.
Needs needs_of(Serving serving);

// The rule a method follows; none for a method no family serves.
std::optional<Serving> serving_of(std::string_view method);

}  // namespace telvo::provider_host
