# typed_model_fuzz: the typed-model reader and its evaluation, compiled in
# (its fit needs GSL, linked as the analysis library links it).
target_sources(${tgt} PRIVATE ${PROJECT_SOURCE_DIR}/analysis/typed_model.cpp)
target_include_directories(${tgt} PRIVATE ${PROJECT_SOURCE_DIR})
pkg_check_modules(FUZZ_GSL REQUIRED IMPORTED_TARGET gsl)
target_link_libraries(${tgt} PRIVATE PkgConfig::FUZZ_GSL)
