# sigrok_fuzz: the sigrok driver's capture window (pure C++), compiled in.
target_sources(${tgt} PRIVATE ${PROJECT_SOURCE_DIR}/drivers/sigrok/capture_window.cpp)
target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR})
