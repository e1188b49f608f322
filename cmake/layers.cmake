# Each folder of src/ is one library, a layer that names the layers below it. A layer sees only
# its own headers and those of the layers it links, because each gets an include folder of its
# own holding a single link to its source folder: an include that points up does not build.
#
#   bc_layer(NAME SOURCES a.cpp ... [WINDOWS a_win.cpp ...] [NATIVE a_native.cpp ...] DEPENDS below ...)
function(bc_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;WINDOWS;NATIVE;DEPENDS")
  set(sources ${L_SOURCES})
  if(WIN32)
    list(APPEND sources ${L_WINDOWS})
  else()
    list(APPEND sources ${L_NATIVE})
  endif()
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(bc_${name} STATIC ${sources})

  set(include_root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${include_root})
  if(NOT EXISTS ${include_root}/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_root}/${name} SYMBOLIC)
  endif()
  target_include_directories(bc_${name} PUBLIC ${include_root})

  list(TRANSFORM L_DEPENDS PREPEND bc_)
  target_link_libraries(bc_${name} PUBLIC ${L_DEPENDS} bc_deps)
endfunction()
