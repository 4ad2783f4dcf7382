# firmata_fuzz: the Firmata driver's packet reader, the replies' parsers and
# the board core (fed directly, no port), compiled into the target.
include(${CMAKE_CURRENT_SOURCE_DIR}/texte.cmake)
target_sources(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR}/drivers/firmata/protocol.cpp
  ${PROJECT_SOURCE_DIR}/drivers/firmata/board.cpp)
