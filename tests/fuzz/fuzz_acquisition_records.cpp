// Fuzz target for the record readers of the acquisition documents: download and library sync
// checkpoints, library queries, removal plans and requests, reconcile proofs, recipe drafts,
// warehouse import reports and terms use checks. Whatever reads must read equal from the parsed
// value, write, and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/records/download_records.hpp"
#include "acquisition/records/draft_records.hpp"
#include "acquisition/records/library_download_requests.hpp"
#include "acquisition/records/library_query_records.hpp"
#include "acquisition/records/library_sync_requests.hpp"
#include "acquisition/records/reconcile_records.hpp"
#include "acquisition/records/removal_records.hpp"
#include "acquisition/records/terms_use_records.hpp"
#include "acquisition/records/warehouse_import_records.hpp"
#include "record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::acquisition;
  using telvo::fuzz::check_record;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_record<DownloadCheckpoint>(bytes, "DownloadCheckpoint");
  check_record<LibrarySyncCheckpoint>(bytes, "LibrarySyncCheckpoint");
  check_record<PageResult>(bytes, "PageResult");
  check_record<LibraryQuery>(bytes, "LibraryQuery");
  check_record<RemovalPlan>(bytes, "RemovalPlan");
  check_record<RemoveRequest>(bytes, "RemoveRequest");
  check_record<ResolveRemovalRequest>(bytes, "ResolveRemovalRequest");
  check_record<Proof>(bytes, "Proof");
  check_record<Draft>(bytes, "Draft");
  check_record<DraftSaveRequest>(bytes, "DraftSaveRequest");
  check_record<LibraryDownloadBegin>(bytes, "LibraryDownloadBegin");
  check_record<LibraryDownloadObserve>(bytes, "LibraryDownloadObserve");
  check_record<LibrarySyncPage>(bytes, "LibrarySyncPage");
  check_record<WarehouseImportReport>(bytes, "WarehouseImportReport");
  check_record<UseCheck>(bytes, "UseCheck");
  check_record<ProductTermsDetail>(bytes, "ProductTermsDetail");
  return 0;
}
