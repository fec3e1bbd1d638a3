# Runs pack_assets on a page with inline scripts and checks the page's hash
# list and that two runs write the same bytes.
#   cmake -DPACK=<pack_assets> -DPAGE=<inline.html> -DSCRIPT=<launcher.js> -DICON=<32x32.png> -DOUT=<dir> -P check_pack.cmake
foreach(run a b)
  execute_process(COMMAND ${PACK} ${OUT}/${run}.cpp ${PAGE} ${SCRIPT} ${ICON} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack_assets failed: ${rc}")
  endif()
endforeach()
file(READ ${OUT}/a.cpp a)
file(READ ${OUT}/b.cpp b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "two runs wrote different files")
endif()
# Only the two scripts without src, in document order; not the commented one.
set(expected [[{{"/inline.html", {"'sha256-HR7iaask9daLMRRskMI++QeJtjWDOjyPA6lGzYGzKW4='", "'sha256-zKFBXZorFLcsDLEc2qTtyZsi8Lw3lZjVCe0Sul0ED6c='"}}}]])
string(FIND "${a}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "inline script hashes missing or wrong")
endif()
