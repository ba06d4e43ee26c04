#include "orchestrator/documents/document_store.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/file_publish.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/line_text.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {

namespace {

// Documents are small; the cap keeps one damaged file from exhausting memory.
constexpr std::uint64_t kMaxDocumentBytes = 64ULL * 1024 * 1024;
constexpr std::string_view kJsonSuffix = ".json";
constexpr std::string_view kLinePrefix = "TELVO provider: ";

std::filesystem::path temporary_path(const std::filesystem::path& directory, std::string_view id) {
  return directory / core::path_from_utf8("." + std::string(id) + ".tmp");
}

// The store's folder may not be a link (core::check_store_folder).
Result<void, DocumentStoreError> check_folder(const std::filesystem::path& directory) {
  if (auto checked = core::check_store_folder(directory); !checked) {
    return unexpected(DocumentStoreError::from_io(checked.error()));
  }
  return {};
}

void report_leftover(const JobDocumentStore& store, const DocumentStoreTexts& texts, std::string_view id,
                     const core::IoError& error) {
  core::report(store.diagnostics, std::string(kLinePrefix) + std::string(texts.noun) + " " + std::string(id) +
                                      " stored, but its temporary file " +
                                      core::path_utf8_lossy(temporary_path(store.directory, id)) +
                                      " stays until the next start: " + error.to_string());
}

// The file of an id through the kind's own entry where it has one.
Result<std::filesystem::path, DocumentStoreError> document_path_of(const std::filesystem::path& directory,
                                                                   std::string_view id,
                                                                   const DocumentStoreTexts& texts) {
  if (texts.path_of != nullptr) return texts.path_of(directory, id);
  return json_document_path(directory, id, texts);
}

}  // namespace

DocumentStoreError DocumentStoreError::from_io(const core::IoError& error) {
  using K = DocumentStoreErrorKind;
  K kind = K::file_system;
  switch (error.kind) {
    case core::IoErrc::Os:
      if (error.os_code == ENOENT) kind = K::not_found;
      if (error.os_code == EEXIST) kind = K::already_exists;
      break;
    case core::IoErrc::NotFound:
      kind = K::not_found;
      break;
    case core::IoErrc::AlreadyExists:
      kind = K::already_exists;
      break;
    case core::IoErrc::InvalidInput:
      kind = K::invalid_input;
      break;
    case core::IoErrc::InvalidData:
    case core::IoErrc::TooLarge:
      kind = K::invalid_data;
      break;
    case core::IoErrc::UnsafePath:
    case core::IoErrc::NotRegular:
    case core::IoErrc::SizeMismatch:
    case core::IoErrc::Cancelled:
      break;
  }
  return DocumentStoreError{kind, error.to_string(), error.os_code};
}

bool is_valid_document_id(std::string_view id) { return core::is_id_text(id, 128); }

