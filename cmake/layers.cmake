# The program's layers, lowest first. A file may include files of its own
# layer and of the layers below it, never of a layer above:
#   main -> pages -> operations -> look -> Tk layer -> core
# Configuring stops at the first include that points upwards, and at the
# first include of Tcl's, Tk's or Xlib's headers outside the Tk layer: the
# rest of the program reaches Tk through src/tk/ only.
set(RM_LAYERS core tk look operations pages main)
set(RM_LAYER_core "src/core/")
set(RM_LAYER_tk "src/tk/")
set(RM_LAYER_look "src/style\\.;src/properties\\.")
set(RM_LAYER_operations "src/functions/;src/store_functions\\.")
set(RM_LAYER_pages "src/widgets/")
set(RM_LAYER_main "src/main_ui\\.;src/file_menu\\.;src/main\\.cpp")

# The position of `file` (relative to the source folder) in RM_LAYERS.
function(rm_layer_of file out)
  set(index 0)
  foreach(layer ${RM_LAYERS})
    foreach(pattern ${RM_LAYER_${layer}})
      if(file MATCHES "^${pattern}")
        set(${out} ${index} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  message(FATAL_ERROR "${file} belongs to no layer: add it to cmake/layers.cmake")
endfunction()

function(rm_check_layers)
  file(GLOB_RECURSE files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
  foreach(file ${files})
    rm_layer_of(${file} own)
    if(NOT file MATCHES "^${RM_LAYER_tk}")
      file(STRINGS ${file} tcl_tk_includes REGEX "^#include <(tcl\\.h|tk\\.h|X11/)")
      if(tcl_tk_includes)
        message(FATAL_ERROR "${file} includes ${tcl_tk_includes}: only the Tk layer "
                            "(${RM_LAYER_tk}) includes Tcl's, Tk's and Xlib's headers")
      endif()
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "src/\\1" included "${line}")
      rm_layer_of(${included} theirs)
      if(theirs GREATER own)
        list(GET RM_LAYERS ${own} own_name)
        list(GET RM_LAYERS ${theirs} their_name)
        message(FATAL_ERROR "${file} (${own_name}) includes ${included} (${their_name}): "
                            "an include may not point to a higher layer")
      endif()
    endforeach()
  endforeach()
endfunction()
