# The layers' libraries.  Each library sees, besides the standard headers,
# only the include tree of its own layer and those of the libraries it links,
# so an include of a layer it may not use fails to compile.  A tree is a
# directory of the build holding links to the source folders:
#   include/<layer>/<layer>  -> src/<layer>
#   include/platform/platform/<header>  -> the interface headers alone
#   include/posix/platform   -> the whole of src/platform (the host's
#                                implementations, for main.cpp, the tools and
#                                the test doubles)
# The layers and what each may include are the rows of cmake/layers.txt,
# which scripts/check-layers also checks file by file.

function(qx_include_tree tree)
  set(_root ${CMAKE_BINARY_DIR}/include/${tree})
  file(MAKE_DIRECTORY ${_root})
  foreach(_pair ${ARGN})
    string(REPLACE "=" ";" _pair ${_pair})
    list(GET _pair 0 _name)
    list(GET _pair 1 _target)
    if(NOT EXISTS ${_root}/${_name})
      file(CREATE_LINK ${_target} ${_root}/${_name} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# The interface headers of src/platform, linked one by one so that
# platform/posix/ is not among them.
function(qx_platform_interfaces)
  set(_dir ${CMAKE_BINARY_DIR}/include/platform/platform)
  file(REMOVE_RECURSE ${_dir})
  file(MAKE_DIRECTORY ${_dir})
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.h)
  foreach(_h ${_headers})
    get_filename_component(_n ${_h} NAME)
    file(CREATE_LINK ${_h} ${_dir}/${_n} SYMBOLIC)
  endforeach()
endfunction()

# qx_layer(<library> <folder> [libraries it links...]): a static library of
# the folder's sources whose include tree is the folder alone.
function(qx_layer name layer)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  if(NOT _src)
    set(_src ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_src})
  qx_include_tree(${layer} ${layer}=${CMAKE_SOURCE_DIR}/src/${layer})
  target_include_directories(${name} PUBLIC ${CMAKE_BINARY_DIR}/include/${layer})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# The libraries of the table's "library" rows, each linking the libraries of
# the layers its row lets it include.
function(qx_layers_from_table)
  set(_table ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_table})
  file(STRINGS ${_table} _rows REGEX "^[a-z]")
  foreach(_row ${_rows})
    string(REGEX REPLACE "[ \t]+" ";" _row "${_row}")
    list(POP_FRONT _row _layer _folder _kind)
    if(NOT _kind STREQUAL "library")
      continue()
    endif()
    list(REMOVE_ITEM _row "-")
    list(TRANSFORM _row PREPEND qx_)
    qx_layer(qx_${_layer} ${_layer} ${_row})
  endforeach()
endfunction()
