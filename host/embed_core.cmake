# Compresses the core executable and writes the source that names its digest, in one step, so the
# digest always belongs to the image beside it. The digest is of the uncompressed bytes; -n keeps
# the gzip stream the same from build to build.
#   cmake -DCORE=<file> -DGZ=<out .gz> -DSOURCE=<out .cpp> -DLIMIT=<bytes> -P embed_core.cmake
file(SIZE ${CORE} size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${CORE} is ${size} bytes, more than the ${LIMIT} the host accepts for its core")
endif()
execute_process(COMMAND gzip -9 -n -c ${CORE} OUTPUT_FILE ${GZ}.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${CORE} failed: ${rc}")
endif()
file(RENAME ${GZ}.part ${GZ})
file(SHA256 ${CORE} digest)
file(WRITE ${SOURCE}.part
"// Generated from the core build; do not edit.
#include <cstddef>

#include \"host/core_recovery.h\"

extern \"C\" const char korvelCoreImage[];
extern \"C\" const char korvelCoreImageEnd[];

namespace host {

CoreImage embeddedCoreImage() {
  return {std::string_view(korvelCoreImage, static_cast<std::size_t>(korvelCoreImageEnd - korvelCoreImage)),
          \"${digest}\", ${LIMIT}};
}

}  // namespace host
")
file(RENAME ${SOURCE}.part ${SOURCE})
