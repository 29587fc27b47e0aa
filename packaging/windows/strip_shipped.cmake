# cmake -DSTRIP=... -DINPUT=... -DOUTPUT=... -P strip_shipped.cmake
# Writes the stripped copy of a PE file that the installer ships. strip stamps its output with the
# time it runs; the copy keeps the link time of the built file instead, so that the same build
# gives the same bytes.
file(READ "${INPUT}" _pe_offset OFFSET 60 LIMIT 4 HEX)
# Little-endian hex bytes to a number.
function(_little_endian out hex)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" _big "${hex}")
  math(EXPR _value "0x${_big}")
  set(${out} ${_value} PARENT_SCOPE)
endfunction()
_little_endian(_pe "${_pe_offset}")
math(EXPR _stamp_offset "${_pe} + 8")
file(READ "${INPUT}" _stamp_hex OFFSET ${_stamp_offset} LIMIT 4 HEX)
_little_endian(_stamp "${_stamp_hex}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_stamp}
                        ${STRIP} --strip-unneeded -o ${OUTPUT} ${INPUT}
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "stripping ${INPUT} failed")
endif()
