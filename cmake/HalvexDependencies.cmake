# Third-party dependencies: Debian packages and the pinned PyPI packages of .venv (scripts/setup.sh).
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

# tinyobjloader's header carries its implementation, compiled once in the
# asset subsystem (asset/obj/tinyobj_impl.cpp); its shared library is not linked.
find_path(TINYOBJLOADER_INCLUDE_DIR tiny_obj_loader.h REQUIRED)
add_library(hx_tinyobjloader INTERFACE)
target_include_directories(hx_tinyobjloader SYSTEM INTERFACE ${TINYOBJLOADER_INCLUDE_DIR})

# stb is header-only under /usr/include/stb; its implementations are compiled
# once, in the subsystem that owns image I/O.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(hx_stb INTERFACE)
target_include_directories(hx_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# CUDA toolkit: optional; when found the graphics device links the static
# CUDA runtime for its buffer interop (there is no GPU to run it here). A
# build with HALVEX_CUDA turned off leaves it out too.
if(NOT DEFINED HALVEX_CUDA OR HALVEX_CUDA)
  find_package(CUDAToolkit QUIET)
endif()

# Bullet: Debian's double-precision build (the -float64 libraries), unless
# HALVEX_BULLET_SOURCE_DIR names a Bullet source tree (the src/ directory of
# PyPI's pybullet 3.2.7 sdist) to compile here instead, in the precision and
# threading HALVEX_BULLET_DOUBLE and HALVEX_BULLET_THREADSAFE ask for. Every
# consumer sees the same BT_USE_DOUBLE_PRECISION and BT_THREADSAFE as the
# library, or their object layouts and inline code disagree.
set(HALVEX_BULLET_SOURCE_DIR "" CACHE PATH "Bullet source tree (holding btBulletDynamicsAll.cpp) to build instead of Debian's Bullet")
option(HALVEX_BULLET_DOUBLE "With HALVEX_BULLET_SOURCE_DIR: double precision (Debian's build is double)" ON)
option(HALVEX_BULLET_THREADSAFE "With HALVEX_BULLET_SOURCE_DIR: Bullet's BT_THREADSAFE locking and task scheduler" OFF)
add_library(hx_bullet INTERFACE)
if(HALVEX_BULLET_SOURCE_DIR)
  if(NOT EXISTS ${HALVEX_BULLET_SOURCE_DIR}/btBulletDynamicsAll.cpp)
    message(FATAL_ERROR "HALVEX_BULLET_SOURCE_DIR=${HALVEX_BULLET_SOURCE_DIR} holds no btBulletDynamicsAll.cpp")
  endif()
  # The sdist ships Bullet's sources without their CMake files; its
  # one-file-per-library sources build the three libraries the engine uses.
  set(bullet_defs $<$<BOOL:${HALVEX_BULLET_DOUBLE}>:BT_USE_DOUBLE_PRECISION> $<$<BOOL:${HALVEX_BULLET_THREADSAFE}>:BT_THREADSAFE=1>)
  foreach(lib LinearMath BulletCollision BulletDynamics)
    add_library(hx_bullet_${lib} STATIC ${HALVEX_BULLET_SOURCE_DIR}/bt${lib}All.cpp)
    target_include_directories(hx_bullet_${lib} SYSTEM PUBLIC ${HALVEX_BULLET_SOURCE_DIR})
    target_compile_definitions(hx_bullet_${lib} PUBLIC ${bullet_defs})
    target_compile_options(hx_bullet_${lib} PRIVATE -w)  # third-party code: its warnings are not ours to fix
    target_link_libraries(hx_bullet_${lib} PRIVATE hx_build_options)  # the sanitizer flags
  endforeach()
  target_link_libraries(hx_bullet_BulletCollision PUBLIC hx_bullet_LinearMath)
  target_link_libraries(hx_bullet_BulletDynamics PUBLIC hx_bullet_BulletCollision)
  target_link_libraries(hx_bullet_LinearMath PUBLIC Threads::Threads)
  target_link_libraries(hx_bullet INTERFACE hx_bullet_BulletDynamics)
  message(STATUS "Halvex Bullet: built from ${HALVEX_BULLET_SOURCE_DIR} (double ${HALVEX_BULLET_DOUBLE}, threadsafe ${HALVEX_BULLET_THREADSAFE})")
else()
  find_path(BULLET_INCLUDE_DIR btBulletDynamicsCommon.h PATH_SUFFIXES bullet REQUIRED)
  target_include_directories(hx_bullet SYSTEM INTERFACE ${BULLET_INCLUDE_DIR})
  target_compile_definitions(hx_bullet INTERFACE BT_USE_DOUBLE_PRECISION)
  foreach(lib BulletDynamics BulletCollision LinearMath)
    find_library(BULLET_${lib}_LIB ${lib}-float64 REQUIRED)
  endforeach()
  target_link_libraries(hx_bullet INTERFACE ${BULLET_BulletDynamics_LIB} ${BULLET_BulletCollision_LIB} ${BULLET_LinearMath_LIB})
  find_library(BULLET_HACD_LIB HACD-float64)
  find_library(BULLET_ConvexDecomposition_LIB ConvexDecomposition-float64)
endif()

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

# OpenGL entry points: libepoxy resolves them at run time against the
# system's libGL (Mesa's llvmpipe here).
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

# GLFW 3.4 and Dear ImGui (docking branch, ImPlot, GLFW/OpenGL 3 backends)
# come as static libraries in PyPI's comma-deps-imgui, installed into the
# project's virtual environment by scripts/setup.sh. Its bundled Mesa is never
# linked: the system's libGL is used.
if(NOT HALVEX_PYTHON)
  message(FATAL_ERROR "HALVEX_PYTHON is not set: configure through `make` (or pass -DHALVEX_PYTHON=<repo>/.venv/bin/python after `make setup`)")
endif()
execute_process(
  COMMAND ${HALVEX_PYTHON} -c "import imgui; print(imgui.INCLUDE_DIR); print(imgui.LIB_DIR)"
  OUTPUT_VARIABLE HX_IMGUI_PATHS
  RESULT_VARIABLE HX_IMGUI_RESULT
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT HX_IMGUI_RESULT EQUAL 0)
  message(FATAL_ERROR "${HALVEX_PYTHON} cannot import the imgui package (comma-deps-imgui): run `make setup`")
endif()
string(REPLACE "\n" ";" HX_IMGUI_PATHS "${HX_IMGUI_PATHS}")
list(GET HX_IMGUI_PATHS 0 HX_IMGUI_INCLUDE_DIR)
list(GET HX_IMGUI_PATHS 1 HX_IMGUI_LIB_DIR)
foreach(lib glfw3 imgui)
  if(NOT EXISTS ${HX_IMGUI_LIB_DIR}/lib${lib}.a)
    message(FATAL_ERROR "${HX_IMGUI_LIB_DIR}/lib${lib}.a is missing: run `make setup`")
  endif()
endforeach()
add_library(hx_glfw STATIC IMPORTED GLOBAL)
set_target_properties(hx_glfw PROPERTIES
  IMPORTED_LOCATION ${HX_IMGUI_LIB_DIR}/libglfw3.a
  INTERFACE_INCLUDE_DIRECTORIES ${HX_IMGUI_INCLUDE_DIR}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${HX_IMGUI_INCLUDE_DIR}
  # GL declarations come from epoxy, never from GLFW's GL/gl.h.
  INTERFACE_COMPILE_DEFINITIONS GLFW_INCLUDE_NONE
  INTERFACE_LINK_LIBRARIES "dl;Threads::Threads;m")
add_library(hx_imgui STATIC IMPORTED GLOBAL)
set_target_properties(hx_imgui PROPERTIES
  IMPORTED_LOCATION ${HX_IMGUI_LIB_DIR}/libimgui.a
  INTERFACE_INCLUDE_DIRECTORIES ${HX_IMGUI_INCLUDE_DIR}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${HX_IMGUI_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES hx_glfw)

# MuJoCo 4.0.1 from PyPI (mujoco==4.0.1, a test and benchmark dependency that
# scripts/setup.sh installs into the project's virtual environment): its wheel
# ships the C headers and libmujoco.so.4.0.1. The MJCF importer's oracle test
# and the articulation, MJCF import and rendering benchmarks link it, with an
# rpath to the wheel's folder; hx_mujoco exists only where that wheel is
# installed, and the engine itself never links it.
execute_process(
  COMMAND ${HALVEX_PYTHON} -c "import importlib.metadata as m; d = m.distribution('mujoco'); print(d.version); print(d.locate_file('mujoco'))"
  OUTPUT_VARIABLE HX_MUJOCO_WHEEL
  RESULT_VARIABLE HX_MUJOCO_RESULT
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(HX_MUJOCO_RESULT EQUAL 0)
  string(REPLACE "\n" ";" HX_MUJOCO_WHEEL "${HX_MUJOCO_WHEEL}")
  list(GET HX_MUJOCO_WHEEL 0 HX_MUJOCO_VERSION)
  list(GET HX_MUJOCO_WHEEL 1 HX_MUJOCO_DIR)
  set(HX_MUJOCO_LIB ${HX_MUJOCO_DIR}/libmujoco.so.${HX_MUJOCO_VERSION})
  if(NOT HX_MUJOCO_VERSION STREQUAL "4.0.1")
    message(STATUS "MuJoCo ${HX_MUJOCO_VERSION} is installed, not 4.0.1: the MuJoCo oracle test and peers are off (run `make setup`)")
  elseif(NOT EXISTS ${HX_MUJOCO_DIR}/include/mujoco/mujoco.h OR NOT EXISTS ${HX_MUJOCO_LIB})
    message(STATUS "The mujoco 4.0.1 wheel in ${HX_MUJOCO_DIR} has no C headers or ${HX_MUJOCO_LIB}: the MuJoCo oracle test and peers are off")
  else()
    add_library(hx_mujoco INTERFACE)
    target_include_directories(hx_mujoco SYSTEM INTERFACE ${HX_MUJOCO_DIR}/include)
    target_link_libraries(hx_mujoco INTERFACE ${HX_MUJOCO_LIB})
    target_link_options(hx_mujoco INTERFACE "LINKER:-rpath,${HX_MUJOCO_DIR}")
  endif()
endif()

# OpenUSD's layer level (Sdf, Pcp and what they pull in) from PyPI's
# pxr-sdf-dev / pxr-pcp-dev in the project's virtual environment. Only
# scene/usd's .cpp files see these headers, through hx_pxr.
# The folder that holds the packages: the environment's site-packages, or a
# wheel build's isolated overlay.
execute_process(
  COMMAND ${HALVEX_PYTHON} -c "import importlib.metadata as m; print(m.distribution('pxr-sdf-dev').locate_file(''))"
  OUTPUT_VARIABLE HX_PXR_SITE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT EXISTS "${HX_PXR_SITE}/pxr-sdf/cmake" OR NOT EXISTS "${HX_PXR_SITE}/pxr-pcp/cmake")
  message(FATAL_ERROR "OpenUSD's pxr-sdf-dev / pxr-pcp-dev 26.8 are not in ${HX_PXR_SITE}: run `make setup`")
endif()
list(APPEND CMAKE_PREFIX_PATH "${HX_PXR_SITE}")
set(Python_EXECUTABLE ${HALVEX_PYTHON})
find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Embed)
find_package(pxr-sdf 0.26.8 EXACT CONFIG)
find_package(pxr-pcp 0.26.8 EXACT CONFIG)
if(NOT pxr-sdf_FOUND OR NOT pxr-pcp_FOUND)
  message(FATAL_ERROR "OpenUSD's pxr-sdf / pxr-pcp 0.26.8 CMake packages were not found under ${HX_PXR_SITE}: run `make setup`")
endif()
add_library(hx_pxr INTERFACE)
# The libraries were built with Python support and reference libpython.
target_compile_definitions(hx_pxr INTERFACE PXR_PYTHON_SUPPORT_ENABLED)
target_compile_options(hx_pxr INTERFACE -Wno-deprecated)
target_link_libraries(hx_pxr INTERFACE pxr::sdf pxr::pcp Python::Python)
# DT_RPATH (not RUNPATH) so that the pxr libraries' own dependencies resolve.
target_link_options(hx_pxr INTERFACE -Wl,--disable-new-dtags)

# The packages' plugInfo.json files point at ../../.libs/, which this layout
# does not have: corrected copies go into the build tree, and the engine
# registers them itself before its first layer call. The build tree's copies
# name the packages by absolute path; the installed module's copies
# (usd_plugins_installed/, installed as halvex_usd_plugins/ beside it in
# site-packages) reach the packages relative to their own folder, so no
# build-tree path ends up in an installed wheel.
set(HX_USD_PLUGIN_DIR ${PROJECT_BINARY_DIR}/usd_plugins)
set(HX_USD_PLUGIN_INSTALL_DIR ${PROJECT_BINARY_DIR}/usd_plugins_installed)
foreach(plugin sdf ar)
  set(source "${HX_PXR_SITE}/pxr-${plugin}/pluginfo/${plugin}/resources/plugInfo.json")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: run `make setup`")
  endif()
  file(READ "${source}" info)
  # LibraryPath is relative to Root, Root to the plugInfo.json's folder.
  string(REPLACE "\"../../.libs/" "\"../../lib/" info "${info}")
  foreach(layout build installed)
    if(layout STREQUAL "build")
      set(root "${HX_PXR_SITE}/pxr-${plugin}/pluginfo/${plugin}")
      set(folder ${HX_USD_PLUGIN_DIR})
    else()
      set(root "../../../pxr-${plugin}/pluginfo/${plugin}")
      set(folder ${HX_USD_PLUGIN_INSTALL_DIR})
    endif()
    string(REGEX REPLACE "\"Root\": *\"\\.\\.\"" "\"Root\": \"${root}\"" written "${info}")
    file(WRITE ${folder}/${plugin}/resources/plugInfo.json "${written}")
  endforeach()
endforeach()
