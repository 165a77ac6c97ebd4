# The tax-audit export (DSFinV-K): the closings' records as the CSV tables with their index.xml, zipped.
# The ZIP is written stored (uncompressed) with zlib's CRC-32: a few lines that keep the archive byte for
# byte the same for the same range, where a general ZIP library would add a dependency for no gain.
find_package(ZLIB REQUIRED)
target_sources(fennaquist_backend_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/export_model.h
    ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/export_tables.h ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/export_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/export_writer.h ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/export_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/zip_writer.h ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/zip_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/closing_source.h ${CMAKE_CURRENT_LIST_DIR}/dsfinvk/closing_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routes/dsfinvk_routes.cpp
)
target_link_libraries(fennaquist_backend_core PUBLIC ZLIB::ZLIB)
# The published DTD that index.xml names travels inside the program, byte for byte as it was obtained.
qt_add_resources(fennaquist_backend_core fennaquist_dsfinvk_dtd
    PREFIX "/fennaquist/dsfinvk"
    BASE dsfinvk
    FILES dsfinvk/gdpdu-01-09-2004.dtd)
