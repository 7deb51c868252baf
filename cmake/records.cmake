# The records library: a file's head judged, its record, the writers of
# text, CSV and JSON Lines, and the names of error numbers. trobek-scan and
# the web page's program link it; it needs nothing of src/platform, so that
# each gives it what its own system says.
add_library(trobek_records STATIC
    src/records/error_names.cpp
    src/records/judge.cpp
    src/records/writers.cpp)
target_link_libraries(trobek_records PUBLIC trobek_text)
trobek_set_warnings(trobek_records)
trobek_library_options(trobek_records)
