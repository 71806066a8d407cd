# One static library per source folder. Sources are every .cpp below the
# folder; a folder without sources yet still gives a linkable target.
#
# The build keeps the layers: a library sees only its own headers and those
# of the libraries it links, so an include that points up or sideways does
# not compile. Every library gets an include root of its own in the build
# tree, build/include/<library>/, holding symbolic links to exactly the
# folders it is made of (build/include/telvano_sip/sip -> src/sip), and
# exports that root PUBLIC; the roots of the libraries below arrive through
# PUBLIC links, so a library sees precisely what it links. `src/` itself is
# never an include root.
#
# Why links: the includes keep their "layer/folder/file.h" form, nothing is
# copied (an edited header is the same file, so Ninja's and clang's
# dependency tracking see the change), and GCC, clang and the fuzz build
# treat them as plain directories (GCC has no header-map or VFS overlay that
# could do the same without links). The links are remade at every configure,
# so a folder that moved to another library does not stay visible (removing
# a link never touches the folder it points to). A file added inside a
# linked folder is visible at once; a new entry directly in a folder that is
# split into several libraries (src/media/) gets its link when the next
# build re-checks the globs.
#
# Quoted includes look next to the including file first; that lookup finds
# nothing because every include in src/ starts with its layer
# ("media/rtp/rtp_session.h", never "../rtp/..." or "rtp/..."), so only the
# include roots decide what a library sees (tests/layers checks both).
#
#   telvano_library(NAME [FOLDERS f...] [PUBLIC libs...] [PRIVATE libs...])
#
# FOLDERS lists the sub-folders (of the current source folder) that form the
# library; without it the library is the whole folder except sub-folders
# that have a CMakeLists.txt of their own (those are libraries of their own,
# like media/device/). Every library is recorded in the global property
# TELVANO_LIBRARIES.
function(telvano_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;PUBLIC;PRIVATE" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  set(parts)
  file(GLOB sublibraries RELATIVE ${here} ${here}/*/CMakeLists.txt)
  if(ARG_FOLDERS)
    foreach(folder ${ARG_FOLDERS})
      list(APPEND parts ${here}/${folder})
    endforeach()
  elseif(NOT sublibraries)
    set(parts ${here})
  else()
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${here}/*)
    foreach(entry ${entries})
      if(IS_DIRECTORY ${entry})
        if(NOT EXISTS ${entry}/CMakeLists.txt)
          list(APPEND parts ${entry})
        endif()
      elseif(entry MATCHES "\\.(h|cpp|c|inc)$")
        list(APPEND parts ${entry})
      endif()
    endforeach()
  endif()

  set(sources)
  foreach(part ${parts})
    if(IS_DIRECTORY ${part})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${part}/*.cpp ${part}/*.c)
      list(APPEND sources ${found})
    elseif(part MATCHES "\\.(cpp|c)$")
      list(APPEND sources ${part})
    endif()
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// this folder has no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(${name} STATIC ${sources})
  if(TELVANO_SANITIZED)
    # Built only for the tests and fuzz targets that link it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()

  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  foreach(part ${parts})
    file(RELATIVE_PATH visible ${PROJECT_SOURCE_DIR}/src ${part})
    get_filename_component(parent ${root}/${visible} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${part} ${root}/${visible} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})

  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} Threads::Threads PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY TELVANO_LIBRARIES ${name})
endfunction()

# One GoogleTest program per test folder, every *_test.cpp below it.
#
#   telvano_tests(NAME LIBS libs... [LABEL label] [SERIAL filter] [THREADED filter])
#
# LABEL is the ctest label of its tests: unit (the default) or e2e; the
# tiers of scripts/test select by label.
# SERIAL: a gtest filter of tests that depend on real threads keeping
# time (audio judged against the wall clock, clock steps that follow a
# peer thread), so they run alone, with nothing else loading the machine.
# THREADED: a gtest filter of the tests that run threads of their own
# (or "*"). The ThreadSanitizer build (TELVANO_TSAN) builds only programs
# that have some and runs only those, labelled threaded.
function(telvano_tests name)
  cmake_parse_arguments(ARG "" "LABEL;SERIAL;THREADED" "LIBS" ${ARGN})
  if(TELVANO_TSAN AND NOT ARG_THREADED)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} telvano_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # The tests' own code is not optimised in the test build: it compiles in
  # half the time, and the code under test keeps its optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set(environment "TELVANO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TELVANO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set(common DISCOVERY_TIMEOUT 60)
  if(TELVANO_TSAN)
    # Only the threaded tests are discovered.
    gtest_discover_tests(${name} ${common} TEST_FILTER "${ARG_THREADED}"
                         PROPERTIES LABELS threaded TIMEOUT 300 ENVIRONMENT "${environment}")
  elseif(ARG_SERIAL)
    gtest_discover_tests(${name} ${common} TEST_FILTER "-${ARG_SERIAL}" TEST_LIST ${name}_parallel
                         PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ENVIRONMENT "${environment}")
    gtest_discover_tests(${name} ${common} TEST_FILTER "${ARG_SERIAL}" TEST_LIST ${name}_serial
                         PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT "${environment}")
  else()
    gtest_discover_tests(${name} ${common}
                         PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ENVIRONMENT "${environment}")
  endif()
endfunction()
