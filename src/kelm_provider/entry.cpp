#include "kelm_provider/entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <iostream>

#include "core/fatal.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "core/line_text.hpp"
#include "core/utf16.hpp"
#include "kelm_provider/data_recovery.hpp"
#include "kelm_provider/environment_setup.hpp"
#include "kelm_provider/startup_lines.hpp"
#include "platform/environment.hpp"
#include "platform/environment_variables.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/shared_heap.hpp"
#include "platform/signals.hpp"
#include "platform/std_streams.hpp"
#include "provider_host/host/build_identity.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::kelm_provider {

namespace {

namespace texts = startup_texts;

std::optional<std::string_view> revision_or_none() {
  static const std::string revision = build_revision();
  if (revision.empty()) return std::nullopt;
  return std::string_view(revision);
}

// The job of the running host, for core::fatal's clean-up: its children die first.
std::shared_ptr<platform::KillOnCloseJob> g_job;

void kill_job_children() {
  if (g_job) g_job->kill_all();
}

// Ends the process after a host has started: its threads may still run, so no destructor of
// static or main-owned objects may run. Children of the job die first.
[[noreturn]] void end_process(int code, const std::shared_ptr<platform::KillOnCloseJob>& job) {
  if (job) job->kill_all();
  std::_Exit(code);
}

void write_diagnostic(std::string_view line) { platform::write_stderr_line(line); }

int fail(std::string_view text) {
  platform::write_stderr_line(std::string(kRefusalPrefix) + std::string(text));
  return 1;
}

int run_normal_mode(const std::vector<std::string>& args, const platform::StdStreams& streams) {
  if (!provider_host::record_build_identity(kVersion, revision_or_none())) return fail(texts::kBuildIdentity);
  auto database = parse_database_arg(args);
  if (!database.has_value()) return fail(database.error());
  // Before anything is made: a start without input would serve nothing.
  if (!streams.input) {
    platform::write_stderr_line(std::string(kNoticePrefix) + std::string(texts::kNoStdin));
    return 1;
  }
  auto job = platform::KillOnCloseJob::create();
  if (!job.has_value()) return fail(core::fill_line(texts::kNoJob, {job.error().to_string()}));
  const platform::EnvLookup env = platform::system_environment();
  g_job = *job;
  core::set_fatal_cleanup(&kill_job_children);
  auto inputs = build_environment(env, platform::KnownFolders::from_environment(env), &write_diagnostic);
  if (!inputs.has_value()) end_process(fail(inputs.error()), *job);
  provider_host::FdFrameSink output(platform::kStdoutFd);
  inputs->task_database = *database;
  inputs->legacy_task_db = read_legacy_task_db_env(env, &write_diagnostic);
  inputs->job = *job;
  inputs->diagnostics = &write_diagnostic;
  // A stop signal names the tasks it cuts off; without the census thread the line is told bare.
  inputs->stop_census = [](std::function<std::string()> census) { (void)platform::add_stop_census(std::move(census)); };
  auto result = provider_host::run_host(*inputs, platform::kStdinFd, output);
  if (!result.has_value()) {
    const std::string failure = result.error().to_string();
    // No thread of the host is left after a refused start: what it made can go.
    if (result.error().at_start) remove_what_a_refused_start_made(std::move(*inputs));
    end_process(fail(failure), *job);
  }
  end_process(0, *job);
}

}  // namespace

std::string help_text() {
  std::string text =
      "usage: kelm-provider --database <absolute-path>\n"
      "       kelm-provider --version | --component-identity | --help\n"
      "       kelm-provider --data-snapshot --profile <folder> --token <token> --binding <binding>\n"
      "       kelm-provider --data-restore | --data-migrate | --data-commit\n"
      "                     --profile <folder> --token <token> --binding <binding> --receipt <receipt>\n"
      "\n"
      "Serves the desktop front end: one JSON frame per line on standard input, the answers on\n"
      "standard output. Standard error is the only log. A prepare_shutdown frame or the end of\n"
      "standard input stops it cleanly.\n"
      "\n"
      "Data maintenance, one command a run, each answered by one JSON line with the backup's state\n"
      "and receipt; restore and migrate refuse while a provider runs on the profile:\n"
      "  --data-snapshot  copies the library and task databases of <folder> into\n"
      "                   <folder>/modules/kelm/update-backups/<token>\n"
      "  --data-restore   puts the copies back in place\n"
      "  --data-migrate   brings the library database up to this version\n"
      "  --data-commit    closes the backup; a restore is refused afterwards\n"
      "  <folder>    the absolute path of the data profile (docs/data-maintenance.md)\n"
      "  <token>     64 lower-case hexadecimal digits that name the backup (a new one per snapshot)\n"
      "  <binding>   64 lower-case hexadecimal digits, given again unchanged with the token\n"
      "  <receipt>   the receipt the snapshot answered\n"
      "\n"
      "Environment (docs/configuration.md names every variable read and its default):\n";
  for (const platform::EnvironmentVariable& variable : platform::kEnvironmentVariables) {
    if (!variable.name.starts_with("TELVO_") && variable.name != "UNITY_CLI_HOME") continue;
    std::string name(variable.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 33), ' ');
    text += "  " + name + std::string(variable.use) + "\n";
  }
  return text;
}

