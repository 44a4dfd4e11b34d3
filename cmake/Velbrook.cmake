# Shared build helpers for Velbrook.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(benchmark QUIET)
find_package(Qt6 QUIET COMPONENTS Core Gui Widgets PrintSupport)
pkg_check_modules(TIFF IMPORTED_TARGET libtiff-4)
pkg_check_modules(SPANDSP IMPORTED_TARGET spandsp)
include(GoogleTest)

# vel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable; its cases become ctest tests carrying the labels.
# Executables labelled "threads" are collected for the ThreadSanitizer build.
function(vel_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # gtest_discover_tests flattens list-valued properties (every label after the first
  # would be lost), so labels and environment are set by a script of our own that ctest
  # runs after the discovered tests are known.
  set(labels unit ${T_LABELS})
  set(env "QT_QPA_PLATFORM=offscreen" "VEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VEL_THREADS_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEL_ALL_TESTS ${name})
endfunction()

# All subfolders of the current folder that hold a CMakeLists.txt.
function(vel_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Target "vel_threads_tests" builds just the test executables labelled "threads".
function(vel_finish_threads_target)
  get_property(tests GLOBAL PROPERTY VEL_THREADS_TESTS)
  add_custom_target(vel_threads_tests)
  if(tests)
    add_dependencies(vel_threads_tests ${tests})
  endif()
endfunction()

# vel_glob_library(<target> [QT] LIBS ...): a static library of every *.cpp of the current
# folder (not of its subfolders), so that engineers add files without editing CMake.
function(vel_glob_library target)
  cmake_parse_arguments(L "" "DIR" "LIBS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*.c)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
endfunction()

# vel_glob_tests(LIBS ... [LABELS ...]): one test executable per *_test.cpp of the current
# folder; a file named *_threads_test.cpp also gets the label "threads", *_e2e_test.cpp "e2e".
function(vel_glob_tests)
  cmake_parse_arguments(G "" "PREFIX;TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(n ${src} NAME_WE)
    set(labels ${G_LABELS})
    if(n MATCHES "_threads_test$")
      list(APPEND labels threads)
    endif()
    if(n MATCHES "_e2e_test$")
      list(APPEND labels e2e)
    endif()
    set(timeout 120)
    if(G_TIMEOUT)
      set(timeout ${G_TIMEOUT})
    endif()
    vel_add_test(${G_PREFIX}${n} SOURCES ${src} LIBS ${G_LIBS} LABELS ${labels} TIMEOUT ${timeout})
  endforeach()
endfunction()
