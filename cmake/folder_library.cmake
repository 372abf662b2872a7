# One static library per source folder; its sources are every .cc below the folder.
# With FLAT, only the folder's own .cc files (its sub-folders are libraries of their own).
function(tessaro_folder_library name)
  cmake_parse_arguments(ARG "FLAT" "" "DEPS" ${ARGN})
  if(ARG_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test code is compiled for quick building: the optimiser took more than half of a test unit's
# compile time and full debug information a fifth of the rest, while the programs the tests start keep
# the product's level. Line tables still give a failing test's stack its files and lines. An explicit
# Debug build keeps its own -O0 -g.
set(TESSARO_TEST_OPTIMIZE $<$<NOT:$<CONFIG:Debug>>:-Og> $<$<NOT:$<CONFIG:Debug>>:-g1>)

# A BATCHED test folder's files are compiled a batch at a time, each batch one unit that includes them
# in turn: the test framework and the JSON library, parsed once per batch instead of once per file,
# took more than half of every test unit's time. Names at file scope must then differ across the
# folder's files (the anonymous namespace included).
set(TESSARO_TEST_BATCH 8)
option(TESSARO_TEST_BATCHES "Compile BATCHED test folders in batches (off: one unit per file, for tools that read units)" ON)

# One test executable per tests/ sub-folder (called from that folder), discovered by CTest.
# No precompiled header: gcc maps one (160 MB for the test framework and JSON) into each unit
# copy-on-write, and each page it then writes costs a copy and a flush of the other processors'
# address caches, slow under a hypervisor: about 3 s of system time a unit, more than it saved.
function(tessaro_test_folder name)
  cmake_parse_arguments(ARG "BATCHED" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${TESSARO_TEST_OPTIMIZE})
  if(ARG_BATCHED AND TESSARO_TEST_BATCHES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSARO_TEST_BATCH})
    # A fixture in a file's anonymous namespace under a TEST_F is fine in a .cc file; gcc warns about it
    # in any file but the unit's own, which a batched file no longer is.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
endfunction()
