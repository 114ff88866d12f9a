# kestrom_folder_library(name folder deps...): a static library of every
# source in a folder of the worker, seen from the project root as includes.
function(kestrom_folder_library name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
    if(NOT sources)
        # A folder with headers only (or none yet) still links like the rest.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARGN} kestrom_juce)
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN} kestrom_juce)
    target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# kestrom_test_binary(name deps...): one GoogleTest binary of every test
# source in the calling folder, each case registered with CTest.
function(kestrom_test_binary name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARGN} kestrom_test_main GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        KESTROM_BENCH_EXECUTABLE="$<TARGET_FILE:kestrom-bench>")
    add_dependencies(${name} kestrom-bench)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
