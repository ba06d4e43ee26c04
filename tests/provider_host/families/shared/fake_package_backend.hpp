// The scripted package backend of the VPM tests (project_manager/vpm/fake_package_backend.hpp),
// under the names the route tests use. Any thread.
#pragma once

#include "project_manager/vpm/fake_package_backend.hpp"

namespace telvo::provider_host::test {

using namespace project_manager;
using core::AppErrorV1;
using project_manager::test::backend_error;
using project_manager::test::FakePackageBackend;

}  // namespace telvo::provider_host::test
