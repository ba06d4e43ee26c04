# telvo_write_if_changed(<path> <content>): writes <content> to <path> unless the file already holds
# exactly it, so that a generated source whose text did not change leaves everything built from it
# as it is. For the generators that run as `cmake -P` scripts at build time (the embedded documents,
# migrations and editor package, the build revision).
function(telvo_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
