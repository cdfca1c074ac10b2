# One static library per area. Sources are every .cpp/.c/.S file of the area's
# folder (new files join the build without touching this file).
#
# An area whose folder holds two layers (a lower half that other areas build
# on, and an upper half that needs an area above the lower one) is two
# targets over the same folder: the upper names its files with ONLY (base
# names, which also claim the headers of those names) and the folder's area
# with PART_OF, and the lower leaves those files out with EXCEPT.
#
# LINK names exactly the areas whose headers the area includes, and the
# outside libraries it uses; tests/layering checks both against the order of
# the README's Layout section.
# Each area's library compiles in batches of files (see KavrelBatches.cmake):
# most of a file's compile time goes to the headers it shares with its
# neighbours, which a batch reads and instantiates once (a whole build takes
# about a third of the processor time of the same files compiled one by one).
# Every build batches the same way, the released node's included, so the
# tests run on the objects the node is made of. Sixty-four files a batch take
# about a quarter less processor time than thirty-two under clang's sanitizers
# (the lattis area's two batches 175 processor-s, as one 124; the core's 80
# and 66), thirty-two about a fifth less than sixteen (the RPC area's first
# two batches of sixteen: 82 processor-s under gcc and 127 under clang's
# sanitizers, as one batch 66 and 102), and sixteen a fifth less than eight;
# every grouping must compile, so two files of an area never
# share a file-local name (one batch per area, a size above the largest
# area's count of files, shows any that do).
option(KAVREL_UNITY_BUILD "Compile each area's library in batches of files" ON)
set(KAVREL_LIBRARY_BATCH_SIZE 64 CACHE STRING "Library files per batch")
# Files compiled on their own in a batched build: each defines file-local
# helpers under the same names as a neighbour's (each range-proof family keeps
# its own), or instantiates a library's templates that a neighbour does too, or
# holds a definition that a test program replaces with its own (the linker must
# be able to leave that file's object out), or is the one file that knows the
# tree's absolute root (mlog), or includes a system header that clashes with
# the ones its neighbours include (tcp_peer_progress: the kernel's TCP header),
# or holds a library's compiled part that no edit of a neighbour should compile
# again (asio_compiled).
set(KAVREL_UNITY_APART
  portable_storage_to_bin chacha keccak bulletproofs_prove bulletproofs_plus_prove bulletproofs_verify
  bulletproofs_plus_verify multiexp rctSigs_message rctSigs_mlsag portable_binary_iarchive
  portable_binary_oarchive perf_timer_calibration lmdb_migration_0_1 lmdb_migration_1_2
  lmdb_migration_block_info mlog tcp_peer_progress asio_compiled)

# ALLOW_FILE_LOCAL_MEMBERS: the area's batches hold a class of a header
# defined in a source file over that file's own types, which gcc warns of in
# a batch (see kavrel_batch_options).
function(kavrel_add_area NAME)
  cmake_parse_arguments(ARG "ALLOW_FILE_LOCAL_MEMBERS" "PART_OF" "SOURCE_DIRS;PUBLIC_INCLUDE;LINK;ONLY;EXCEPT" ${ARGN})
  set(sources)
  set(batched)
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
    foreach(file IN LISTS found)
      get_filename_component(base ${file} NAME_WE)
      if(ARG_ONLY AND NOT base IN_LIST ARG_ONLY)
        continue()
      endif()
      if(base IN_LIST ARG_EXCEPT)
        continue()
      endif()
      get_filename_component(extension ${file} EXT)
      if(KAVREL_UNITY_BUILD AND extension STREQUAL ".cpp" AND NOT base IN_LIST KAVREL_UNITY_APART)
        list(APPEND batched ${file})
      else()
        list(APPEND sources ${file})
      endif()
    endforeach()
  endforeach()
  if(batched)
    kavrel_batch_sources(batches ${NAME} ${KAVREL_LIBRARY_BATCH_SIZE} ${batched})
    list(APPEND sources ${batches})
  endif()
  if(NOT sources)
    # An area whose first sources have not landed yet still gives a target to link.
    # Written only when missing or changed: a file rewritten at every configure
    # would be compiled again, and every program linking it linked again.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_empty.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// no sources yet\n")
    list(APPEND sources ${empty})
  endif()
  add_library(${NAME} STATIC ${sources})
  set_target_properties(${NAME} PROPERTIES OUTPUT_NAME kavrel_${NAME})
  if(batched)
    if(ARG_ALLOW_FILE_LOCAL_MEMBERS)
      kavrel_batch_options(batch_options ALLOW_FILE_LOCAL_MEMBERS)
    else()
      kavrel_batch_options(batch_options)
    endif()
    target_compile_options(${NAME} PRIVATE ${batch_options})
  endif()
  target_compile_options(${NAME} PRIVATE ${KAVREL_FUZZ_COVERAGE})
  if(NAME STREQUAL "crypto" AND KAVREL_CURVE_CODE_OPT)
    target_compile_options(${NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:${KAVREL_CURVE_CODE_OPT}>)
  endif()
  if(NAME IN_LIST KAVREL_SERVICE_AREAS AND KAVREL_SERVICE_CODE_OPT)
    target_compile_options(${NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:${KAVREL_SERVICE_CODE_OPT}>)
  endif()
  target_include_directories(${NAME} PUBLIC ${ARG_PUBLIC_INCLUDE})
  target_link_libraries(${NAME} PUBLIC ${ARG_LINK})

  # What the layering check needs to know of this area: one line, fields
  # separated by tabs, lists by semicolons.
  set_property(GLOBAL APPEND PROPERTY KAVREL_AREAS ${NAME})
  if(ARG_PART_OF)
    set_property(GLOBAL APPEND PROPERTY KAVREL_FOLDER_${ARG_PART_OF} ${NAME})
  else()
    set_property(GLOBAL APPEND PROPERTY KAVREL_FOLDER_${NAME} ${NAME})
  endif()
  set_property(GLOBAL PROPERTY KAVREL_AREA_${NAME}
    "${NAME}\t${ARG_SOURCE_DIRS}\t${ARG_ONLY}\t${ARG_EXCEPT}\t${ARG_LINK}")
endfunction()

# The targets of one folder's area (the area itself and the targets that are
# PART_OF it), for the tests, benchmarks and fuzz targets of that folder.
function(kavrel_folder_targets AREA OUT)
  get_property(targets GLOBAL PROPERTY KAVREL_FOLDER_${AREA})
  if(NOT targets)
    set(targets ${AREA})
  endif()
  set(${OUT} ${targets} PARENT_SCOPE)
endfunction()

# Writes the areas declared so far to FILE for the layering check, and gives
# each area a program that links nothing but the whole area and what it
# declares: a missing LINK fails the build there.
function(kavrel_write_layering FILE)
  get_property(areas GLOBAL PROPERTY KAVREL_AREAS)
  set(text "")
  foreach(area IN LISTS areas)
    get_property(line GLOBAL PROPERTY KAVREL_AREA_${area})
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${FILE} "${text}")
endfunction()

function(kavrel_add_link_alone_programs)
  get_property(areas GLOBAL PROPERTY KAVREL_AREAS)
  foreach(area IN LISTS areas)
    add_executable(link_alone_${area} ${PROJECT_SOURCE_DIR}/cmake/link_alone.cpp)
    target_link_libraries(link_alone_${area} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${area}>")
  endforeach()
endfunction()
