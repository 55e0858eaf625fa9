# The Windows backends that sit beside their interfaces in the module folders, and their
# tests. A backend joins once its interface header exists.

win_test(win_common_tests SOURCES tests/hresult_text_test.cpp tests/platform_test.cpp
         LIBS helper_platform)

add_library(win_test_desktop STATIC tests/desktop.cpp)
target_link_libraries(win_test_desktop PUBLIC user32 gdi32)
norv_warnings(win_test_desktop)

if(EXISTS ${NORV_HELPER}/screen/gdi_grabber.cpp)
  add_subdirectory(${NORV_HELPER}/screen ${CMAKE_BINARY_DIR}/helper/screen)
  win_test(win_screen_tests SOURCES tests/gdi_grabber_test.cpp
           LIBS helper_screen win_test_desktop)
endif()

if(EXISTS ${NORV_HELPER}/injector/sendinput_injector.cpp)
  add_subdirectory(${NORV_HELPER}/injector ${CMAKE_BINARY_DIR}/helper/injector)
  win_test(win_injector_tests SOURCES tests/sendinput_test.cpp
           LIBS helper_injector win_test_desktop)
endif()

# The hardware encoder on Media Foundation with the encoders' colour conversion. The
# encoder module's own CMakeLists needs OpenH264 through pkg-config, which Debian has only
# for the build machine, so this target is put together here.
if(EXISTS ${NORV_HELPER}/encoder/hardware/mf_hardware_encoder.cpp)
  add_library(helper_hardware_encoder STATIC ${NORV_HELPER}/encoder/color_convert.cpp
                                             ${NORV_HELPER}/encoder/hardware/mf_hardware_encoder.cpp)
  target_link_libraries(helper_hardware_encoder PUBLIC helper_common
                        PRIVATE mfplat mfuuid mf d3d11 dxgi ole32 oleaut32 uuid strmiids)
  norv_warnings(helper_hardware_encoder)
  # As in the encoder module's own build: spilled AVX2 registers are moved unaligned, since
  # GCC for Windows does not keep the stack 32-byte aligned.
  target_compile_options(helper_hardware_encoder PRIVATE -Wa,-muse-unaligned-vector-move)
  win_test(win_hardware_encoder_tests SOURCES tests/hardware_encoder_test.cpp tests/scripted_mf.cpp
           LIBS helper_hardware_encoder mfplat mfuuid uuid strmiids ole32 oleaut32)
  # The scripted COM objects derive from interfaces that by design have no virtual destructor.
  target_compile_options(win_hardware_encoder_tests PRIVATE -Wno-non-virtual-dtor)
endif()

# The program file's resources and headers, on a GUI-subsystem stand-in.
set(NORV_LOGO ${NORV_HELPER}/main/assets/logo.png)
if(EXISTS ${NORV_LOGO})
  include(${NORV_TOP}/cmake/windows_resources.cmake)
  add_executable(tavik_gui_shell WIN32 shell/gui_shell.cpp)
  target_link_options(tavik_gui_shell PRIVATE -municode -Wl,--stack,2097152)
  norv_windows_icon(tavik_gui_shell ${NORV_LOGO})
  norv_warnings(tavik_gui_shell)
  win_test(win_resources_tests SOURCES tests/resources_test.cpp LIBS user32 gdi32)
  add_dependencies(win_resources_tests tavik_gui_shell)
endif()

# The list the Wine runner reads: one test executable a line.
set(norv_test_list "")
foreach(test IN LISTS NORV_WINDOWS_TESTS)
  string(APPEND norv_test_list "$<TARGET_FILE:${test}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${norv_test_list}")