Result<std::vector<std::string>, DocumentStoreError> list_json_document_ids(const std::filesystem::path& directory) {
  TELVO_TRY_VOID(check_folder(directory));
  auto entries = core::list_directory(directory);
  if (!entries) return unexpected(DocumentStoreError::from_io(entries.error()));
  std::vector<std::string> ids;
  for (const core::DirectoryEntry& entry : *entries) {
    std::string name = core::utf8_lossy(entry.name);
    if (name.size() <= 4 || !name.ends_with(kJsonSuffix)) continue;
    if (name.front() == '.' && name.size() > kJsonSuffix.size()) continue;
    name.resize(name.size() - kJsonSuffix.size());
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string render_json_document_pretty(const json::Value& document) {
  std::string text;
  text.reserve(json::pretty_size_hint(document) + 16);  // room for the file's line feed too
  json::write_json_value_pretty(document, text);
  return text;
}

std::string render_json_document_file(const json::Value& document) {
  std::string text = render_json_document_pretty(document);
  text.push_back('\n');
  return text;
}

Result<std::filesystem::path, DocumentStoreError> json_document_path(const std::filesystem::path& directory,
                                                                     std::string_view id,
                                                                     const DocumentStoreTexts& texts) {
  if (!is_valid_document_id(id)) {
    return unexpected(DocumentStoreError::of(DocumentStoreErrorKind::invalid_input, std::string(texts.invalid_id)));
  }
  TELVO_TRY_VOID(check_folder(directory));
  return directory / core::path_from_utf8(std::string(id) + std::string(kJsonSuffix));
}

Result<std::optional<std::string>, DocumentStoreError> read_json_document_bytes(const JobDocumentStore& store,
                                                                                std::string_view id,
                                                                                const DocumentStoreTexts& texts) {
  TELVO_TRY(const std::filesystem::path path, document_path_of(store.directory, id, texts));
  auto bytes = core::read_file(path, kMaxDocumentBytes);
  if (!bytes) {
    if (bytes.error().is_not_found()) return std::optional<std::string>();
    return unexpected(DocumentStoreError::from_io(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<json::Value>, DocumentStoreError> read_json_document(const JobDocumentStore& store,
                                                                          std::string_view id,
                                                                          const DocumentStoreTexts& texts) {
  TELVO_TRY(const std::optional<std::string> bytes, read_json_document_bytes(store, id, texts));
  if (!bytes) return std::optional<json::Value>();
  auto value = json::parse_json_value_from_slice(*bytes);
  if (!value) {
    return unexpected(DocumentStoreError::of(DocumentStoreErrorKind::invalid_data, value.error().to_string()));
  }
  return std::optional<json::Value>(std::move(*value));
}

Result<std::vector<json::Value>, DocumentStoreError> list_json_documents(const JobDocumentStore& store,
                                                                         const DocumentStoreTexts& texts) {
  std::vector<json::Value> documents;
  if (!core::path_exists(store.directory)) return documents;
  auto failed = [&](const std::filesystem::path& where, DocumentStoreError error) {
    core::report(store.diagnostics, std::string(kLinePrefix) + std::string(texts.noun) + " listing of " +
                                        core::path_utf8_lossy(store.directory) + " failed at " + core::path_utf8_lossy(where) + ": " +
                                        error.message);
    return unexpected(std::move(error));
  };
  auto ids = texts.ids_of != nullptr ? texts.ids_of(store) : list_json_document_ids(store.directory);
  if (!ids) return failed(store.directory, std::move(ids).error());
  documents.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto document = read_json_document(store, id, texts);
    if (!document) return failed(store.directory / core::path_from_utf8(id + std::string(kJsonSuffix)), std::move(document).error());
    if (*document) documents.push_back(std::move(**document));
  }
  return documents;
}

Result<void, DocumentStoreError> replace_json_document(const std::filesystem::path& directory, std::string_view id,
                                                       const json::Value& document, const DocumentStoreTexts& texts) {
  TELVO_TRY(const std::filesystem::path target, document_path_of(directory, id, texts));
  const std::string text = render_json_document_file(document);
  auto written = core::replace_file_through_new_temporary(temporary_path(directory, id), target, text);
  if (!written) return unexpected(DocumentStoreError::from_io(written.error()));
  return {};
}

Result<std::filesystem::path, DocumentStoreError> create_json_document_once(const JobDocumentStore& store,
                                                                            std::string_view id,
                                                                            const json::Value& document,
                                                                            const DocumentStoreTexts& texts) {
  TELVO_TRY(const std::filesystem::path target, document_path_of(store.directory, id, texts));
  const std::string text = render_json_document_file(document);
  auto published = core::create_file_once(temporary_path(store.directory, id), target, text);
  if (!published) return unexpected(DocumentStoreError::from_io(published.error()));
  if (published->temporary_left) report_leftover(store, texts, id, *published->temporary_left);
  return std::move(published->target);
}

std::vector<Result<std::filesystem::path, DocumentStoreError>> create_json_documents_once(
    const JobDocumentStore& store, std::span<const NewJsonDocument> documents, const DocumentStoreTexts& texts) {
  std::vector<std::optional<DocumentStoreError>> refused(documents.size());
  std::vector<std::string> texts_of(documents.size());
  std::vector<core::NewFileOnce> files;
  files.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto target = document_path_of(store.directory, documents[i].id, texts);
    if (!target) {
      refused[i] = std::move(target).error();
      continue;
    }
    texts_of[i] = render_json_document_file(documents[i].document);
    files.push_back(core::NewFileOnce{temporary_path(store.directory, documents[i].id), std::move(*target), texts_of[i]});
  }
  std::vector<Result<core::PublishedFile, core::IoError>> published = core::create_files_once(store.directory, files);
  std::vector<Result<std::filesystem::path, DocumentStoreError>> outcomes;
  outcomes.reserve(documents.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (refused[i]) {
      outcomes.emplace_back(unexpected(std::move(*refused[i])));
      continue;
    }
    auto& file = published[next++];
    if (!file) {
      outcomes.emplace_back(unexpected(DocumentStoreError::from_io(file.error())));
      continue;
    }
    if (file->temporary_left) report_leftover(store, texts, documents[i].id, *file->temporary_left);
    outcomes.emplace_back(std::move(file->target));
  }
  return outcomes;
}

std::size_t sweep_temporary_documents(std::span<const std::filesystem::path> directories,
                                      const core::DiagnosticSink& diagnostics) {
  std::size_t removed = 0;
  for (const std::filesystem::path& directory : directories) {
    if (auto checked = core::check_store_folder(directory); !checked) {
      core::report(diagnostics,
                   core::fill_line(kSweepFolderFailed, {core::path_utf8_lossy(directory), checked.error().to_string()}));
      continue;
    }
    auto entries = core::list_directory(directory);
    if (!entries) {
      if (!entries.error().is_not_found()) {
        core::report(diagnostics,
                     core::fill_line(kSweepFolderFailed, {core::path_utf8_lossy(directory), entries.error().to_string()}));
      }
      continue;
    }
    for (const core::DirectoryEntry& entry : *entries) {
      const std::string& name = entry.name;
      if (name.size() < 5 || name.front() != '.' || !name.ends_with(".tmp")) continue;
      auto gone = core::remove_file_if_exists(directory / entry.file_name);
      if (!gone) {
        core::report(diagnostics,
                     core::fill_line(kSweepFileFailed, {core::path_utf8_lossy(directory / entry.file_name), gone.error().to_string()}));
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace telvo::orchestrator
