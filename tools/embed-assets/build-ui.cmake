# Runs the UI's Vite build into the build tree:
#   cmake -DUI_DIR=<apps/desktop/ui> -DOUT_DIR=<dist> -DNODE=<node> -P build-ui.cmake
# The packages come from scripts/install-deps (npm ci from the lock file);
# the build itself needs no network.
set(vite ${UI_DIR}/node_modules/vite/bin/vite.js)
if(NOT EXISTS ${vite})
  message(FATAL_ERROR "${UI_DIR}/node_modules holds no Vite: run scripts/install-deps first "
                      "(it installs the UI's packages from package-lock.json)")
endif()
if(NOT NODE)
  message(FATAL_ERROR "no Node.js found to build the UI: run scripts/install-deps first")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
execute_process(
  COMMAND ${NODE} ${vite} build --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the UI build (vite build in ${UI_DIR}) failed: ${result}")
endif()
