// The process that the killed-import test kills: it imports the folder named by its second
// argument into the warehouse named by its third (library mode, recorded in the library database
// named by its first), and when two copies wait under temporary names (one written and waiting
// for its batch, one just opened) it writes "copying" to standard output and stops inside the
// copy until it is killed. Ending on its own (exit code 3) means the import never got there.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "bdl_store/bdl_store.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "platform/environment.hpp"
#include "platform/std_streams.hpp"

using namespace telvo;

namespace {

std::size_t temporaries_below(const std::filesystem::path& root) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".telvo-import-")) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  platform::set_std_streams_binary();
  const auto read = platform::program_arguments(argc, argv);
  if (!read) return 2;
  const std::vector<std::string>& arguments = *read;
  if (arguments.size() != 3) return 2;
  auto store = bdl_store::open_bdl_store(core::path_from_utf8(arguments[0]));
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  const std::filesystem::path warehouse = core::path_from_utf8(arguments[2]);
  const core::SystemClock clock;
  acquisition::ImportContext context;
  context.warehouse_root = warehouse;
  context.store = store->get();
  context.clock = &clock;
  // Asked before every read of a copy, among other places.
  const acquisition::CancelCheck stall_inside_the_copy = [&] {
    if (temporaries_below(warehouse) < 2) return false;
    if (!platform::write_all(platform::kStdoutFd, "copying\n")) std::_Exit(4);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  auto imported = acquisition::intake_import_source(context, core::path_from_utf8(arguments[1]), true, false,
                                                    stall_inside_the_copy, {});
  if (!imported) std::fprintf(stderr, "%s\n", acquisition::format_import_error(imported.error()).c_str());
  return 3;
}
