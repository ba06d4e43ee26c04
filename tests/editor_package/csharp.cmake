# The steps of the editor package's C# tests, one per ctest test (cmake -P with -DSTEP=...):
#   package  the stand-in assemblies, then the 41 scripts of editor-package/ as they stand into
#            Telvo.Editor.dll (warnings are errors; CS0649 is allowed: JsonUtility fills records);
#   staging  the base scripts as a staging project holds them, written by the system's own
#            staging function, against that project's Modular Avatar stub;
#   nunit    Telvo.Editor.Tests.dll from tests/editor_package/*.cs (NUnit 2.6's framework), run
#            under mono by our own runner (runner/TestRunner.cs says why not the NUnit console)
#            against the assemblies of the package step.
# A missing tool is a failure, never a skip. Every tool runs within a bound (`_run`'s TIMEOUT); one
# that runs out is a failure that names it.
set(_stubs ${SOURCE_DIR}/tests/editor_package/stubs)
set(_csharp -target:library -langversion:7.2 -nologo)

function(_require)
  foreach(_tool ${ARGN})
    if(NOT ${_tool} OR ${_tool} MATCHES "-NOTFOUND$")
      message(FATAL_ERROR "${_tool} is not installed; run scripts/setup (mono-mcs, mono-runtime, libnunit-cil-dev, nunit-console).")
    endif()
  endforeach()
endfunction()

# Far beyond what a step's tool takes on a loaded two-core machine (seconds), within ctest's 300.
set(_tool_seconds 240)

function(_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out
                  TIMEOUT ${_tool_seconds})
  if(NOT _out STREQUAL "")
    message("${_out}")
  endif()
  if(NOT _rc EQUAL 0)
    list(JOIN ARGN " " _shown)
    message(FATAL_ERROR "failed (${_rc}): ${_shown}")
  endif()
endfunction()

function(_fresh dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
endfunction()

# The stand-in UnityEngine and UnityEditor assemblies, built from our own sources.
function(_unity_stubs dir)
  _run(${MCS} ${_csharp} -warnaserror -out:${dir}/UnityEngine.dll ${_stubs}/UnityEngine.cs)
  _run(${MCS} ${_csharp} -warnaserror -r:${dir}/UnityEngine.dll -out:${dir}/UnityEditor.dll ${_stubs}/UnityEditor.cs)
endfunction()

function(_expect_count list count what)
  list(LENGTH ${list} _n)
  if(NOT _n EQUAL ${count})
    message(FATAL_ERROR "expected ${count} ${what}, found ${_n}: ${${list}}")
  endif()
endfunction()

if(STEP STREQUAL "package")
  _require(MCS)
  set(_dir ${WORK}/package)
  _fresh(${_dir})
  _unity_stubs(${_dir})
  _run(${MCS} ${_csharp} -warnaserror -r:${_dir}/UnityEngine.dll -out:${_dir}/nadena.dev.modular-avatar.core.dll
       ${_stubs}/ModularAvatar.cs)
  file(GLOB_RECURSE _scripts ${SOURCE_DIR}/editor-package/*.cs)
  list(SORT _scripts)
  _expect_count(_scripts 41 "scripts in editor-package/")
  _run(${MCS} ${_csharp} -define:UNITY_EDITOR -warnaserror -nowarn:649 -r:${_dir}/UnityEngine.dll -r:${_dir}/UnityEditor.dll
       -r:${_dir}/nadena.dev.modular-avatar.core.dll -out:${_dir}/Telvo.Editor.dll ${_scripts})

elseif(STEP STREQUAL "staging")
  _require(MCS STAGING_TOOL)
  set(_dir ${WORK}/staging)
  _fresh(${_dir})
  _run(${STAGING_TOOL} ${_dir}/Packages)
  # The assembly definition names the stub's assembly; the stub is compiled as that assembly.
  file(READ ${_dir}/Packages/com.dwex.telvo/Editor/Telvo.Editor.asmdef _asmdef)
  string(JSON _reference GET "${_asmdef}" references 0)
  file(GLOB _stub_asmdef ${_dir}/Packages/${_reference}/*.asmdef)
  _expect_count(_stub_asmdef 1 "assembly definitions in the stub package ${_reference}")
  file(READ ${_stub_asmdef} _stub_definition)
  string(JSON _stub_name GET "${_stub_definition}" name)
  if(NOT _stub_name STREQUAL _reference)
    message(FATAL_ERROR "the stub assembly is ${_stub_name}, the package references ${_reference}")
  endif()
  _unity_stubs(${_dir})
  file(GLOB _stub_sources ${_dir}/Packages/${_reference}/*.cs)
  _run(${MCS} ${_csharp} -r:${_dir}/UnityEngine.dll -out:${_dir}/${_reference}.dll ${_stub_sources})
  file(GLOB_RECURSE _scripts ${_dir}/Packages/com.dwex.telvo/*.cs)
  list(SORT _scripts)
  _expect_count(_scripts 6 "base scripts in the staging package")
  _run(${MCS} ${_csharp} -define:UNITY_EDITOR -warnaserror -nowarn:649 -r:${_dir}/UnityEngine.dll -r:${_dir}/UnityEditor.dll
       -r:${_dir}/${_reference}.dll -out:${_dir}/Telvo.Editor.dll ${_scripts})

elseif(STEP STREQUAL "nunit")
  _require(MCS MONO)
  set(_dir ${WORK}/nunit)
  _fresh(${_dir})
  file(GLOB _assemblies ${WORK}/package/*.dll)
  _expect_count(_assemblies 4 "assemblies from editor_package_compile")
  file(COPY ${_assemblies} DESTINATION ${_dir})
  file(GLOB _tests ${SOURCE_DIR}/tests/editor_package/*.cs)
  list(SORT _tests)
  _run(${MCS} ${_csharp} -warnaserror -define:UNITY_EDITOR -pkg:nunit -r:${_dir}/Telvo.Editor.dll -r:${_dir}/UnityEngine.dll
       -r:${_dir}/UnityEditor.dll -r:${_dir}/nadena.dev.modular-avatar.core.dll -out:${_dir}/Telvo.Editor.Tests.dll ${_tests})
  _run(${MCS} -nologo -langversion:7.2 -warnaserror -pkg:nunit -out:${_dir}/TestRunner.exe
       ${SOURCE_DIR}/tests/editor_package/runner/TestRunner.cs)
  _run(${CMAKE_COMMAND} -E env TELVO_SOURCE_DIR=${SOURCE_DIR} ${MONO} ${_dir}/TestRunner.exe ${_dir}/Telvo.Editor.Tests.dll)

else()
  message(FATAL_ERROR "unknown step '${STEP}'")
endif()
