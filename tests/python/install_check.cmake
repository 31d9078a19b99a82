# The Python package as `cmake --install --component python` lays it out:
# installed into a fresh prefix, imported from there by the system
# interpreter (not from the build tree), and run on one message.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPYTHON=... -DPACKAGE_DIR=...
#         -DMESSAGE=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
          --component python
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${PREFIX}/${PACKAGE_DIR}"
          PYTHONDONTWRITEBYTECODE=1 PYTHONNOUSERSITE=1
          "${PYTHON}" -c [[
import sys, kivmsg, kivmsg.dask
print(kivmsg.__file__)
print(kivmsg.open(sys.argv[1]).to_dict()["ok"])
]] "${MESSAGE}"
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "import failed: ${err}")
endif()
if(NOT out STREQUAL "${PREFIX}/${PACKAGE_DIR}/kivmsg/__init__.py\nTrue\n")
  message(FATAL_ERROR "not the installed package, or the message did not "
                      "read: ${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
