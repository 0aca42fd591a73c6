# Shared build rules: every layer is one library made of the .cpp files in its
# folder, with the *_test.cpp files beside them built into one test program.

set(BP_WARNINGS -Wall -Wextra)

# bp_layer(<target> DEPS <libs...>)
function(bp_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${BP_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(BP_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${BP_WARNINGS})
    target_link_libraries(${target}_tests PRIVATE ${target} bp_testing ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
