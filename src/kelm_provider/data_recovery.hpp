// The data maintenance commands of the process entry:
//
//   --data-snapshot --profile <folder> --token <token> --binding <binding>
//   --data-restore | --data-migrate | --data-commit
//                   --profile <folder> --token <token> --binding <binding> --receipt <receipt>
//
// Each option word must stand in its position. The command is run by the module data backups
// (bdl_store/data_backups.hpp) under the OS layer's file locks, and answered with one line of
// compact JSON: schemaVersion, dataRecoveryAbi, token, binding, state, receipt. A failure writes
// nothing to standard output.
//
// Called once, from the main thread, before the process looks at `--version` or `--database`.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bdl_store/data_backups.hpp"

namespace telvo::kelm_provider {

struct DataMaintenanceOutcome {
  enum class Kind { NotMaintenance, Done, Failed };
  Kind kind = Kind::NotMaintenance;
  std::string error;  // Failed: the whole error text
};

// `args` are the arguments after the program name. Done: the result line is written to `out`.
// `hook` sees the steps of the backups (tests stop the process with it).
DataMaintenanceOutcome run_data_maintenance(const std::vector<std::string>& args, std::ostream& out,
                                            const bdl_store::recovery::RecoveryStepHook& hook = {});

// The entry's step: nothing when the first argument is no data-maintenance command; otherwise
// the exit code, 0 after the result line, 1 after "KELM data recovery failed: {text}" on `err`.
std::optional<int> run_data_maintenance_command(const std::vector<std::string>& args,
                                                std::ostream& out, std::ostream& err);

}  // namespace telvo::kelm_provider
