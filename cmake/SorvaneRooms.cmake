# The project is built room by room, each folder one library, and every room may use only the
# rooms below it. The rooms form a graph with no cycle, not a chain: osc and editor are
# siblings, neither may use the other; plugin and headless (the host without a window) are
# siblings too, and headless uses neither the editor nor the plug-in layer.
#
#                      engine
#                        ^
#                       core
#                     ^      ^
#                   osc      editor
#                  ^   ^     ^
#           headless    plugin
#                  ^     ^
#               node     |
#                  ^     ^
#             tools, tests, bench, fuzz
#
# The build enforces this:
#  - A room's headers are reached only as "room/header.h" through an include root that the room's
#    library hands to the targets that link it. A file that includes a header of a room its
#    target does not link (a room above it, or a sibling) does not compile.
#  - sorvane_check_layering(), called once every room is defined, fails the configuration when a
#    room's library links a room it may not use.
#  - The include probes (tests/layering) are compiled by every build: one that includes a
#    header it may not reach fails the build when it compiles, one that includes a header it
#    may reach fails it when it does not.

set(SORVANE_ROOMS engine core osc editor plugin headless node)
# The rooms each room may use, besides itself.
set(SORVANE_ROOM_USES_engine "")
set(SORVANE_ROOM_USES_core engine)
set(SORVANE_ROOM_USES_osc core engine)
set(SORVANE_ROOM_USES_editor core engine)
set(SORVANE_ROOM_USES_plugin osc editor core engine)
set(SORVANE_ROOM_USES_headless osc core engine)
set(SORVANE_ROOM_USES_node headless osc core engine)

# Warnings every target of the project compiles with; CI turns them into errors.
option(SORVANE_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" OFF)
add_library(sorvane_warnings INTERFACE)
target_compile_options(sorvane_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    $<$<BOOL:${SORVANE_WARNINGS_AS_ERRORS}>:-Werror>)

# Gives `target` the include root of `room`: a folder holding one link named after the room,
# so that its headers are included as "room/header.h" and nothing else is reachable through it.
function(sorvane_room_include_root target room)
    set(root "${CMAKE_BINARY_DIR}/include-roots/${room}")
    if(NOT EXISTS "${root}/${room}")
        file(MAKE_DIRECTORY "${root}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${room}" "${root}/${room}" SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()

# Declares `target` a library of `room`: its include root, the project's warnings, and its
# place in the layering check.
function(sorvane_room_library target room)
    sorvane_room_include_root(${target} ${room})
    target_link_libraries(${target} PRIVATE sorvane_warnings)
    set_property(GLOBAL APPEND PROPERTY SORVANE_ROOM_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY SORVANE_ROOM ${room})
endfunction()

function(sorvane_check_layering)
    get_property(targets GLOBAL PROPERTY SORVANE_ROOM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(room ${target} SORVANE_ROOM)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            if(NOT TARGET ${link})
                continue()
            endif()
            get_target_property(linked_room ${link} SORVANE_ROOM)
            if(NOT linked_room OR linked_room STREQUAL room)
                continue()
            endif()
            if(NOT linked_room IN_LIST SORVANE_ROOM_USES_${room})
                message(FATAL_ERROR "${target} (${room}/) links ${link} (${linked_room}/): ${room}/ may use only ${SORVANE_ROOM_USES_${room}}")
            endif()
        endforeach()
    endforeach()
endfunction()
