#include "kelm_provider/startup_lines.hpp"

#include "bdl_store/bdl_error.hpp"
#include "core/line_text.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/host/startup_refusals.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::kelm_provider {

std::vector<std::string> startup_lines() {
  namespace texts = startup_texts;
  using provider_host::HostError;
  std::vector<std::string> lines;
  const auto notice = [&lines](std::string_view text) { lines.push_back(std::string(kNoticePrefix) + std::string(text)); };
  const auto refusal = [&lines](std::string_view text) { lines.push_back(std::string(kRefusalPrefix) + std::string(text)); };
  const auto whole = [&lines](std::string_view line) { lines.emplace_back(line); };

  // The optional parts, in the order they are built.
  for (std::string_view text :
       {texts::kEditorNotAbsolute, texts::kMaterialBackend, texts::kWarehouseNotUnicode, texts::kWarehouseNotAbsolute, texts::kWarehouseMode,
        texts::kWarehouseBlocked, texts::kWarehouseUnwritable, texts::kWarehouseSystemFileSystem, texts::kWarehouseNoFile,
        texts::kWarehouseDeviceName, texts::kEditorsRootRelative,
        texts::kEditorDetected, texts::kNoEditor, texts::kNoEditorRootNotAFolder, texts::kNoEditorEmptyRoot, texts::kNoEditorNoHome, texts::kEditorMissing, texts::kProjectRootUnset, texts::kProjectRootEmpty,
        texts::kProjectRootRelative, texts::kProjectRootMissing, texts::kRegistryNotAbsolute}) {
    notice(text);
  }
  notice(core::fill_line(texts::kRegistryUnreadable, {"registry file {file}: {error}"}));
  notice(texts::kNoVccCandidate);
  notice(texts::kPackagesBackend);
  notice(texts::kVccFolderBlocked);
  notice(texts::kHandoffValue);
  notice(texts::kNoStdin);
  notice(texts::kLegacyMissing);
  // What the host's start-up finds and goes on after.
  whole(orchestrator::kSweepFolderFailed);
  whole(orchestrator::kSweepFileFailed);
  whole(orchestrator::kUnreadableTaskRow);
  whole(provider_host::kInterruptedReplacements);
  whole(provider_host::kNoDownloadClient);

  // The standard streams, the command line and the environment.
  refusal(texts::kNoStdout);
  refusal(texts::kArgumentsUnreadable);
  refusal(texts::kEnvironmentUnreadable);
  refusal(texts::kUsage);
  refusal(texts::kDatabaseNotAbsolute);
  refusal(texts::kBuildIdentity);
  refusal(texts::kNoJob);
  // The data folder and its library database.
  for (std::string_view text : {texts::kDataUnset, texts::kDataNotUnicode, texts::kDataEmpty, texts::kDataNotAbsolute}) {
    refusal(std::string(text) + std::string(texts::kSetProviderData));
  }
  refusal(HostError::already_running(std::string(texts::kDataInUse)).to_string());
  refusal(HostError::io(std::string(texts::kDataLockNotARegularFile)).to_string());
  const std::string system_error = HostError::io("{the system's error}").to_string();
  const std::string library_error = "{the library database's error}";
  const std::string library_sqlite_error = bdl_store::BdlError::database("{SQLite's error}").to_string();
  const std::string library_format_error = bdl_store::BdlError::unsupported_format("{format}").to_string();
  for (const std::string& error : {system_error, library_error}) {
    for (std::string_view text :
         {texts::kDataBelowAFile, texts::kDataUnwritable, texts::kDataSystemFileSystem, texts::kDataDiskFull,
          texts::kDataReadOnlyFileSystem, texts::kDataDiskFailure, texts::kDataNoInode, texts::kDataFewInodes, texts::kDataTakesNoFiles}) {
      refusal(core::fill_line(text, {error}));
    }
  }
  refusal(core::fill_line(texts::kLibraryReadOnly, {library_sqlite_error}));
  refusal(core::fill_line(texts::kLibraryNotAFile, {bdl_store::BdlError::database("{path} is not a regular file").to_string()}));
  refusal(core::fill_line(texts::kLibraryNewer, {library_format_error}));
  refusal(core::fill_line(texts::kLibraryForeign, {library_format_error}));
  refusal(core::fill_line(texts::kLibraryNotOurs, {library_format_error}));
  refusal(core::fill_line(texts::kLibraryDamaged, {library_sqlite_error}));
  refusal(core::fill_line(texts::kLibraryBusy, {library_sqlite_error}));
  refusal(core::fill_line(texts::kLibraryJournalHardLink,
                          {bdl_store::BdlError::database("{path} is a hard link (the file has {count} names)").to_string()}));
  refusal(core::fill_line(texts::kLibraryLink, {bdl_store::BdlError::database("{link} is not a regular file").to_string()}));
  // The task database.
  for (const std::string& text : provider_host::refusal_texts()) refusal(text);
  // Whatever else ends the process: the system's failures (out of memory) and broken invariants.
  refusal("{error}");

  lines.push_back(std::string(kMaintenancePrefix) + "{error}");
  return lines;
}

}  // namespace telvo::kelm_provider
