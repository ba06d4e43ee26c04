// The "packages." family: seventeen methods over the VPM package backend. Five queries are answered
// at once; the commands check their parameters, the project's registration and the backend's
// capability, submit their package operation (project_manager/vpm/package_operations.hpp) on the
// project service's runtime and answer its receipt.
//
// Checks run in a fixed order and the first failure answers: backend, method name, project
// service, parameters, registered project, capability. Projects are registered when a path in
// the environment managers' settings equals the request's `projectPath` byte for byte, read
// afresh for every request.
//
// Runs on the frame loop's thread; started bodies run on their own task threads.
#pragma once

#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// Unavailable without the package backend.
RouteModulePtr make_packages_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
