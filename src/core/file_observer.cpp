#include "core/file_observer.hpp"

#include "core/file_layer_detail.hpp"

namespace telvo::core::detail {

bool is_flush(FileChange change) {
  return change == FileChange::FlushOpenFile || change == FileChange::FlushFile || change == FileChange::FlushFolder ||
         change == FileChange::FlushFileSystem;
}

}  // namespace telvo::core::detail
