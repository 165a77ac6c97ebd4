# Build speed: a fast linker for every program, and precompiled headers shared by all targets of one
# kind. Both are chosen here once; fq_build_speed_apply() at the end of the top-level CMakeLists.txt
# applies them to every target of the project (each one that links fennaquist_build_flags), so a new
# library, program or test needs no line of its own.
#
#   FENNAQUIST_PCH=OFF           compile without precompiled headers (to check that every file
#                                includes what it uses)
#   FENNAQUIST_LINKER=auto       mold, else lld, else the compiler's default; or mold, lld, default
#
# Kinds of precompiled header, by the libraries whose headers a target compiles with (a kind fits a
# target that has every library of the kind; the first that fits counts):
#   widgets  Qt Widgets: the client's libraries, the screens' tests, the benchmarks (never a layer
#            marked NO_WIDGETS, cmake/layers.cmake)
#   server   the Qt HTTP server (whose headers test QT_WEBSOCKETS_LIB): the server and its tests
#   net      Qt Network with nlohmann/json: the PocketBase client library and its tests
#   (none)   anything else (Qt Core only, or widgets without the network): too small to gain
# Each kind is compiled once, by a donor library of its own, and reused by every target of the kind
# (REUSE_FROM). That is possible because every target of one build has the same compile flags
# (fennaquist_build_flags) and no header in a precompiled header tests a per-target macro: QtTest,
# whose headers test QT_WIDGETS_LIB and the per-directory QT_TESTCASE_BUILDDIR, stays out.
#
# Unity builds (CMAKE_UNITY_BUILD=ON: each target's files compiled in batches of 8, one compiler run
# per batch) only for a build that has only to prove it compiles: scripts/test's Release check. The
# test build compiles file by file, so it still proves each file includes what it uses. Files keep
# helpers of the same name in their anonymous namespaces (kCollection, quoted, kMaxAmount, …), which
# collide in one batch: the files of FQ_UNITY_ALONE compile alone, and scripts/test builds the check
# file by file again when a batch fails anyway (a new file whose helper meets another's).

option(FENNAQUIST_PCH "precompiled headers for the heavy shared headers" ON)
set(FENNAQUIST_LINKER "auto" CACHE STRING "linker for the programs: auto, mold, lld or default")
set_property(CACHE FENNAQUIST_LINKER PROPERTY STRINGS auto mold lld default)

# --- the linker ------------------------------------------------------------------------------------
include(CheckLinkerFlag)
set(_fq_linker "")
if(FENNAQUIST_LINKER STREQUAL "auto")
    foreach(candidate mold lld)
        check_linker_flag(CXX "-fuse-ld=${candidate}" FQ_LINKER_${candidate}_WORKS)
        if(FQ_LINKER_${candidate}_WORKS)
            set(_fq_linker "${candidate}")
            break()
        endif()
    endforeach()
elseif(NOT FENNAQUIST_LINKER STREQUAL "default")
    check_linker_flag(CXX "-fuse-ld=${FENNAQUIST_LINKER}" FQ_LINKER_${FENNAQUIST_LINKER}_WORKS)
    if(NOT FQ_LINKER_${FENNAQUIST_LINKER}_WORKS)
        message(FATAL_ERROR "FENNAQUIST_LINKER=${FENNAQUIST_LINKER}: the compiler cannot link with it")
    endif()
    set(_fq_linker "${FENNAQUIST_LINKER}")
endif()
if(_fq_linker)
    target_link_options(fennaquist_build_flags INTERFACE "-fuse-ld=${_fq_linker}")
    message(STATUS "Linker: ${_fq_linker}")
else()
    message(STATUS "Linker: the compiler's default")
endif()

# --- the compiler cache and precompiled headers ------------------------------------------------------
# ccache caches compilations that use a precompiled header only with these sloppiness settings, and
# (with g++) only when the preprocessor marks where the header was used (-fpch-preprocess). The
# precompiled header itself is a fresh file of the build folder, so its time stamps say nothing.
# Depend mode: ccache takes the headers a file read from the compiler's dependency file (-MD, which
# Ninja asks for anyway) instead of running the preprocessor first. That run loaded the whole
# precompiled header again: 1 to 2 s of a core for each file the cache did not have. ccache still
# hashes the precompiled header's content itself (a changed one is a miss).
if(FENNAQUIST_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_DEPEND=1"
        "${CMAKE_CXX_COMPILER_LAUNCHER}")
    set(_fq_pch_ccache_options -fpch-preprocess)
