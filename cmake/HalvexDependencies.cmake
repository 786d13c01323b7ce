# Third-party dependencies, all from Debian's packages (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(glm REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(fmt REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# tinyobjloader ships a CMake package on Debian; fall back to the bare library.
find_package(tinyobjloader QUIET)
if(NOT TARGET tinyobjloader::tinyobjloader)
  find_library(TINYOBJLOADER_LIB tinyobjloader REQUIRED)
  add_library(tinyobjloader::tinyobjloader UNKNOWN IMPORTED)
  set_target_properties(tinyobjloader::tinyobjloader PROPERTIES IMPORTED_LOCATION ${TINYOBJLOADER_LIB})
endif()

# stb is header-only under /usr/include/stb; its implementations are compiled
# once, in the subsystem that owns image I/O.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(hx_stb INTERFACE)
target_include_directories(hx_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# Bullet, double-precision build: every consumer must see BT_USE_DOUBLE_PRECISION
# or the library's object layouts disagree with ours.
find_path(BULLET_INCLUDE_DIR btBulletDynamicsCommon.h PATH_SUFFIXES bullet REQUIRED)
add_library(hx_bullet INTERFACE)
target_include_directories(hx_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIR})
target_compile_definitions(hx_bullet INTERFACE BT_USE_DOUBLE_PRECISION)
foreach(lib BulletDynamics BulletCollision LinearMath)
  find_library(BULLET_${lib}_LIB ${lib}-float64 REQUIRED)
endforeach()
target_link_libraries(hx_bullet INTERFACE ${BULLET_BulletDynamics_LIB} ${BULLET_BulletCollision_LIB} ${BULLET_LinearMath_LIB})
find_library(BULLET_HACD_LIB HACD-float64)
find_library(BULLET_ConvexDecomposition_LIB ConvexDecomposition-float64)

# GLM: radians everywhere, column-major, and the experimental extensions
# (quaternion helpers, matrix decomposition) that the engine uses.
add_library(hx_glm INTERFACE)
target_link_libraries(hx_glm INTERFACE glm::glm)
target_compile_definitions(hx_glm INTERFACE GLM_FORCE_RADIANS GLM_ENABLE_EXPERIMENTAL)

# urdfdom, the reference URDF parser: optional, only the URDF import benchmark
# compares against it.
find_package(urdfdom CONFIG QUIET)

# Assimp: optional, only the mesh and motion import benchmark compares
# against it (its test models, assimp-testmodels, are read by the importer
# tests when installed).
find_package(assimp CONFIG QUIET)

# MuJoCo: optional; the articulation and MJCF import benchmarks compare against
# it and the MJCF importer tests use it as their oracle.
find_path(MUJOCO_INCLUDE_DIR mujoco/mujoco.h)
find_library(MUJOCO_LIB mujoco)
if(MUJOCO_INCLUDE_DIR AND MUJOCO_LIB)
  add_library(hx_mujoco INTERFACE)
  target_include_directories(hx_mujoco SYSTEM INTERFACE ${MUJOCO_INCLUDE_DIR})
  target_link_libraries(hx_mujoco INTERFACE ${MUJOCO_LIB})
endif()
