# Fails when a quoted include in src/ finds its header next to the including
# file: such an include is resolved before the include roots are searched,
# so it could reach a folder its library does not link.
#   cmake -DSOURCE_DIR=<top of the sources> -P includes_name_their_layer.cmake
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.c)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(folder ${file} DIRECTORY)
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
    if(EXISTS ${folder}/${header})
      file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
      string(APPEND found "\n  ${shown}: \"${header}\"")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes found next to the including file; name the layer instead (\"media/rtp/...\"):${found}")
endif()
message(STATUS "every include in src/ names its layer")
