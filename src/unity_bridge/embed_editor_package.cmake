# Writes OUTPUT, a C++ source defining telvo::unity_bridge::bridge_package_base_files() and
# bridge_package_kelm_files(): the files of the editor package's two tables, in table order, each
# as its path below the package folder and its complete text (a raw string literal), read from
# PACKAGE_DIR. A missing file, a byte-order mark, a carriage return or a missing final line feed
# fails the build: the tables are written into projects byte for byte.
set(_base_files
  "package.json"
  "package.json.meta"
  "Editor.meta"
  "Editor/AssemblyInfo.cs"
  "Editor/AssemblyInfo.cs.meta"
  "Editor/Telvo.Editor.asmdef"
  "Editor/Telvo.Editor.asmdef.meta"
  "Editor/Bridge.meta"
  "Editor/Bridge/BridgeCommandProcessor.cs"
  "Editor/Bridge/BridgeCommandProcessor.cs.meta"
  "Editor/Bridge/BridgeEntryPoint.cs"
  "Editor/Bridge/BridgeEntryPoint.cs.meta"
  "Editor/Bridge/BridgeProtocol.cs"
  "Editor/Bridge/BridgeProtocol.cs.meta"
  "Editor/Bridge/BridgePreviewBake.cs"
  "Editor/Bridge/BridgePreviewBake.cs.meta"
  "Editor/Bridge/BridgeResultJson.cs"
  "Editor/Bridge/BridgeResultJson.cs.meta")

# A script keeps its path once shipped: installing only writes files, so a renamed or dropped
# script would stay in projects that hold an older package and define its types twice. New
# scripts join the end.
set(_kelm_scripts
  "KelmProductionEntryPoint.LocalTest.cs"
  "KelmProductionEntryPoint.Close.cs"
  "KelmFaceTracking.cs"
  "KelmFaceTrackingSession.cs"
  "-"
  "KelmProductionEntryPoint.cs"
  "KelmProductionEntryPoint.OutfitRemoval.cs"
  "KelmProductionEntryPoint.Fits.cs"
  "KelmProductionEntryPoint.Release.cs"
  "KelmProductionEntryPoint.SdkReview.cs"
  "KelmParameterBudget.cs"
  "KelmProductionEntryPoint.TextureMemory.cs"
  "KelmProductionEntryPoint.Footprint.cs"
  "KelmProductionEntryPoint.Optimizer.cs"
  "KelmProductionEntryPoint.SceneObservation.cs"
  "KelmBatchRun.cs"
  "KelmOperation.cs"
  "KelmPrepare.cs"
  "KelmInspect.cs"
  "KelmAssemble.cs"
  "KelmSdkFix.cs"
  "KelmOutfitRemove.cs"
  "KelmOptimizer.cs"
  "KelmTextureImport.cs"
  "KelmTurntable.cs"
  "KelmFaceTrackingPatch.cs"
  "KelmEditorJob.cs"
  "KelmOpenJob.cs"
  "KelmCloseJob.cs"
  "KelmUploadJob.cs"
  "KelmLocalTestJob.cs"
  "KelmSdkBuilder.cs"
  "KelmRunRecords.cs"
  "KelmHelpers.cs"
  "KelmOwnership.cs"
  "KelmObjectPaths.cs")
set(_kelm_files "")
foreach(_script IN LISTS _kelm_scripts)
  if(_script STREQUAL "-")
    list(APPEND _kelm_files "Editor/Kelm.meta")
  else()
    list(APPEND _kelm_files "Editor/Kelm/${_script}" "Editor/Kelm/${_script}.meta")
  endif()
endforeach()

function(_embed_rows out)
  set(_rows "")
  foreach(_file IN LISTS ARGN)
    set(_path "${PACKAGE_DIR}/${_file}")
    if(NOT EXISTS "${_path}" OR IS_DIRECTORY "${_path}")
      message(FATAL_ERROR "editor package file ${_file} is missing")
    endif()
    file(READ "${_path}" _head LIMIT 3 HEX)
    if(_head STREQUAL "efbbbf")
      message(FATAL_ERROR "${_file} starts with a byte-order mark")
    endif()
    file(READ "${_path}" _text)
    string(FIND "${_text}" "\r" _cr)
    if(NOT _cr EQUAL -1)
      message(FATAL_ERROR "${_file} contains a carriage return")
    endif()
    if(NOT _text MATCHES "\n$")
      message(FATAL_ERROR "${_file} does not end with a line feed")
    endif()
    string(FIND "${_text}" ")telvopkg\"" _clash)
    if(NOT _clash EQUAL -1)
      message(FATAL_ERROR "${_file} contains the literal delimiter")
    endif()
    string(APPEND _rows "    {\"${_file}\", R\"telvopkg(${_text})telvopkg\"},\n")
  endforeach()
  set(${out} "${_rows}" PARENT_SCOPE)
endfunction()

_embed_rows(_rows ${_base_files})
_embed_rows(_kelm_rows ${_kelm_files})

set(_source "// Generated from editor-package/ by embed_editor_package.cmake; do not edit.
#include \"unity_bridge/editor_package.hpp\"

namespace telvo::unity_bridge {

std::span<const EmbeddedPackageFile> bridge_package_base_files() {
  static constexpr EmbeddedPackageFile kFiles[] = {
${_rows}  };
  return kFiles;
}

std::span<const EmbeddedPackageFile> bridge_package_kelm_files() {
  static constexpr EmbeddedPackageFile kFiles[] = {
${_kelm_rows}  };
  return kFiles;
}

}  // namespace telvo::unity_bridge
")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_if_changed.cmake)
telvo_write_if_changed(${OUTPUT} "${_source}")
