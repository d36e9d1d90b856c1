# The decoder of captured frames into the capture helper's compact records and of those records into the
# packets live capture counts, with the IP addresses they carry. The core, the capture helper and the fuzz
# tree include this file and link the one library it makes, so that none of them names its sources.
include_guard(GLOBAL)
get_filename_component(pathlyra_decoder_src ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
set(PATHLYRA_PACKET_DECODER_SOURCES
  ${pathlyra_decoder_src}/core/net/ip_address.cpp
  ${pathlyra_decoder_src}/platform/linux/packet_frames.cpp
  ${pathlyra_decoder_src}/platform/linux/packet_records.cpp
  ${pathlyra_decoder_src}/live/captured_packet.cpp)
add_library(pathlyra_packet_decoder STATIC ${PATHLYRA_PACKET_DECODER_SOURCES})
target_include_directories(pathlyra_packet_decoder PUBLIC ${pathlyra_decoder_src})
