# Shared build settings and the helpers every folder uses.

set(TESSALY_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(TESSALY_SANITIZE)
  # One build for tests: address and undefined-behaviour checks, light optimisation.
  set(TESSALY_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${TESSALY_SAN_FLAGS} -O1 -g1)
  add_link_options(${TESSALY_SAN_FLAGS})
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The programs allocate through jemalloc: building and releasing a large model on many threads
# spent a fifth to a quarter of its processor time in the C library's allocator. Sanitizer
# builds keep their own allocator, and libraries (the shell library runs inside other programs)
# never bring one.
if(NOT TESSALY_SANITIZE)
  pkg_check_modules(TESSALY_JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
function(tessaly_use_allocator target)
  if(NOT TESSALY_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/ProgramAllocator.cpp)
    target_link_libraries(${target} PRIVATE PkgConfig::TESSALY_JEMALLOC)
  endif()
endfunction()

# tessaly_library(<name> [FOLDER <dir>] [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE <regex>...]
#                  [EXPOSE <header>...])
# Builds every .cpp under the folder (default: the current one) into tessaly_<name>.
# Subfolders that hold their own CMakeLists.txt are left to that file.
#
# A library shows its users its own headers and nothing else. Its headers are linked into
# <build>/include/<name>/ under their source paths ("scene/model/MeshScene.h"), and that folder is the
# library's PUBLIC include path: a header of a library that a target does not link, directly or
# through a PUBLIC dependency, is not found. Headers under a detail/ folder are linked into
# <build>/include/<name>-detail/, a PRIVATE include path, so only the library's own files see
# them; EXPOSE names the detail headers (relative to the folder) that a public header includes,
# which every user's compiler has to read.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS;PRIVATE_DEPS;EXCLUDE;EXPOSE" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${ARG_FOLDER}/*.h)
  # Drop files that belong to nested libraries.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${ARG_FOLDER}/*/CMakeLists.txt)
  foreach(n ${nested})
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${ndir}/")
    list(FILTER headers EXCLUDE REGEX "^${ndir}/")
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(tessaly_${name} STATIC ${sources})

  # Before anything is compiled, cmake/CheckIncludes.cmake turns down the include spellings that
  # the include paths cannot stop.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${ARG_FOLDER})
  set(nested_folders "")
  foreach(n ${nested})
    get_filename_component(ndir ${n} DIRECTORY)
    file(RELATIVE_PATH ndir ${PROJECT_SOURCE_DIR} ${ndir})
    list(APPEND nested_folders ${ndir})
  endforeach()
  list(JOIN nested_folders "|" nested_folders)
  set(file_list ${CMAKE_CURRENT_BINARY_DIR}/tessaly_${name}_files.txt)
  list(JOIN sources "\n" file_lines)
  list(JOIN headers "\n" header_lines)
  file(CONFIGURE OUTPUT ${file_list} CONTENT "${file_lines}\n${header_lines}\n" @ONLY)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/tessaly_${name}_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${name} -DFOLDER=${folder} -DNESTED=${nested_folders}
            -DFILES=${file_list} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${sources} ${headers} ${file_list} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of tessaly_${name}" VERBATIM)
  target_sources(tessaly_${name} PRIVATE ${stamp})

  set(public_root ${PROJECT_BINARY_DIR}/include/${name})
  set(private_root ${PROJECT_BINARY_DIR}/include/${name}-detail)
  file(REMOVE_RECURSE ${public_root} ${private_root})
  foreach(header ${headers})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${header})
    file(RELATIVE_PATH own ${ARG_FOLDER} ${header})
    set(roots ${public_root})
    if(own MATCHES "(^|/)detail/")
      set(roots ${private_root})
      if(own IN_LIST ARG_EXPOSE)
        list(APPEND roots ${public_root})
      endif()
    endif()
    foreach(root ${roots})
      get_filename_component(dir ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${header} ${root}/${path} SYMBOLIC)
    endforeach()
  endforeach()
  file(MAKE_DIRECTORY ${public_root} ${private_root})
  target_include_directories(tessaly_${name} PUBLIC ${public_root} PRIVATE ${private_root})
  target_compile_options(tessaly_${name} PRIVATE ${TESSALY_WARNINGS})
  target_link_libraries(tessaly_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tessaly_test(<name> DEPS ...): one GoogleTest executable from every .cpp of the current folder.
function(tessaly_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(tessaly_${name}_tests ${sources})
  target_compile_options(tessaly_${name}_tests PRIVATE ${TESSALY_WARNINGS})
  target_link_libraries(tessaly_${name}_tests PRIVATE ${ARG_DEPS} tessaly_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Paths reach the tests as compiled-in defaults; the environment variables of the same names
  # override them.
  target_compile_definitions(tessaly_${name}_tests PRIVATE
    TESSALY_TEST_DATA_DEFAULT="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # Parameterised tests keep the names their generators give, without the printed parameter.
  gtest_discover_tests(tessaly_${name}_tests
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Test discovery splits a list-valued property into separate arguments, so the environment is
  # set by a file that CTest includes after the discovered tests.
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp;TESSALY_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;TESSALY_FIXTURES=${PROJECT_SOURCE_DIR}/../shared/fixtures;TESSALY_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/tessaly_${name}_tests_environment.cmake)
  file(WRITE ${env_file}
    "if(tessaly_${name}_tests_TESTS)\n"
    "  set_tests_properties(\${tessaly_${name}_tests_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# tessaly_test_timeout(<name> <seconds> <pattern>...): the tests of tessaly_<name>_tests whose
# names match one of the regular expressions fail after that many seconds, so that a test that can
# wait for ever (on a pipe, a child process, a display) fails instead of holding up the suite. A
# pattern that matches no test is reported when CTest reads the tests.
function(tessaly_test_timeout name seconds)
  set(content "")
  foreach(pattern ${ARGN})
    string(APPEND content
      "set(matched FALSE)\n"
      "foreach(test IN LISTS tessaly_${name}_tests_TESTS)\n"
      "  if(test MATCHES [==[${pattern}]==])\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT ${seconds})\n"
      "    set(matched TRUE)\n"
      "  endif()\n"
      "endforeach()\n"
      "if(NOT matched)\n"
      "  message(WARNING [==[No test of tessaly_${name}_tests matches the time limit's pattern ${pattern}]==])\n"
      "endif()\n")
  endforeach()
  string(MD5 key "${seconds};${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/tessaly_${name}_tests_timeout_${key}.cmake)
  file(WRITE ${file} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# tessaly_bench(<name> DEPS ...): one Google Benchmark program from every .cpp of the current folder.
function(tessaly_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(tessaly_${name}_bench ${sources})
  # The repository root for the benchmark's own support files; the libraries bring their headers.
  target_include_directories(tessaly_${name}_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(tessaly_${name}_bench PRIVATE ${TESSALY_WARNINGS})
  tessaly_use_allocator(tessaly_${name}_bench)
  target_link_libraries(tessaly_${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(tessaly_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
