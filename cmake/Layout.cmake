# marnock_public_headers(TARGET): the target's folder becomes includable as
# "<folder>/header.h" (its path from the source root) for the target itself and for whatever
# links it, and for nothing else. Each library gets an include root of its own in the build
# tree that holds one link to its folder, so a header of a library that a target does not link
# is not found, and a dependency the layering forbids fails to build.
function(marnock_public_headers target)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    # Made afresh at each configure: a link left from an earlier layout would still be found.
    file(REMOVE_RECURSE ${root})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# marnock_interface_headers(TARGET HEADER...): a header-only INTERFACE target that exposes only
# the named headers of the current folder, for libraries that may see an interface of a
# library above them but nothing else of it.
function(marnock_interface_headers target)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    add_library(${target} INTERFACE)
    foreach(header IN LISTS ARGN)
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header}
             SYMBOLIC)
    endforeach()
    target_include_directories(${target} INTERFACE ${root})
endfunction()
