# texte_fuzz: the "Flux texte" driver's line reader, channel table, block
# capture and stream (fed directly, no port), compiled into the target.
target_sources(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR}/drivers/serial/clock.cpp
  ${PROJECT_SOURCE_DIR}/drivers/serial/custom_speed.cpp
  ${PROJECT_SOURCE_DIR}/drivers/serial/link.cpp
  ${PROJECT_SOURCE_DIR}/drivers/texte/line_reader.cpp
  ${PROJECT_SOURCE_DIR}/drivers/texte/block_capture.cpp
  ${PROJECT_SOURCE_DIR}/drivers/texte/port_thread.cpp
  ${PROJECT_SOURCE_DIR}/drivers/texte/stream.cpp)
target_include_directories(${tgt} PRIVATE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/drivers/interface)
