# The Windows backends that sit beside their interfaces in the module folders, and their
# tests.

win_test(win_common_tests SOURCES tests/hresult_text_test.cpp tests/platform_test.cpp
         LIBS helper_platform)

add_library(win_test_desktop STATIC tests/desktop.cpp)
target_link_libraries(win_test_desktop PUBLIC user32 gdi32)
norv_warnings(win_test_desktop)

win_test(win_screen_tests SOURCES tests/gdi_grabber_test.cpp LIBS helper_screen win_test_desktop)
win_test(win_injector_tests SOURCES tests/sendinput_test.cpp LIBS helper_injector win_test_desktop)

# The hardware encoder on Media Foundation, driven by scripted Media Foundation objects.
win_test(win_hardware_encoder_tests SOURCES tests/hardware_encoder_test.cpp tests/scripted_mf.cpp
         LIBS helper_encoder mfplat mfuuid uuid strmiids ole32 oleaut32)
# The scripted COM objects derive from interfaces that by design have no virtual destructor.
target_compile_options(win_hardware_encoder_tests PRIVATE -Wno-non-virtual-dtor)

# The program file's resources and headers.
win_test(win_resources_tests SOURCES tests/resources_test.cpp LIBS user32 gdi32)
add_dependencies(win_resources_tests tavik-remote)

# The list the Wine runner reads: one test executable a line.
set(norv_test_list "")
foreach(test IN LISTS NORV_WINDOWS_TEST_TARGETS)
  string(APPEND norv_test_list "$<TARGET_FILE:${test}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${norv_test_list}")
