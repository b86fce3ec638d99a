# kovalin_module(<name> DIR <dir> [DEPS <modules>...] [LIBS <targets>...]
#                [EXCLUDE <files>...] [SOURCES <files>...])
#
# Declares the static library kovalin_<name> from the *.cpp files directly in
# <dir> (relative to the top source directory), minus EXCLUDE, plus SOURCES.
#
# Layering is enforced two ways:
#  - DEPS may only name modules declared earlier (the order in the top
#    CMakeLists.txt is the layer order), so a dependency cycle fails at
#    configure time.
#  - No source directory is on the include path. Each module publishes its
#    headers under <build>/include/<name>/<basename of dir>, and a module
#    sees only its own headers and those of its DEPS (and what they in turn
#    see, since their headers name those types). Including a header of a
#    module not below you is a "file not found".
#
# DEPS are linked PRIVATE; LIBS (third-party targets) PUBLIC, since headers
# name their types.
function(kovalin_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "" "DIR" "DEPS;LIBS;EXCLUDE;SOURCES")
  if(NOT M_DIR)
    message(FATAL_ERROR "kovalin_module(${name}): DIR is required")
  endif()
  set(target kovalin_${name})
  set(src_dir ${CMAKE_SOURCE_DIR}/${M_DIR})
  get_filename_component(header_name ${src_dir} NAME)

  set(roots ${CMAKE_BINARY_DIR}/include/${name})
  foreach(dep ${M_DEPS})
    if(NOT TARGET kovalin_${dep})
      message(FATAL_ERROR "kovalin_module(${name}): '${dep}' is not declared above it; "
                          "a module may only depend on modules of lower layers")
    endif()
    get_target_property(dep_roots kovalin_${dep} KOVALIN_HEADER_ROOTS)
    list(APPEND roots ${dep_roots})
  endforeach()
  list(REMOVE_DUPLICATES roots)

  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include/${name})
  file(CREATE_LINK ${src_dir} ${CMAKE_BINARY_DIR}/include/${name}/${header_name} SYMBOLIC)

  file(GLOB sources CONFIGURE_DEPENDS ${src_dir}/*.cpp)
  foreach(ex ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${src_dir}/${ex})
  endforeach()
  foreach(extra ${M_SOURCES})
    list(APPEND sources ${CMAKE_SOURCE_DIR}/${extra})
  endforeach()

  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES KOVALIN_HEADER_ROOTS "${roots}")
  target_include_directories(${target} PUBLIC ${roots})
  target_compile_definitions(${target} PUBLIC KOVALIN_VERSION="${PROJECT_VERSION}" BOOST_ASIO_NO_DEPRECATED)
  list(TRANSFORM M_DEPS PREPEND kovalin_ OUTPUT_VARIABLE dep_targets)
  target_link_libraries(${target} PRIVATE ${dep_targets} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY KOVALIN_MODULES ${target})
endfunction()
