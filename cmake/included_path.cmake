# How the source checks read includes: the include line pattern (its first group is the named
# path) and the file an include stands for. Shared by check_layering.cmake and
# check_folder_cycles.cmake so both judge an include alike.
set(TELVO_INCLUDE_LINE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")

# Sets `out` to the path below SOURCE_ROOT (the caller's variable) that `target`, included by
# `file` (a path below SOURCE_ROOT) through `line`, stands for. A quoted include names a file
# beside `file` when it is written with "." or ".." or such a file exists; otherwise, and for an
# angle-bracketed include, `target` is rooted at SOURCE_ROOT. A path that leaves SOURCE_ROOT is
# given whole, naming no component.
function(telvo_included_path file line target out)
  set(_path "${target}")
  get_filename_component(_dir "${file}" DIRECTORY)
  if(line MATCHES "include[ \t]*\"" AND
     (target MATCHES "(^|/)\\.\\.?(/|$)" OR EXISTS "${SOURCE_ROOT}/${_dir}/${target}"))
    cmake_path(SET _path NORMALIZE "${SOURCE_ROOT}/${_dir}/${target}")
    cmake_path(IS_PREFIX SOURCE_ROOT "${_path}" NORMALIZE _inside)
    if(_inside)
      cmake_path(RELATIVE_PATH _path BASE_DIRECTORY "${SOURCE_ROOT}")
    endif()
  endif()
  set(${out} "${_path}" PARENT_SCOPE)
endfunction()
