# Writes the git revision of the source tree SOURCE into OUTPUT, a header
# defining VEK_BENCH_REVISION: the short commit id and its date, "-dirty" when
# tracked files differ from it, "unknown" without git or a repository. The
# file is rewritten only when its text changes, so that an unchanged
# revision rebuilds nothing.
set(revision "unknown")
execute_process(COMMAND git -C "${SOURCE}" log -1 "--format=%h (%cs)"
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0 AND NOT commit STREQUAL "")
  set(revision "${commit}")
  execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND NOT changes STREQUAL "")
    string(REPLACE " " "-dirty " revision "${revision}")
  endif()
endif()
set(text "#define VEK_BENCH_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
