# Writes the demo's hall list: HallList.xml.in with the SHA-256 of the hall installer that the
# content server publishes. Run as: cmake -DINSTALLER=<exe> -DTEMPLATE=<in> -DOUT=<xml> -P hall_list.cmake
file(SHA256 "${INSTALLER}" DEMO_HALL_SETUP_SHA256)
configure_file("${TEMPLATE}" "${OUT}" @ONLY NEWLINE_STYLE CRLF)