else()
    set(_fq_pch_ccache_options "")
endif()

set(_fq_pch_std
    <algorithm> <chrono> <cmath> <exception> <functional> <map> <memory> <optional> <stdexcept>
    <string> <utility> <vector>)
set(_fq_pch_core
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDebug> <QtCore/QDir>
    <QtCore/QEventLoop> <QtCore/QFile> <QtCore/QHash> <QtCore/QList> <QtCore/QLocale>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QRegularExpression> <QtCore/QSet> <QtCore/QString>
    <QtCore/QStringList> <QtCore/QTimeZone> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUuid>
    <QtCore/QVariant>
    <QtNetwork/QHostAddress> <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply>
    <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket>
    <nlohmann/json.hpp>)
set(_fq_pch_coro <QCoro/QCoroTask> <QCoro/QCoroNetworkReply>)
set(FQ_PCH_HEADERS_net ${_fq_pch_std} ${_fq_pch_core} ${_fq_pch_coro})
set(FQ_PCH_LIBS_net Qt6::Core Qt6::Network nlohmann_json::nlohmann_json QCoro6::Core QCoro6::Network)
set(FQ_PCH_HEADERS_server ${_fq_pch_std} ${_fq_pch_core}
    <QtCore/QThread> <QtSql/QSqlDatabase> <QtSql/QSqlError> <QtSql/QSqlQuery>
    <QtHttpServer/QHttpServerRequest> <QtHttpServer/QHttpServerResponder>)
set(FQ_PCH_LIBS_server Qt6::Core Qt6::Network Qt6::Sql Qt6::HttpServer nlohmann_json::nlohmann_json)
set(FQ_PCH_HEADERS_widgets ${FQ_PCH_HEADERS_net}
    <QtGui/QKeyEvent> <QtGui/QPainter>
    <QtWidgets/QApplication> <QtWidgets/QFrame> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel>
    <QtWidgets/QLineEdit> <QtWidgets/QListView> <QtWidgets/QPushButton> <QtWidgets/QVBoxLayout>
    <QtWidgets/QWidget>)
set(FQ_PCH_LIBS_widgets ${FQ_PCH_LIBS_net} Qt6::Gui Qt6::Widgets)
set(FQ_PCH_KINDS net server widgets)

# The donors: one small library per kind that compiles nothing but its precompiled header.
if(FENNAQUIST_PCH)
    set(_fq_pch_source "${CMAKE_CURRENT_BINARY_DIR}/fq_pch_donor.cpp")
    file(WRITE "${_fq_pch_source}.in" "// compiles nothing: this library owns a precompiled header\n")
    configure_file("${_fq_pch_source}.in" "${_fq_pch_source}" COPYONLY)
    foreach(kind IN LISTS FQ_PCH_KINDS)
        add_library(fq_pch_${kind} OBJECT "${_fq_pch_source}")
        target_link_libraries(fq_pch_${kind} PRIVATE ${FQ_PCH_LIBS_${kind}} fennaquist_build_flags)
        target_compile_options(fq_pch_${kind} PRIVATE ${_fq_pch_ccache_options})
        target_precompile_headers(fq_pch_${kind} PRIVATE ${FQ_PCH_HEADERS_${kind}})
    endforeach()
endif()

# Every library whose headers a target compiles with: those it links, and what they pass on to it
# (their INTERFACE_LINK_LIBRARIES, less $<LINK_ONLY:…>, which is for the linker alone).
function(_fq_compile_closure target out)
    set(seen "")
    get_target_property(todo "${target}" LINK_LIBRARIES)
    if(NOT todo)
        set(todo "")
    endif()
    while(todo)
        list(POP_FRONT todo current)
        string(REGEX REPLACE "^::@\\([^)]*\\)::" "" current "${current}")
        if(NOT current MATCHES "^[A-Za-z0-9_:.+-]+$" OR NOT TARGET "${current}")
            continue()
        endif()
        get_target_property(aliased "${current}" ALIASED_TARGET)
        if(aliased)
            set(current "${aliased}")
        endif()
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${current}")
        get_target_property(iface "${current}" INTERFACE_LINK_LIBRARIES)
        if(iface)
            list(APPEND todo ${iface})
        endif()
    endwhile()
    set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The kind of precompiled header for one target, or "" for none.
