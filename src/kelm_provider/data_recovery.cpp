#include "kelm_provider/data_recovery.hpp"

#include <cerrno>
#include <exception>
#include <new>
#include <memory>
#include <string_view>
#include <utility>

#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "kelm_provider/startup_lines.hpp"
#include "platform/file_lock.hpp"

namespace telvo::kelm_provider {

namespace {

namespace recovery = bdl_store::recovery;

constexpr std::string_view kArgumentsError = "invalid_data_maintenance_arguments";

class FileLocks final : public recovery::BackupLocks {
 public:
  recovery::RecoveryResult<std::unique_ptr<Held>> lock_exclusive(
      const std::filesystem::path& lock_file) override {
    auto lock = platform::ExclusiveFileLock::acquire(lock_file);
    if (!lock) {
      const bool busy = lock.error().kind == platform::FileLockError::Kind::Busy;
      return unexpected(recovery::DataRecoveryError{
          busy ? std::string(recovery::errors::kBusy) : lock.error().os.to_string()});
    }
    return std::unique_ptr<Held>(std::make_unique<HeldLock>(std::move(lock).value()));
  }

  recovery::RecoveryResult<std::unique_ptr<Held>> lock_existing_file(
      const std::filesystem::path& file) override {
    auto lock = platform::ExclusiveFileLock::acquire(file, platform::LockCreate::No);
    if (!lock) {
      if (lock.error().kind == platform::FileLockError::Kind::Io && lock.error().os.code == ENOENT) {
        return std::unique_ptr<Held>();
      }
      const bool busy = lock.error().kind == platform::FileLockError::Kind::Busy;
      return unexpected(recovery::DataRecoveryError{
          busy ? std::string(recovery::errors::kBusy) : lock.error().os.to_string()});
    }
    return std::unique_ptr<Held>(std::make_unique<HeldLock>(std::move(lock).value()));
  }

 private:
  struct HeldLock final : Held {
    explicit HeldLock(platform::ExclusiveFileLock l) : lock(std::move(l)) {}
    platform::ExclusiveFileLock lock;
  };
};

std::optional<recovery::RecoveryCommand> command_of(std::string_view word) {
  if (word == "--data-snapshot") return recovery::RecoveryCommand::snapshot;
  if (word == "--data-restore") return recovery::RecoveryCommand::restore;
  if (word == "--data-migrate") return recovery::RecoveryCommand::migrate;
  if (word == "--data-commit") return recovery::RecoveryCommand::commit;
  return std::nullopt;
}

bool follows_grammar(const std::vector<std::string>& args, recovery::RecoveryCommand command) {
  const bool snapshot = command == recovery::RecoveryCommand::snapshot;
  if (args.size() != (snapshot ? 7u : 9u)) return false;
  return args[1] == "--profile" && args[3] == "--token" && args[5] == "--binding" &&
         (snapshot || args[7] == "--receipt");
}

std::string result_line(const recovery::DataRecoveryRequest& request, const std::string& state,
                        const std::string& receipt) {
  json::Object result;
  result.insert("schemaVersion", json::Value("0.1"));
  result.insert("dataRecoveryAbi", json::Value("kelm-data/0.1"));
  result.insert("token", json::Value(request.token));
  result.insert("binding", json::Value(request.binding));
  result.insert("state", json::Value(state));
  result.insert("receipt", json::Value(receipt));
  return json::to_compact_string(json::Value(std::move(result))) + "\n";
}

DataMaintenanceOutcome failed(std::string text) {
  return {DataMaintenanceOutcome::Kind::Failed, std::move(text)};
}

DataMaintenanceOutcome run_data_maintenance_unguarded(const std::vector<std::string>& args,
                                                      std::ostream& out,
                                                      const recovery::RecoveryStepHook& hook) {
  if (args.empty()) return {};
  const auto command = command_of(args[0]);
  if (!command) return {};
  if (!follows_grammar(args, *command)) return failed(std::string(kArgumentsError));

  recovery::DataRecoveryRequest request{core::path_from_utf8(args[2]), args[4], args[6], *command, std::nullopt};
  if (*command != recovery::RecoveryCommand::snapshot) request.receipt = args[8];
  FileLocks locks;
  auto state = recovery::run_data_recovery_command(request, locks, hook);
  if (!state) return failed(state.error().message);
  auto receipt = recovery::read_backup_receipt(request.profile, request.token, request.binding);
  if (!receipt) return failed(receipt.error().message);

  out << result_line(request, *state, *receipt) << std::flush;
  if (!out) return failed("failed to write the result to standard output");
  return {DataMaintenanceOutcome::Kind::Done, {}};
}

}  // namespace

DataMaintenanceOutcome run_data_maintenance(const std::vector<std::string>& args, std::ostream& out,
                                            const recovery::RecoveryStepHook& hook) {
  // An exception (an allocation failure above all) ends the command with its failure line,
  // never with an abort.
  try {
    return run_data_maintenance_unguarded(args, out, hook);
  } catch (const std::bad_alloc&) {
    return failed("out of memory");
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("unknown exception");
  }
}

std::optional<int> run_data_maintenance_command(const std::vector<std::string>& args,
                                                std::ostream& out, std::ostream& err) {
  DataMaintenanceOutcome outcome = run_data_maintenance(args, out);
  switch (outcome.kind) {
    case DataMaintenanceOutcome::Kind::NotMaintenance:
      return std::nullopt;
    case DataMaintenanceOutcome::Kind::Done:
      return 0;
    case DataMaintenanceOutcome::Kind::Failed:
      break;
  }
  err << kMaintenancePrefix << outcome.error << "\n" << std::flush;
  return 1;
}

}  // namespace telvo::kelm_provider