std::string component_identity_line() {
  const auto revision = revision_or_none();
  json::Object identity;
  identity.insert("schemaVersion", json::Value("0.1"));
  identity.insert("component", json::Value("kelm"));
  identity.insert("version", json::Value(kVersion));
  identity.insert("build", json::Value(revision ? *revision : std::string_view("unknown")));
  identity.insert("bdlWrite", json::Value("0.11"));
  identity.insert("dataRecoveryAbi", json::Value("kelm-data/0.1"));
  identity.insert("serviceBuildId", json::Value(provider_host::format_service_build_id(kVersion, revision)));
  return json::to_compact_string(json::Value(std::move(identity))) + "\n";
}

Result<std::filesystem::path, std::string> parse_database_arg(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "--database") return unexpected(std::string(texts::kUsage));
  if (!platform::is_absolute_path(args[1])) {
    return unexpected(core::fill_line(texts::kDatabaseNotAbsolute, {debug_os_string(args[1])}));
  }
  return core::path_from_utf8(args[1]);
}

namespace {

int provider_main_unguarded(int argc, char** argv, const platform::StdStreams& streams) {
  if (!streams.output) return fail(texts::kNoStdout);
  // Before anything is written: a closed standard output must fail a write, not kill us.
  if (auto ignored = platform::ignore_sigpipe(); !ignored.has_value()) return fail(ignored.error().to_string());
  if (auto told = platform::announce_stop_signals("TELVO provider: stopped by "); !told.has_value()) {
    return fail(told.error().to_string());
  }
  // Before any thread starts: the workers that answer large reads in turn share one heap, so the
  // memory one frees serves the next.
  platform::share_heap_between_threads();
  // Before any thread starts too: the local time zone read once, not once per archive entry.
  platform::settle_local_time_zone();
  auto read_args = platform::program_arguments(argc, argv);
  if (!read_args) return fail(core::fill_line(texts::kArgumentsUnreadable, {read_args.error().to_string()}));
  const std::vector<std::string> args = std::move(read_args).value();
  // The variables the program reads name files and programs: one without Unicode text (Windows)
  // is refused here, before anything reads it. The others are left to the children as they are.
  if (auto environment = platform::check_program_variables(); !environment) {
    return fail(core::fill_line(texts::kEnvironmentUnreadable, {environment.error().to_string()}));
  }
  if (!args.empty() && args[0] == "--component-identity") {
    return platform::write_all(platform::kStdoutFd, component_identity_line()).has_value() ? 0 : 1;
  }
  if (auto code = run_data_maintenance_command(args, std::cout, std::cerr)) return *code;
  if (!args.empty() && args[0] == "--version") {
    return platform::write_all(platform::kStdoutFd, std::string(kVersion) + "\n").has_value() ? 0 : 1;
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    return platform::write_all(platform::kStdoutFd, help_text()).has_value() ? 0 : 1;
  }
  return run_normal_mode(args, streams);
}

}  // namespace

int provider_main(int argc, char** argv) {
  // Before any file is opened, so that none takes a standard stream's number.
  const platform::StdStreams streams = platform::claim_std_streams();
  platform::set_std_streams_binary();
  // Whatever escapes (an allocation failure above all) ends the process with its failure line
  // and exit code 1, never with an abort.
  try {
    return provider_main_unguarded(argc, argv, streams);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("unknown exception");
  }
}

}  // namespace telvo::kelm_provider
