#include "provider_host/host/census.hpp"

#include <chrono>
#include <set>
#include <thread>

#include "core/line_text.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::StoreResult;
using orchestrator::TaskState;

constexpr auto kPollInterval = std::chrono::milliseconds(25);

json::Value entry(const std::string& task_id, std::uint64_t revision, TaskState state) {
  json::Object out;
  out.insert("taskId", json::Value(task_id));
  out.insert("revision", json::Value(revision));
  out.insert("state", json::Value(orchestrator::task_state_name(state)));
  return json::Value(std::move(out));
}

// A stored task that blocks, appended when its row exists and is active.
StoreResult<void> append_stored_task(const ShutdownServices& services, const std::string& task_id, json::Array& out) {
  TELVO_TRY(auto row, services.store->load_task(task_id));
  if (row && orchestrator::is_active_state(row->state)) out.push_back(entry(row->task_id, row->revision, row->state));
  return {};
}

json::Value wait_answer(std::string_view outcome, json::Array blocking) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("outcome", json::Value(outcome));
  out.insert("blockingTasks", json::Value(std::move(blocking)));
  return json::Value(std::move(out));
}

}  // namespace

StoreResult<json::Array> collect_running_tasks(const ShutdownServices& services) {
  json::Array out;
  // Every runtime, not only the environment tools one: imports, downloads and package
  // operations of this process write files too, and must not be cut off by a "safe" stop.
  std::set<std::string, std::less<>> seen;
  for (const auto& runtime : services.runtimes) {
    auto listed = runtime->list_active_runtime_tasks();
    if (!listed.has_value()) core::fatal(listed.error().code);
    for (const auto& status : *listed) {
      if (!orchestrator::is_active_state(status.state) || status.must_stop) continue;
      if (!seen.insert(status.task_id).second) continue;
      out.push_back(entry(status.task_id, status.revision, status.state));
    }
  }
  if (services.material) {
    auto running = services.material->running.lock_or_fatal();
    for (const auto& [task_id, flag] : *running) TELVO_TRY_VOID(append_stored_task(services, task_id, out));
  }
  TELVO_TRY(auto leases, services.store->list_leased_projects());
  for (const auto& lease : leases) {
    if (lease.owner_instance_id != services.instance_id || lease.recovery_required) continue;
    TELVO_TRY_VOID(append_stored_task(services, lease.task_id, out));
  }
  return out;
}

StoreResult<json::Array> collect_interrupted_tasks(const ShutdownServices& services) {
  TELVO_TRY(json::Array out, collect_running_tasks(services));
  if (!services.demo_tasks) return out;
  std::set<std::string, std::less<>> seen;
  for (const json::Value& listed : out) seen.insert(listed.get("taskId")->as_string());
  for (const auto& [key, task] : services.demo_tasks->tasks()) {
    if (seen.insert(key.second).second) out.push_back(entry(key.second, task.revision, task.state));
  }
  return out;
}

std::string tasks_cut_off_text(const ShutdownServices& services) {
  std::set<std::string, std::less<>> ids;
  for (const auto& runtime : services.runtimes) {
    auto listed = runtime->list_active_runtime_tasks();
    if (!listed.has_value()) continue;
    for (const auto& status : *listed) {
      if (orchestrator::is_active_state(status.state) && !status.must_stop) ids.insert(status.task_id);
    }
  }
  if (services.material) {
    if (auto running = services.material->running.lock(); running.has_value()) {
      for (const auto& [task_id, flag] : **running) ids.insert(task_id);
    }
  }
  if (services.demo_tasks) ids.merge(services.demo_tasks->ids_any_thread());
  if (ids.empty()) return {};
  std::string listed;
  for (const std::string& id : ids) listed += (listed.empty() ? "" : ", ") + id;
  return core::fill_line(kTasksCutOff, {listed});
}

Result<DispatchOutcome, HostError> wait_for_blocking_tasks(const ShutdownServices& services, std::uint64_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // A time-out past what the clock can hold saturates at a deadline that never comes.
  const auto room_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start).count();
  const auto deadline = timeout_ms >= static_cast<std::uint64_t>(room_ms)
                            ? Clock::time_point::max()
                            : start + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
  for (;;) {
    auto census = collect_running_tasks(services);
    if (!census.has_value()) {
      return DispatchOutcome::response(code_payload(codes::provider::kPersistenceFailed));
    }
    if (census->empty()) return DispatchOutcome::shutdown_completion(wait_answer("safe_to_stop", {}));
    const auto now = Clock::now();
    if (now >= deadline) {
      return DispatchOutcome::response(wait_answer("needs_user_choice", std::move(census).value()));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kPollInterval));
  }
}

}  // namespace telvo::provider_host
