// What the host shares with its route families: one RouteFacilities, built once at start-up and
// handed to each family's factory (provider_host/routing/route_module.hpp), which keeps what its
// family uses. A family never sees the host itself.
//
// The facilities are a shared core that every started host has (the task store, the library
// database, the clock, the task runtimes, the runtime event queue, diagnostics and the instance
// id) and the services of the configured parts, held by type (RouteParts). Each part is built by
// a small factory in its own file, named in the family list (provider_host/routing/
// route_families.def): a family with a service of its own adds its part's file and one line there.
//
// Built on the start-up thread before the frame loop starts; read-only afterwards. The services
// the parts point to carry their own locks; the demonstration task list is the frame loop's
// thread's alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/host_inputs.hpp"
#include "provider_host/routing/route_parts.hpp"

// Held by pointer: a family that uses the task store or a task runtime includes its header itself.
namespace telvo::orchestrator {
class SqliteTaskStore;
class TaskRuntime;
}  // namespace telvo::orchestrator

namespace telvo::provider_host {

class RuntimeEventQueue;  // provider_host/routing/task_events.hpp

// The task runtimes of the configured parts; each has its event relay. None when its part is not
// configured.
struct HostRuntimes {
  std::shared_ptr<orchestrator::TaskRuntime> acquisition;        // with a warehouse
  std::shared_ptr<orchestrator::TaskRuntime> project_commands;   // with project command sources
  std::shared_ptr<orchestrator::TaskRuntime> environment_tools;  // with environment settings
  std::shared_ptr<orchestrator::TaskRuntime> job_store;          // with a project root

  // In relay order: acquisition, project commands, environment tools, job store.
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> all() const;
};

struct RouteFacilities {
  // The shared core, present in every started host.
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<core::Clock> clock;
  std::string instance_id;  // this process's provider instance: the owner of its project leases
  std::shared_ptr<RuntimeEventQueue> runtime_events;  // where routes queue the task events they commit
  core::DiagnosticSink diagnostics;
  HostRuntimes runtimes;  // opened by the parts that run tasks

  // The services of the configured parts.
  RouteParts parts;

  // The service of type Part; none when its part is not configured.
  template <typename Part>
  std::shared_ptr<Part> part() const {
    return parts.get<Part>();
  }
};

// What a part's factory builds from: the host's inputs and the facilities so far (the core and
// the parts listed before it), to which it adds its services, and the runtime it runs its tasks
// on when it has one.
struct RoutePartContext {
  const HostInputs& inputs;
  RouteFacilities& facilities;
  // Opens a task runtime over the tasks that were open at start-up.
  std::function<Result<std::shared_ptr<orchestrator::TaskRuntime>, HostError>()> open_runtime;
};

}  // namespace telvo::provider_host
