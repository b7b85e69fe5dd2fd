include(GoogleTest)

# morvane_library(<target> DIR <folder> [EXCLUDE <subfolder>...] [DEPS <targets>...])
# One static library per folder; its sources are every .cpp below the folder, less the
# subfolders that are targets of their own. The repository root is the include root of
# win32/, drivers/ and suite/; src/ is the include root of the system's own code; the build's
# generated/ folder holds build_paths.h.
function(morvane_library target)
    cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
    foreach(ex ${ARG_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
    endforeach()
    if(srcs)
        add_library(${target} STATIC ${srcs})
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src
        ${CMAKE_BINARY_DIR}/generated)
    if(ARG_DEPS)
        target_link_libraries(${target} ${scope} ${ARG_DEPS})
    endif()
endfunction()

# morvane_test(<name> DIR <folder> DEPS <targets>...)
# One GoogleTest executable per test folder; every test case becomes a CTest test.
function(morvane_test name)
    cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    foreach(ex ${ARG_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/${ex}/")
    endforeach()
    if(NOT srcs)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(test_${name} ${srcs})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "MORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};MORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
