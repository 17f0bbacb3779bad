# cmake -DOUTPUT=<file> "-DINPUTS=<a.css|b.css|...>" -P concat_styles.cmake
# Joins the page's style sheets in file-name order into one; no inputs give an empty sheet.
string(REPLACE "|" ";" sorted "${INPUTS}")
list(SORT sorted)
set(sheet "")
foreach(file IN LISTS sorted)
  file(READ "${file}" text)
  string(APPEND sheet "${text}")
  if(NOT text MATCHES "\n$" AND NOT text STREQUAL "")
    string(APPEND sheet "\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${sheet}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