function(fq_pch_kind target out)
    _fq_compile_closure("${target}" closure)
    get_target_property(no_widgets "${target}" FQ_NO_WIDGETS)
    set(kind "")
    if("fennaquist_build_flags" IN_LIST closure)
        # A kind fits when the target has every library of its donor: each Qt library defines its
        # QT_…_LIB, and g++ refuses a precompiled header made with a macro the file does not have.
        foreach(candidate widgets server net)
            if(candidate STREQUAL "widgets" AND no_widgets)
                continue()
            endif()
            set(fits TRUE)
            foreach(lib IN LISTS FQ_PCH_LIBS_${candidate})
                if(NOT lib IN_LIST closure)
                    set(fits FALSE)
                endif()
            endforeach()
            if(fits)
                set(kind "${candidate}")
                break()
            endif()
        endforeach()
    endif()
    set(${out} "${kind}" PARENT_SCOPE)
endfunction()

# In a unity batch every file is an included one, and g++ warns of each coroutine frame holding a
# type of the file's anonymous namespace (-Wsubobject-linkage) as it would of one in a header.
if(CMAKE_UNITY_BUILD)
    target_compile_options(fennaquist_build_flags INTERFACE -Wno-subobject-linkage)
endif()

# Files (under src/) that compile alone in a unity build: each repeats a helper's name that another
# file of its target defines in its own anonymous namespace.
set(FQ_UNITY_ALONE
    backend/bookings/cart_pricing.cpp
    backend/devices/terminal_pairing.cpp
    backend/invoices/closing_report.cpp
    backend/invoices/invoice_document.cpp
    backend/records/expander.cpp
    backend/routes/ec_payment_routes.cpp
    backend/routes/parked_cart_routes.cpp
    platform/embedded_backend.cpp
    service/group_lookup_field.cpp
    service/group_overview_view.cpp
    statements/statement_service.cpp
    till/cart_item_delegate.cpp)

function(_fq_unity_alone target)
    get_target_property(unity "${target}" UNITY_BUILD)
    if(NOT unity)
        return()
    endif()
    get_target_property(sources "${target}" SOURCES)
    get_target_property(dir "${target}" SOURCE_DIR)
    foreach(file IN LISTS sources)
        if(file MATCHES "\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_SOURCE_DIR}/src" OUTPUT_VARIABLE relative)
        if(relative IN_LIST FQ_UNITY_ALONE)
            set_source_files_properties("${path}" TARGET_DIRECTORY "${target}"
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# fq_build_speed(target): the precompiled header of the target's kind. Called for every target by
# fq_build_speed_apply(); call it by hand only for a target made after that.
function(fq_build_speed target)
    get_target_property(type "${target}" TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$")
        return()
    endif()
    if(target MATCHES "^fq_pch_")
        return()
    endif()
    get_target_property(done "${target}" FQ_BUILD_SPEED_DONE)
    if(done)
        return()
    endif()
    set_property(TARGET "${target}" PROPERTY FQ_BUILD_SPEED_DONE TRUE)
    _fq_unity_alone("${target}")
    if(NOT FENNAQUIST_PCH)
        return()
    endif()
    fq_pch_kind("${target}" kind)
    if(NOT kind)
        return()
    endif()
    target_precompile_headers("${target}" REUSE_FROM fq_pch_${kind})
    target_compile_options("${target}" PRIVATE ${_fq_pch_ccache_options})
    # A program's moc file list is empty (the tests include their own .moc), and the header alone
    # costs an empty file some 2 s: what the JSON and Qt headers instantiate in every file.
    get_target_property(automoc "${target}" AUTOMOC)
    if(type STREQUAL "EXECUTABLE" AND automoc)
        get_target_property(binary_dir "${target}" BINARY_DIR)
        set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
            TARGET_DIRECTORY "${target}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# Every target made in this folder and the folders below it.
function(_fq_targets_below dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _fq_targets_below("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# fq_build_speed_apply(): fq_build_speed() on every target of the project. Called once, at the end of
# the top-level CMakeLists.txt, when every target and its links are known.
function(fq_build_speed_apply)
    _fq_targets_below("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        fq_build_speed("${target}")
    endforeach()
endfunction()
