# asn1gen_add_library(<target> MODULES <name>... [SEARCH_PATH <dir>...])
# asn1gen_add_object_sets(<target> LIBRARIES <asn1gen library>...)
#
# Generates the C++ of each module (<name>.asn next to the calling
# CMakeLists.txt, with its <name>.toml annotations) into the build tree and
# compiles it into a static, position-independent library. The generated files
# are remade whenever a module source, an annotation file or the generator
# changes. Every such library also hangs below the target `asn1-generate`,
# which makes the sources without compiling them.
#
# The object sets of a link unit are made by asn1gen_add_object_sets: one
# static library with the constructors of every set of the given libraries'
# modules, each with the members that these modules contribute, in the set's
# specified order. Link exactly one such library into each program (or
# shared library), and the module libraries it names beside it.

find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
set(ASN1GEN_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python that runs asn1gen")

set(ASN1GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "asn1gen package folder")

if(NOT TARGET asn1-generate)
  add_custom_target(asn1-generate)
endif()

function(asn1gen_add_library target)
  cmake_parse_arguments(ARG "" "" "MODULES;SEARCH_PATH" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(GLOB generator_sources CONFIGURE_DEPENDS ${ASN1GEN_DIR}/asn1gen/*.py)

  # Any module may import any other of the search path, so each one depends on
  # all of their sources and annotations.
  set(search_dirs ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_SEARCH_PATH})
  set(search_args)
  set(module_inputs)
  foreach(dir IN LISTS search_dirs)
    list(APPEND search_args --search-path ${dir})
    file(GLOB inputs CONFIGURE_DEPENDS ${dir}/*.asn ${dir}/*.toml)
    list(APPEND module_inputs ${inputs})
  endforeach()

  set(all_outputs)
  set(sources)
  foreach(module IN LISTS ARG_MODULES)
    set(outputs ${out_dir}/${module}.h ${out_dir}/${module}.cpp ${out_dir}/${module}Copy.cpp
                ${out_dir}/${module}Table.h ${out_dir}/${module}Table.cpp)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${ASN1GEN_DIR}
              ${ASN1GEN_PYTHON} -m asn1gen --out-dir ${out_dir} ${search_args}
              ${CMAKE_CURRENT_SOURCE_DIR}/${module}.asn
      DEPENDS ${module_inputs} ${generator_sources}
      COMMENT "asn1gen: ${module}"
      VERBATIM)
    list(APPEND all_outputs ${outputs})
    list(APPEND sources ${out_dir}/${module}.cpp ${out_dir}/${module}Copy.cpp ${out_dir}/${module}Table.cpp)
  endforeach()

  add_custom_target(${target}-generate DEPENDS ${all_outputs})
  add_dependencies(asn1-generate ${target}-generate)

  set(module_files)
  foreach(module IN LISTS ARG_MODULES)
    list(APPEND module_files ${CMAKE_CURRENT_SOURCE_DIR}/${module}.asn)
  endforeach()

  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    ASN1GEN_MODULE_FILES "${module_files}" ASN1GEN_SEARCH_DIRS "${search_dirs}"
    ASN1GEN_INPUTS "${module_inputs}")
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC asn1rt)
  velmora_warnings(${target})
endfunction()

function(asn1gen_add_object_sets target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(output ${out_dir}/${target}ObjectSets.cpp)
  file(GLOB generator_sources CONFIGURE_DEPENDS ${ASN1GEN_DIR}/asn1gen/*.py)
  set(module_files)
  set(search_dirs)
  set(search_args)
  set(inputs)
  set(generate_targets)
  foreach(lib IN LISTS ARG_LIBRARIES)
    get_target_property(files ${lib} ASN1GEN_MODULE_FILES)
    get_target_property(dirs ${lib} ASN1GEN_SEARCH_DIRS)
    get_target_property(lib_inputs ${lib} ASN1GEN_INPUTS)
    list(APPEND module_files ${files})
    list(APPEND inputs ${lib_inputs})
    list(APPEND search_dirs ${dirs})
    list(APPEND generate_targets ${lib}-generate)
  endforeach()
  list(REMOVE_DUPLICATES search_dirs)
  foreach(dir IN LISTS search_dirs)
    list(APPEND search_args --search-path ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${ASN1GEN_DIR}
            ${ASN1GEN_PYTHON} -m asn1gen --out-dir ${out_dir} ${search_args}
            --object-sets ${target} ${module_files}
    DEPENDS ${inputs} ${generator_sources}
    COMMENT "asn1gen: object sets of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Only the headers of the modules: the programs link the module libraries
  # themselves, as a group or whole, as they need.
  foreach(lib IN LISTS ARG_LIBRARIES)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${target} PUBLIC asn1rt)
  add_dependencies(${target} ${generate_targets})
  velmora_warnings(${target})
endfunction()
