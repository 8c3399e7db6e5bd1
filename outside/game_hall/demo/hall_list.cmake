# Writes the demo's hall list from HallList.xml.in with the line ends of Windows.
# Run as: cmake -DTEMPLATE=<in> -DOUT=<xml> -P hall_list.cmake
configure_file("${TEMPLATE}" "${OUT}" @ONLY NEWLINE_STYLE CRLF)
