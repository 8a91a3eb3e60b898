# kestrolan_json: the header-only JSON library Debian ships (nlohmann-json3-dev). Its headers are
# copied into the build tree, so that the mingw build can use them without /usr/include on its
# include path (which would pull in glibc's headers).
find_path(KESTROLAN_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
if(NOT KESTROLAN_NLOHMANN_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(kestrolan_json_dir ${CMAKE_BINARY_DIR}/json-include)
file(COPY ${KESTROLAN_NLOHMANN_DIR}/nlohmann DESTINATION ${kestrolan_json_dir})
add_library(kestrolan_json INTERFACE)
target_include_directories(kestrolan_json SYSTEM INTERFACE ${kestrolan_json_dir})
