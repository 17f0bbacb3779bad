# The PostgreSQL back end of the relay's storage (libpq, Debian's libpq-dev), included from the
# relay's CMakeLists.txt. Its tests need a server: ./test starts a throwaway one
# (scripts/throwaway-postgres) and names it in KORVEL_TEST_POSTGRES; without it they skip.
find_package(PostgreSQL REQUIRED)

add_library(korvel_relay_postgres STATIC
  ${CMAKE_CURRENT_LIST_DIR}/postgres.cpp ${CMAKE_CURRENT_LIST_DIR}/postgres_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postgres_schema.cpp ${CMAKE_CURRENT_LIST_DIR}/storage_postgres.cpp)
target_link_libraries(korvel_relay_postgres PUBLIC korvel_base PostgreSQL::PostgreSQL Threads::Threads)

korvel_add_tests(korvel_relay_postgres_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postgres_test.cpp ${CMAKE_CURRENT_LIST_DIR}/storage_postgres_test.cpp
  LIBS korvel_relay_postgres korvel_platform)
