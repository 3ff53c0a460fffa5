# The per-call hot paths of qel-mcp (included from bench/CMakeLists.txt).
find_package(benchmark REQUIRED)
add_executable(qel_hot_paths_bench ${CMAKE_CURRENT_LIST_DIR}/hot_paths_bench.cpp)
target_link_libraries(qel_hot_paths_bench PRIVATE mcp_core mcp_rpc qel_protocol benchmark::benchmark)
