# The synthetic test camera (testdata/testcamera): Debian's python3 with numpy runs it. The CTest
# fixture "testcamera" writes the standard set into KELVO_TESTCAMERA_DIR; tests that need other
# pictures run KELVO_TESTCAMERA_GENERATOR with KELVO_PYTHON3 and their own arguments.
find_program(KELVO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KELVO_PYTHON3)
  find_program(KELVO_PYTHON3 NAMES python3 REQUIRED)
endif()
execute_process(COMMAND ${KELVO_PYTHON3} -c "import numpy"
                RESULT_VARIABLE kelvo_numpy_missing OUTPUT_QUIET ERROR_QUIET)
if(kelvo_numpy_missing)
  message(FATAL_ERROR "${KELVO_PYTHON3} cannot import numpy: run scripts/setup (python3-numpy)")
endif()
set(KELVO_TESTCAMERA_DIR ${PROJECT_BINARY_DIR}/testdata/testcamera)
set(KELVO_TESTCAMERA_GENERATOR ${PROJECT_SOURCE_DIR}/testdata/testcamera/generate.py)
