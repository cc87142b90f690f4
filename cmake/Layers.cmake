# lk_library(<target> USES <our libraries...> THIRD_PARTY <imported targets...>)
#
# One static library per source folder. A library may link only the libraries listed after USES; this is how the
# layer arrows of the architecture are kept (scripts/check-layers also checks the #include lines). Sources are
# every .cpp in the folder (not its subfolders, which are libraries of their own).
function(lk_library target)
    cmake_parse_arguments(ARG "" "" "USES;THIRD_PARTY" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    # An anchor keeps a folder whose code has not arrived yet a valid library.
    set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${target}_anchor.cpp)
    if(NOT EXISTS ${anchor})
        file(WRITE ${anchor} "namespace { [[maybe_unused]] int anchor; }\n")
    endif()
    add_library(${target} STATIC ${sources} ${headers} ${anchor})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_USES} ${ARG_THIRD_PARTY})
    lk_warnings(${target})
endfunction()

function(lk_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
endfunction()
