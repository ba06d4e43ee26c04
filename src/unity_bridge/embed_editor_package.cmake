# Writes OUTPUT, a C++ source defining telvo::unity_bridge::bridge_package_base_files(): the
# files of the editor package's base table, in table order, each as its path below the package
# folder and its complete text (a raw string literal), read from PACKAGE_DIR.
set(_files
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

set(_rows "")
foreach(_file IN LISTS _files)
  file(READ "${PACKAGE_DIR}/${_file}" _text)
  string(FIND "${_text}" ")telvopkg\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_file} contains the literal delimiter")
  endif()
  string(APPEND _rows "    {\"${_file}\", R\"telvopkg(${_text})telvopkg\"},\n")
endforeach()

set(_source "// Generated from editor-package/ by embed_editor_package.cmake; do not edit.
#include \"unity_bridge/editor_package.hpp\"

namespace telvo::unity_bridge {

std::span<const EmbeddedPackageFile> bridge_package_base_files() {
  static constexpr EmbeddedPackageFile kFiles[] = {
${_rows}  };
  return kFiles;
}

}  // namespace telvo::unity_bridge
")

# Rewrite only on change so that an unchanged package does not rebuild the library.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _source)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_source}")
