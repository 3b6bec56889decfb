# Headers are included as "folder/Header.h". So that a target reaches only the headers of its
# own folder and of the libraries it links, each folder has an include root of its own in the
# build tree: a directory that holds nothing but a link to that folder under the folder's name.
# A library exports its root with its other usage requirements; a header from a library that is
# not linked is not found, and the build fails.
get_filename_component(SULMARIX_TREE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# sulmarix_include_root(<target> <PUBLIC|PRIVATE|INTERFACE>): gives <target> the include root of
# the folder whose CMakeLists.txt calls it.
function(sulmarix_include_root target scope)
    file(RELATIVE_PATH folder "${SULMARIX_TREE_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
    target_include_directories(${target} ${scope} "${root}")
endfunction()

# A root lets a header through however the include is written, when the compiler finds it beside
# the including file ("Ports.h") or walks out of the root ("../decoder/Decoder.h"). So the build
# also checks that every include of a header of the tree has the one form the roots check
# (scripts/check-includes.sh), and fails on any other; again whenever a C++ file changes.
set(_sulmarix_sources)
file(GLOB _sulmarix_folders LIST_DIRECTORIES true "${SULMARIX_TREE_ROOT}/*")
foreach(folder IN LISTS _sulmarix_folders)
    if(EXISTS "${folder}/CMakeLists.txt")
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.h" "${folder}/*.cpp")
        list(APPEND _sulmarix_sources ${sources})
    endif()
endforeach()
set(_sulmarix_include_stamp "${CMAKE_BINARY_DIR}/include-roots/checked")
add_custom_command(OUTPUT "${_sulmarix_include_stamp}"
    COMMAND bash "${SULMARIX_TREE_ROOT}/scripts/check-includes.sh" "${SULMARIX_TREE_ROOT}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_sulmarix_include_stamp}"
    DEPENDS ${_sulmarix_sources} "${SULMARIX_TREE_ROOT}/scripts/check-includes.sh"
    COMMENT "Checking how headers are included"
    VERBATIM)
add_custom_target(sulmarix_include_check ALL DEPENDS "${_sulmarix_include_stamp}")
