#include "core/file_publish.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "core/file.hpp"
#include "core/file_layer_detail.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace fs = std::filesystem;
using detail::folder_of;

namespace {

using detail::failed_step;

fs::path fresh_temporary_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string name = "." + detail::path_text(target.filename()) + ".tmp-" +
                           std::to_string(detail::current_process_id()) + "-" + std::to_string(++counter);
  return folder_of(target) / path_from_utf8(name);
}

// Step 2: the temporary made new at `path`.
Result<File, IoError> claim_temporary(const fs::path& path, TemporaryClaim claim, std::uint32_t permissions) {
  auto opened = claim == TemporaryClaim::Renew ? claim_new_file(path, permissions) : open_new_file(path, permissions);
  if (!opened) return unexpected(failed_step(std::move(opened).error(), "create temporary", path));
  return opened;
}

// Step 3 on a claimed file: its bytes written, flushed and the file closed.
Result<void, IoError> write_flushed(File& file, const fs::path& path, std::string_view contents) {
  if (auto written = file.write_all(contents); !written)
    return unexpected(failed_step(std::move(written).error(), "write", path));
  if (auto flushed = file.sync(); !flushed) return unexpected(failed_step(std::move(flushed).error(), "flush", path));
  if (auto closed = file.close(); !closed) return unexpected(failed_step(std::move(closed).error(), "close", path));
  return {};
}

Result<void, IoError> flush_folder(const fs::path& folder) {
  if (auto synced = sync_directory(folder); !synced) {
    return unexpected(failed_step(std::move(synced).error(), "flush folder", folder));
  }
  return {};
}

}  // namespace

Result<PublishedFile, IoError> write_durable_file(const DurableFile& request) {
  const fs::path folder = folder_of(request.target);
  // 1.
  if (request.make_folder) {
    if (auto made = ensure_directories_flushed(folder); !made) {
      return unexpected(failed_step(std::move(made).error(), "create folder", folder));
    }
  }
  // 2. A fresh name is tried again when a leftover of an earlier process of the same id holds it.
  const bool in_place = request.publication == Publication::KeepTemporary;
  fs::path temporary = in_place ? request.target : request.temporary.value_or(fs::path());
  File file;
  for (int attempt = 0; !file.is_open(); ++attempt) {
    if (!in_place && !request.temporary) temporary = fresh_temporary_beside(request.target);
    auto claimed = claim_temporary(temporary, request.claim, request.permissions);
    if (claimed) {
      file = std::move(claimed).value();
    } else if (in_place || request.temporary || claimed.error().os_code != EEXIST || attempt == 15) {
      return unexpected(std::move(claimed).error());
    }
  }
  // 3.
  if (auto written = write_flushed(file, temporary, request.contents); !written) {
    (void)file.close();
    (void)remove_file_if_exists(temporary);
    return unexpected(std::move(written).error());
  }
  PublishedFile published{request.target, std::nullopt};
  if (in_place) return published;
  // 4.
  if (request.publication == Publication::Replace) {
    if (auto renamed = rename_path(temporary, request.target); !renamed) {
      (void)remove_file_if_exists(temporary);
      return unexpected(
          failed_step(std::move(renamed).error(), "rename " + detail::path_text(temporary) + " to", request.target));
    }
  } else {
    if (auto linked = link_new_name(temporary, request.target); !linked) {
      (void)remove_file_if_exists(temporary);
      return unexpected(
          failed_step(std::move(linked).error(), "link " + detail::path_text(temporary) + " as", request.target));
    }
    if (auto removed = remove_file(temporary); !removed) {
      published.temporary_left = failed_step(std::move(removed).error(), "remove temporary", temporary);
    }
  }
  // 5.
  TELVO_TRY_VOID(flush_folder(folder));
  return published;
}

Result<PublishedFile, IoError> create_file_once(const fs::path& temporary, const fs::path& target,
                                                std::string_view contents) {
  return write_durable_file(
      {target, contents, temporary, TemporaryClaim::Exclusive, Publication::CreateOnce, true, 0644});
}

std::vector<Result<PublishedFile, IoError>> create_files_once(const fs::path& folder,
                                                              std::span<const NewFileOnce> files) {
  if (files.empty()) return {};
  std::vector<std::optional<IoError>> failures(files.size());
  std::vector<std::optional<IoError>> leftovers(files.size());
  auto fail_all = [&failures](const IoError& error) {
    for (std::optional<IoError>& failure : failures) {
      if (!failure) failure = error;
    }
  };
  if (auto made = ensure_directories_flushed(folder); !made) {
    fail_all(failed_step(std::move(made).error(), "create folder", folder));
  } else {
    // Written in slices, so that a large group holds a bounded number of descriptors.
    constexpr std::size_t kSlice = 64;
    for (std::size_t begin = 0; begin < files.size(); begin += kSlice) {
      const std::size_t end = std::min(files.size(), begin + kSlice);
      std::vector<File> opened(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        auto created = claim_temporary(files[i].temporary, TemporaryClaim::Exclusive, 0644);
        if (!created) {
          failures[i] = std::move(created).error();
          continue;
        }
        File& file = opened[i - begin];
        file = std::move(created).value();
        if (auto written = file.write_all(files[i].contents); !written) {
          failures[i] = failed_step(std::move(written).error(), "write", files[i].temporary);
          (void)file.close();
          (void)remove_file(files[i].temporary);
          continue;
        }
        file.start_writeback();
      }
      for (std::size_t i = begin; i < end; ++i) {
        File& file = opened[i - begin];
        if (!file.is_open()) continue;
        auto flushed = file.sync();
        auto closed = file.close();
        if (!flushed || !closed) {
          failures[i] = !flushed ? failed_step(std::move(flushed).error(), "flush", files[i].temporary)
                                 : failed_step(std::move(closed).error(), "close", files[i].temporary);
          (void)remove_file(files[i].temporary);
        }
      }
    }
    bool linked_any = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (failures[i]) continue;
      if (auto linked = link_new_name(files[i].temporary, files[i].target); !linked) {
        (void)remove_file(files[i].temporary);
        failures[i] = failed_step(std::move(linked).error(), "link " + detail::path_text(files[i].temporary) + " as",
                                  files[i].target);
        continue;
      }
      linked_any = true;
      if (auto removed = remove_file(files[i].temporary); !removed) {
        leftovers[i] = failed_step(std::move(removed).error(), "remove temporary", files[i].temporary);
      }
    }
    if (linked_any) {
      if (auto synced = flush_folder(folder); !synced) fail_all(synced.error());
    }
  }
  std::vector<Result<PublishedFile, IoError>> outcomes;
  outcomes.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failures[i]) {
      outcomes.emplace_back(unexpected(std::move(*failures[i])));
    } else {
      outcomes.emplace_back(PublishedFile{files[i].target, std::move(leftovers[i])});
    }
  }
  return outcomes;
}

Result<void, IoError> replace_file_through_new_temporary(const fs::path& temporary, const fs::path& target,
                                                         std::string_view contents) {
  TELVO_TRY_VOID(
      write_durable_file({target, contents, temporary, TemporaryClaim::Exclusive, Publication::Replace, true, 0644}));
  return {};
}

}  // namespace telvo::core
