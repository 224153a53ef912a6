# Finds OpenMP, BLAS and LAPACK, METIS and AMD, as the targets vostrel::lapack, vostrel::metis and vostrel::amd.

find_package(OpenMP REQUIRED COMPONENTS CXX)

# Many threads call BLAS at once, which OpenBLAS's serial flavour does not survive. The OpenMP flavour is therefore
# linked by its own path, which becomes the run path. Setting BLA_VENDOR chooses any other BLAS.
add_library(vostrel::lapack INTERFACE IMPORTED)
if(NOT BLA_VENDOR)
  find_library(OPENBLAS_OPENMP_LIBRARY openblas
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-openmp NO_DEFAULT_PATH)
endif()
if(OPENBLAS_OPENMP_LIBRARY AND NOT BLA_VENDOR)
  target_link_libraries(vostrel::lapack INTERFACE ${OPENBLAS_OPENMP_LIBRARY})
else()
  find_package(LAPACK REQUIRED)
  target_link_libraries(vostrel::lapack INTERFACE LAPACK::LAPACK)
endif()

foreach(name metis amd)
  string(TOUPPER ${name} prefix)
  find_path(${prefix}_INCLUDE_DIR ${name}.h PATH_SUFFIXES suitesparse REQUIRED)
  find_library(${prefix}_LIBRARY ${name} REQUIRED)
  add_library(vostrel::${name} UNKNOWN IMPORTED)
  set_target_properties(vostrel::${name} PROPERTIES
    IMPORTED_LOCATION ${${prefix}_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${${prefix}_INCLUDE_DIR})
endforeach()
