// The job document stores: one JSON file per document ("<id>.json") in one folder per kind
// (approved plans, job build records, inspection evidence, production evidence; stored recipes
// follow the same file rules with their own store). This header holds what every such store
// shares: the store handle, its error, the id rule, the listing of ids, reading one document,
// reading all of them, the stored text form, the two write disciplines over generic JSON
// documents, and the start-up sweep of temporary files.
//
// A store holds nothing but its folder path and where it reports diagnostic lines: no cache, no
// index, no lock. Safety between writers rests on the file system (core/file_publish.hpp). A
// store folder that is a symbolic link, or lies in a linked store root, fails every operation
// with a file system error (core::check_store_folder): nothing is read, written or removed
// through it. Any thread may call any function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

struct JobDocumentStore {
  std::filesystem::path directory;
  // Where the store reports what its callers do not see (the file that failed a listing, a
  // temporary file left behind); empty drops the lines.
  core::DiagnosticSink diagnostics;
};

enum class DocumentStoreErrorKind : std::uint8_t { invalid_input, invalid_data, already_exists, not_found, file_system };

struct DocumentStoreError {
  DocumentStoreErrorKind kind = DocumentStoreErrorKind::file_system;
  std::string message;
  int os_code = 0;  // the operating system's error number, when there is one

  static DocumentStoreError of(DocumentStoreErrorKind kind, std::string message) {
    return DocumentStoreError{kind, std::move(message), 0};
  }
  // A missing file or folder is not found, an existing target of a create already exists,
  // refused content invalid data; the message is the file layer's text.
  static DocumentStoreError from_io(const core::IoError& error);
  const std::string& to_string() const { return message; }
};

// 1 to 128 bytes, each an ASCII letter, digit, "_" or "-".
bool is_valid_document_id(std::string_view id);

// The ids of the folder's documents, sorted by bytes: every entry whose name (made text with
// U+FFFD for bytes that are not UTF-8) is longer than 4 bytes and ends in ".json", less that
// ending; names beginning with "." and longer than ".json" are skipped; a file named ".json"
// gives the empty id. Entries are not filtered by type. A folder that cannot be read fails.
Result<std::vector<std::string>, DocumentStoreError> list_json_document_ids(const std::filesystem::path& directory);

// The indented text of a document (two spaces a level, members in the document's order).
std::string render_json_document_pretty(const json::Value& document);
// What a stored file holds: that text and one line feed.
std::string render_json_document_file(const json::Value& document);

struct DocumentStoreTexts;

// The file of an id, after the id check (invalid input with the store's message).
Result<std::filesystem::path, DocumentStoreError> json_document_path(const std::filesystem::path& directory,
                                                                     std::string_view id,
                                                                     const DocumentStoreTexts& texts);

// A kind's own entries into the operations below, for the kinds that name them: the file of an
// id (build records, inspections) and the listing of ids (inspections). The operations go through
// them where set, else through json_document_path and list_json_document_ids.
using DocumentPathFn = Result<std::filesystem::path, DocumentStoreError> (*)(const std::filesystem::path& directory,
                                                                             std::string_view id);
using DocumentIdsFn = Result<std::vector<std::string>, DocumentStoreError> (*)(const JobDocumentStore& store);

// The texts of one kind of store, and its own entries.
struct DocumentStoreTexts {
  std::string_view invalid_id;  // "invalid plan id", ...
  std::string_view noun;        // "plan", ... (diagnostic lines)
  DocumentPathFn path_of = nullptr;
  DocumentIdsFn ids_of = nullptr;
};

// One document: none when its file (or the folder) does not exist; a text that is not one JSON
// value (UTF-8 strings, at most 127 open levels, only white space after it) is invalid data.
// Nothing inside the document is checked.
Result<std::optional<json::Value>, DocumentStoreError> read_json_document(const JobDocumentStore& store,
                                                                          std::string_view id,
                                                                          const DocumentStoreTexts& texts);

// The bytes of one document's file, for readers that go from the text straight to a record:
// none when the file (or the folder) does not exist.
Result<std::optional<std::string>, DocumentStoreError> read_json_document_bytes(const JobDocumentStore& store,
                                                                                std::string_view id,
                                                                                const DocumentStoreTexts& texts);

// Every document in id order; a folder that does not exist (or cannot be examined) is the empty
// list and is not created. The first failure, an entry whose id breaks the rule included, fails
// the whole listing and is reported as one diagnostic line naming the file; a document gone
// since the folder was read is skipped.
Result<std::vector<json::Value>, DocumentStoreError> list_json_documents(const JobDocumentStore& store,
                                                                         const DocumentStoreTexts& texts);

// Replace-write: the rendered file goes to ".<id>.tmp" (already exists when that file is there)
// and is renamed over "<id>.json".
Result<void, DocumentStoreError> replace_json_document(const std::filesystem::path& directory, std::string_view id,
                                                       const json::Value& document, const DocumentStoreTexts& texts);

// Create-once write through ".<id>.tmp": already exists when "<id>.json" or the temporary file
// is there. Returns the stored file's path; a temporary file left after the link is reported as
// one diagnostic line and the write succeeds.
Result<std::filesystem::path, DocumentStoreError> create_json_document_once(const JobDocumentStore& store,
                                                                            std::string_view id,
                                                                            const json::Value& document,
                                                                            const DocumentStoreTexts& texts);

// One document of a create-once group.
struct NewJsonDocument {
  std::string id;
  json::Value document;
};

// Create-once of several documents as one group (core::create_files_once): each document is
// stored as by create_json_document_once and gets its own outcome, in the order given, while the
// store's folder is flushed once for the whole group. An id that breaks the rule fails that
// document alone.
std::vector<Result<std::filesystem::path, DocumentStoreError>> create_json_documents_once(
    const JobDocumentStore& store, std::span<const NewJsonDocument> documents, const DocumentStoreTexts& texts);

// The start-up sweep, run while the provider lock is held (so no writer of this process or of
// another one is at work): removes every ".*.tmp" file that a crashed write left in the
// folders. A missing folder is fine; each failure is one diagnostic line, one of the two texts
// below ("{...}" filled in, core/line_text.hpp). Returns how many files were removed.
inline constexpr std::string_view kSweepFolderFailed = "TELVO provider: cannot sweep temporary files of {folder}: {error}";
inline constexpr std::string_view kSweepFileFailed = "TELVO provider: cannot remove temporary file {file}: {error}";
std::size_t sweep_temporary_documents(std::span<const std::filesystem::path> directories,
                                      const core::DiagnosticSink& diagnostics);

}  // namespace telvo::orchestrator
