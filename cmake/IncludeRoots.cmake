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
