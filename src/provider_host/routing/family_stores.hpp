// What each route family's requests may change and read: the stores the families share, one row
// per family of the family list (provider_host/routing/route_families.def, by the name there).
// The frame loop reads it to tell whether a query sent after a long line may be answered before
// that line (provider_host/host/frame_loop.hpp): only when neither request's family writes a store
// that the other's reads. docs/ordering-and-stopping.md states the same rows, in its table beside
// the order of answers.
//
// A family writes what any of its methods changes, the work of the tasks they start included
// (every family that starts a task writes the task database), and reads what any of its answers
// depends on, which takes in everything it writes. A family the table does not name is taken to
// read and write every store; a method no family takes reads and writes none.
//
// Constant tables and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace telvo::provider_host {

enum class Store : std::uint8_t {
  tasks,              // the task database: tasks and their events, command records, project leases,
                      // production records
  library,            // the library database: catalog, library entries and cards, downloads, warehouse
                      // entries and modes, terms
  warehouse,          // the warehouse's files (TELVO_WAREHOUSE_ROOT) and its download staging
  recipe_drafts,      // the recipe selection drafts beside the warehouse
  kelm_production,    // the Kelm production store beside the warehouse: lines, their projects, fits,
                      // saved recipes
  job_documents,      // the job documents of the provider data folder: recipes, plans, evidence,
                      // inspections, build records
  vpm_environment,    // the material environment: its VPM environment, records and identities
  projects,           // Unity project folders: the project root and the projects requests name
  creator_companion,  // the Creator Companion's settings and VPM home: repositories, templates,
                      // registered projects
  machine,            // the machine beyond the data folders: installed programs and editors,
                      // running programs, their windows, tool and play sessions
};

inline constexpr std::size_t kStoreCount = 10;

// The name of each store, in the order of Store, as that table writes it.
inline constexpr std::string_view kStoreNames[kStoreCount] = {
    "tasks",         "library",         "warehouse", "recipe drafts",     "Kelm production",
    "job documents", "VPM environment", "projects",  "Creator Companion", "machine",
};

// A set of stores.
class Stores {
 public:
  constexpr Stores() = default;
  constexpr Stores(std::initializer_list<Store> stores) {
    for (Store store : stores) bits_ |= bit(store);
  }
  static constexpr Stores all() { return Stores(static_cast<std::uint16_t>((1u << kStoreCount) - 1)); }

  constexpr bool has(Store store) const { return (bits_ & bit(store)) != 0; }
  constexpr bool shares_with(Stores other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool covers(Stores other) const { return (bits_ & other.bits_) == other.bits_; }
  friend constexpr bool operator==(Stores, Stores) = default;

 private:
  constexpr explicit Stores(std::uint16_t bits) : bits_(bits) {}
  static constexpr std::uint16_t bit(Store store) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(store));
  }
  std::uint16_t bits_ = 0;
};

struct FamilyStores {
  std::string_view family;  // as in route_families.def
  Stores writes;
  Stores reads;  // everything in `writes` too
};

namespace family_store_rows {
using enum Store;

// In the order of the family list.
inline constexpr FamilyStores kRows[] = {
    // The refresh task fetches the terms documents into the library database.
    {"terms", {tasks, library}, {tasks, library}},
    // Lines are built from warehouse items the library database names, in Unity editors the
    // family starts and closes.
    {"kelm_production", {tasks, kelm_production, machine}, {tasks, library, warehouse, kelm_production, machine}},
    // Inspects source folders (warehouse items among them), executes material plans into projects
    // through the material environment's editor.
    {"production", {tasks, vpm_environment, projects, machine}, {tasks, warehouse, vpm_environment, projects, machine}},
    {"download", {tasks, library}, {tasks, library}},
    // Sync runs are tasks; the reconciliation after a run reads the warehouse's copies.
    {"catalog", {tasks, library}, {tasks, library, warehouse}},
    // Imports and removals change the warehouse and may generate VPM packages; the removal checks
    // read the recipes that name the items (drafts, job recipes, Kelm's saved recipes).
    {"library",
     {tasks, library, warehouse, vpm_environment},
     {tasks, library, warehouse, recipe_drafts, kelm_production, job_documents, vpm_environment}},
    {"dependencies", {}, {library}},
    {"downloads", {}, {library}},
    // The legacy drafts are the job recipes; the selections name library products and items.
    {"recipe_draft", {recipe_drafts}, {library, warehouse, recipe_drafts, job_documents}},
    // Reads a registered project.
    {"recipe_export", {}, {projects, creator_companion}},
    // Resolving runs on a task, from the library into plan and evidence documents.
    {"recipe", {tasks, job_documents}, {tasks, library, job_documents}},
    {"plan", {job_documents}, {job_documents}},
    // Runs an approved plan through the editor bridge in the project root; a resolved plan names
    // warehouse artifacts.
    {"job", {tasks, job_documents, projects, machine}, {tasks, warehouse, job_documents, projects, machine}},
    {"record", {}, {job_documents}},
    // Avatar inspection runs go through the editor bridge in the project root.
    {"inspection", {tasks, job_documents, projects, machine}, {tasks, job_documents, projects, machine}},
    {"warehouse", {tasks, library, warehouse, vpm_environment}, {tasks, library, warehouse, vpm_environment}},
    // Notes and copies change projects; a copy is registered with the managers.
    {"project", {tasks, projects, creator_companion}, {tasks, projects, creator_companion, machine}},
    {"packages", {tasks, projects, creator_companion}, {tasks, projects, creator_companion}},
    {"installer_tools", {machine}, {machine}},
    {"connection_tools", {machine}, {machine}},
    {"play", {machine}, {machine}},
    {"network", {}, {machine}},
    {"scenario", {}, {machine}},
    {"deployment", {tasks, machine}, {tasks, machine}},
    {"game_window", {}, {machine}},
    {"manager_apps", {}, {machine}},
    // Opens the project of a build record in an editor, on a task.
    {"release", {tasks, projects, machine}, {tasks, job_documents, projects, machine}},
    // The snapshots' revision is the task database's; the environment snapshot reads the machine
    // and the Creator Companion's settings, the overlay the plans and build records.
    {"snapshot", {}, {tasks, job_documents, creator_companion, machine}},
    // A cancellation settles a library download batch, removing its partial downloads.
    {"task", {tasks, warehouse}, {tasks, library, warehouse}},
};

}  // namespace family_store_rows

inline constexpr const auto& kFamilyStores = family_store_rows::kRows;

// The row of a family; none when the table does not name it.
const FamilyStores* family_stores(std::string_view family);

// Whether a request of the family `later` may be answered before one of the family `earlier` sent
// first: neither writes a store that the other reads. None stands for a method no family takes.
bool may_answer_before(std::optional<std::string_view> earlier, std::optional<std::string_view> later);

}  // namespace telvo::provider_host
