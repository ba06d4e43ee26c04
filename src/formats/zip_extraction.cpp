#include "formats/zip_extraction.hpp"

#include <string_view>
#include <unordered_map>

#include "formats/zip_entry_names.hpp"

namespace telvo::formats {
namespace {

Unexpected<std::string> fail(std::string_view code) { return unexpected(std::string(code)); }

bool cancelled(const ZipCancelCheck& is_cancelled) { return is_cancelled && is_cancelled(); }

}  // namespace

Result<std::vector<PlannedZipEntry>, std::string> plan_zip_extraction(const ZipArchive& archive,
                                                                      const ZipExtractionLimits& limits,
                                                                      const ZipCancelCheck& is_cancelled) {
  const std::uint64_t count = archive.entry_count();
  if (count > limits.max_entries) return fail("zip_limit_exceeded");
  std::vector<PlannedZipEntry> planned;
  planned.reserve(count);
  std::unordered_map<std::string, bool> seen;  // collision key -> is a directory
  std::uint64_t total = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (cancelled(is_cancelled)) return fail("cancelled");
    auto info = archive.entry(index);
    if (!info) return fail("zip_invalid");
    if (info->encrypted) return fail("zip_encrypted");
    if (info->unix_mode) {
      const std::uint32_t type = *info->unix_mode & 0xF000u;
      if (type != 0 && type != 0x4000u && type != 0x8000u) return fail("zip_unsafe_path");
    }
    auto member_path = normalize_zip_entry_name(decode_zip_entry_name(info->raw_name));
    if (!member_path) return fail("zip_unsafe_path");
    const char last = info->raw_name.empty() ? '\0' : info->raw_name.back();
    const bool is_directory = last == '/' || last == '\\';
    if (!seen.emplace(zip_collision_key(*member_path), is_directory).second) return fail("zip_path_collision");
    if (info->declared_size > limits.max_total_bytes - total) return fail("zip_limit_exceeded");
    total += info->declared_size;
    planned.push_back({std::move(*member_path), index, is_directory, info->declared_size});
  }
  // A file entry may not also be the folder of another entry.
  for (const PlannedZipEntry& entry : planned) {
    const std::string key = zip_collision_key(entry.member_path);
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const auto found = seen.find(key.substr(0, slash));
      if (found != seen.end() && !found->second) return fail("zip_path_collision");
    }
  }
  return planned;
}

Result<ZipEntryStream, std::string> ZipEntryStream::open(ZipArchive& archive, const PlannedZipEntry& entry) {
  auto reader = archive.open_entry(entry.entry_index);
  if (!reader) return fail(zip_error_code(reader.error()));
  return ZipEntryStream(std::move(reader).value(), entry.declared_size);
}

Result<std::size_t, std::string> ZipEntryStream::next(std::span<std::uint8_t> buffer,
                                                      const ZipExtractionLimits& limits,
                                                      std::uint64_t& written) {
  auto got = reader_->read(buffer);
  if (!got) return fail("zip_invalid");
  const std::size_t k = *got;
  if (k == 0) {
    if (entry_bytes_ != declared_size_) return fail("zip_invalid");
    return std::size_t{0};
  }
  if (k > limits.max_total_bytes || written > limits.max_total_bytes - k) return fail("zip_limit_exceeded");
  // The declared size bounds what an entry may yield: a lying header stops here, not at the disk.
  if (k > declared_size_ - entry_bytes_) return fail("zip_invalid");
  written += k;
  entry_bytes_ += k;
  return k;
}

Result<void, std::string> stream_zip_entry(ZipArchive& archive, const PlannedZipEntry& entry,
                                           const ZipExtractionLimits& limits, std::uint64_t& written,
                                           std::span<std::uint8_t> buffer,
                                           const ZipCancelCheck& is_cancelled, const ZipChunkSink& sink) {
  TELVO_TRY(ZipEntryStream stream, ZipEntryStream::open(archive, entry));
  while (true) {
    if (cancelled(is_cancelled)) return fail("cancelled");
    TELVO_TRY(const std::size_t k, stream.next(buffer, limits, written));
    if (k == 0) return {};
    if (auto taken = sink(std::span<const std::uint8_t>(buffer.data(), k)); !taken) return taken;
  }
}

}  // namespace telvo::formats
