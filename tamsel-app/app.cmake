find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ENCHANT REQUIRED IMPORTED_TARGET enchant-2)

# The fonts come from Debian's packages (scripts/deps) and are compiled into the program.
set(TAMSEL_FONT_FILES
  opentype/inter/Inter-Regular.otf
  opentype/inter/Inter-Italic.otf
  opentype/inter/Inter-Medium.otf
  opentype/inter/Inter-MediumItalic.otf
  opentype/inter/Inter-SemiBold.otf
  opentype/inter/Inter-SemiBoldItalic.otf
  truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
  truetype/jetbrains-mono/JetBrainsMono-Italic.ttf
  truetype/jetbrains-mono/JetBrainsMono-Medium.ttf
  truetype/jetbrains-mono/JetBrainsMono-SemiBold.ttf
)
set(tamsel_fonts)
foreach(font IN LISTS TAMSEL_FONT_FILES)
  get_filename_component(name ${font} NAME)
  set(source /usr/share/fonts/${font})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: scripts/deps installs fonts-inter and fonts-jetbrains-mono")
  endif()
  configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/res/fonts/${name} COPYONLY)
  list(APPEND tamsel_fonts ${CMAKE_CURRENT_BINARY_DIR}/res/fonts/${name})
endforeach()

file(GLOB tamsel_icons CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/*.svg)
foreach(icon IN LISTS tamsel_icons)
  get_filename_component(name ${icon} NAME)
  configure_file(${icon} ${CMAKE_CURRENT_BINARY_DIR}/res/icons/${name} COPYONLY)
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/assets/brand/icon.png
  ${CMAKE_CURRENT_BINARY_DIR}/res/brand/icon.png COPYONLY)
list(TRANSFORM tamsel_icons REPLACE "^.*/assets/" "${CMAKE_CURRENT_BINARY_DIR}/res/")

add_library(tamsel_app STATIC
  app/env.cpp
  app/log.cpp
  app/prefs.cpp
  app/theme.cpp
  app/system_appearance.cpp
  app/assets.cpp
  app/dev_sign_in.cpp
  app/url_queue.cpp
  app/net.cpp
  app/app.cpp
  app/actions.cpp
  app/links.cpp
  app/entry.cpp
  ui/spawn.cpp
  ui/change_queue.cpp
  ui/markup/fonts.cpp
  ui/markup/highlight.cpp
  ui/markup/styled.cpp
  ui/markup/elements.cpp
  ui/markup/body.cpp
  ui/markup/layout_cache.cpp
  ui/markup/message_text.cpp
  ui/hit/hit.cpp
  ui/small_button.cpp
  ui/switch.cpp
  ui/keys/key_map.cpp
  ui/menus/menus.cpp
  ui/emoji/record.cpp
  ui/status/emoji_badge.cpp
  ui/shell/main_window.cpp
  ui/shell/window_actions.cpp
  ui/overlay/host.cpp
  ui/huddle/ring_banner.cpp
  ui/sidebar/sidebar_view.cpp
  ui/sidebar/model.cpp
  ui/sidebar/paint.cpp
  session/session.cpp
  session/navigation.cpp
  session/sync.cpp
  session/session_views.cpp
  session/views.cpp
  ui/onboarding/onboarding.cpp
  ui/settings/settings.cpp
  ui/rows/height_tree.cpp
  ui/rows/row_list.cpp
  ui/icon.cpp
  ui/shadow.cpp
  ui/command_bar/keycap.cpp
  ui/command_bar/model.cpp
  ui/command_bar/highlighted.cpp
  ui/command_bar/command_bar.cpp
  ui/avatar/avatar.cpp
  ui/progress_ring/ring.cpp
  ui/motion/rise.cpp
  ui/huddle/wave.cpp
  ui/media/blurhash.cpp
  ui/media/media.cpp
  ui/viewer/download.cpp
  ui/viewer/viewer.cpp
  ui/message/attachments.cpp
  ui/message/previews.cpp
  ui/message/message_row.cpp
  ui/message/engine_actions.cpp
  ui/message/actions_menu.cpp
  ui/message/toolbar.cpp
  ui/message/edit.cpp
  ui/overlay/overlay.cpp
  ui/overlay/popover.cpp
  ui/remind/remind.cpp
  ui/home/model.cpp
  ui/home/paint.cpp
  ui/home/menu.cpp
  ui/home/widget.cpp
  ui/home/home_list.cpp
  session/overlays.cpp
  session/commands.cpp
  app/view_factory.cpp
  ui/conversation/model.cpp
  ui/conversation/decide.cpp
  ui/conversation/paint.cpp
  ui/conversation/timeline_widget.cpp
  ui/conversation/conversation_view.cpp
  ui/conversation/typing_line.cpp
  ui/conversation/drop_hint.cpp
  ui/conversation/header.cpp
  ui/conversation/shelf.cpp
  ui/conversation/join_bar.cpp
  ui/compose_style/compose_style.cpp
  ui/composer/composer_text.cpp
  ui/composer/attachments.cpp
  ui/composer/chip_object.cpp
  ui/composer/text_area.cpp
  ui/composer/menus.cpp
  ui/composer/composer.cpp
  ui/composer/composer_menus.cpp
  ui/composer/composer_uploads.cpp
  ui/composer/composer_paint.cpp
  ui/side/side_panel.cpp
  ui/thread/model.cpp
  ui/thread/thread_panel.cpp
  ui/details/model.cpp
  ui/details/rows.cpp
  ui/details/rows_paint.cpp
  ui/details/details_panel.cpp
  session/notices.cpp
  session/huddles.cpp
  session/files.cpp
  session/updates.cpp
  call/call.cpp
  call/huddle.cpp
  call/huddle_task.cpp
  call/huddle_events.cpp
  call/huddle_capture.cpp
  platform/keychain.cpp
  platform/stored_form.cpp
  platform/linux/keychain.cpp
  platform/fake/keychain.cpp
  platform/notifications.cpp
  platform/linux/notifications.cpp
  platform/fake/notifications.cpp
  platform/badge.cpp
  platform/linux/badge.cpp
  platform/menu_bar.cpp
  platform/linux/desktop.cpp
  platform/linux/web_auth.cpp
  platform/linux/app_activity.cpp
  platform/linux/single_instance.cpp
  ui/browser/channel_browser.cpp
  ui/directory/directory_list.cpp
  ui/segmented.cpp
  ui/settings/blocks.cpp
  ui/settings/pane.cpp
  ui/uploads/uploads.cpp
  ui/emoji_picker/emoji_picker.cpp
  ui/emoji_picker/pictures.cpp
  ui/emoji_editor/emoji_editor.cpp
  ui/onboarding/address.cpp
  ui/onboarding/controls.cpp
  ui/form/form.cpp
  ui/bookmarks/bookmark_editor.cpp
  ui/new_channel/new_channel.cpp
  ui/invite/invite.cpp
  ui/status/choices.cpp
  ui/status/status_editor.cpp
  ui/group_editor/group_editor.cpp
  app/dialog_views.cpp
  ui/rows/list_parts.cpp
  ui/people/people_picker.cpp
  ui/hit/surface.cpp
  ui/focus/focus.cpp
  ui/search/snippet.cpp
  ui/search/format.cpp
  ui/search/filters.cpp
  ui/search/recent.cpp
  ui/search/body.cpp
  ui/search/panel.cpp
  ui/search/search_view.cpp
  platform/motion.cpp
  platform/linux/motion.cpp
  ui/huddle/animation.cpp
  ui/stage/tip.cpp
  ui/huddle/marks.cpp
  ui/huddle/card.cpp
  ui/huddle/screen_picker.cpp
  ui/stage/tile.cpp
  ui/mini/mini_call.cpp
  ui/stage/stage.cpp
  ui/stage/stage_view.cpp
  ui/markup/line_text.cpp
  ui/rows/banded_scroll_bars.cpp
)
set_target_properties(tamsel_app PROPERTIES AUTOMOC ON)
# Qt's keyword macros clash with Client::emit and with glib's headers.
target_compile_definitions(tamsel_app PUBLIC QT_NO_KEYWORDS)
target_include_directories(tamsel_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamsel_app
  PUBLIC tamsel_core tamsel_media tamsel_view_helpers Qt6::Widgets Qt6::Svg
  PRIVATE Qt6::DBus nlohmann_json::nlohmann_json Boost::headers Boost::url PkgConfig::LIBSECRET PkgConfig::ENCHANT ICU::uc)
tamsel_target_defaults(tamsel_app)
# Uncompressed, so that assets and fonts are handed out as the program's own bytes.
qt_add_resources(tamsel_app tamsel_assets
  PREFIX /tamsel
  BASE ${CMAKE_CURRENT_BINARY_DIR}/res
  OPTIONS --no-compress
  FILES ${tamsel_icons} ${CMAKE_CURRENT_BINARY_DIR}/res/brand/icon.png ${tamsel_fonts})

# Plain stand-ins for the session's views, for the tests, tamsel-shots and the benchmarks; never
# in the program.
add_library(tamsel_app_testing STATIC testing/stub_views.cpp)
set_target_properties(tamsel_app_testing PROPERTIES AUTOMOC ON)
target_link_libraries(tamsel_app_testing PUBLIC tamsel_app)
tamsel_quick_compile(tamsel_app_testing)

add_executable(tamsel main.cpp)
target_link_libraries(tamsel PRIVATE tamsel_app)
tamsel_target_defaults(tamsel)

add_executable(tamsel-shots shots/shots.cpp shots/shell_shots.cpp shots/home_scenes.cpp
  shots/sidebar_shots.cpp shots/timeline_shots.cpp shots/message_shots.cpp
  shots/header_shots.cpp shots/conversation_shots.cpp shots/thread_shots.cpp
  shots/composer_shots.cpp
  shots/scene_store.cpp
  shots/details_shots.cpp
  shots/settings_shots.cpp
  shots/emoji_shots.cpp
  shots/onboarding_shots.cpp
  shots/dialog_shots.cpp
  shots/people_shots.cpp
  shots/search_shots.cpp
  shots/mini_shots.cpp
  shots/stage_shots.cpp)
set_target_properties(tamsel-shots PROPERTIES AUTOMOC ON)
target_link_libraries(tamsel-shots PRIVATE tamsel_app tamsel_app_testing)
tamsel_quick_compile(tamsel-shots)

if(TAMSEL_BUILD_TESTS)
  add_executable(tamsel_app_tests
    tests/test_main.cpp
    tests/env_test.cpp
    tests/prefs_test.cpp
    tests/theme_test.cpp
    tests/assets_test.cpp
    tests/fonts_test.cpp
    tests/small_button_test.cpp
    tests/dev_sign_in_test.cpp
    tests/keychain_test.cpp
    tests/key_map_test.cpp
    tests/emoji_record_test.cpp
    tests/emoji_badge_test.cpp
    tests/notifications_test.cpp
    tests/badge_test.cpp
    tests/menu_bar_test.cpp
    tests/portal_test.cpp
    tests/spawn_test.cpp
    tests/account_test.cpp
    tests/actions_test.cpp
    tests/menus_test.cpp
    tests/links_test.cpp
    tests/desktop_test.cpp
    tests/single_instance_test.cpp
    tests/row_list_test.cpp
    tests/shared_widgets_test.cpp
    tests/highlight_test.cpp
    tests/markup_test.cpp
    tests/hit_test.cpp
    tests/session_test.cpp
    tests/session_views_test.cpp
    tests/sidebar_test.cpp
    tests/session_overlays_test.cpp
    tests/session_notices_test.cpp
    tests/session_huddles_test.cpp
    tests/call_test.cpp
    tests/popover_test.cpp
    tests/media_test.cpp
    tests/viewer_test.cpp
    tests/shell_test.cpp
    tests/keyboard_test.cpp
    tests/command_bar_test.cpp
    tests/remind_test.cpp
    tests/home_test.cpp
    tests/timeline_test.cpp
    tests/timeline_view_test.cpp
    tests/message_row_test.cpp
    tests/message_engine_test.cpp
    tests/message_toolbar_test.cpp
    tests/message_screen_test.cpp
    tests/conversation_header_test.cpp
    tests/typing_line_test.cpp
    tests/thread_panel_test.cpp
    tests/compose_style_test.cpp
    tests/composer_test.cpp
    tests/details_test.cpp
    tests/channel_browser_test.cpp
    tests/directory_test.cpp
    tests/settings_test.cpp
    tests/uploads_test.cpp
    tests/emoji_editor_intake_test.cpp
    tests/emoji_picker_test.cpp
    tests/emoji_editor_test.cpp
    tests/onboarding_test.cpp
    tests/status_choices_test.cpp
    tests/dialogs_test.cpp
    tests/people_picker_test.cpp
    tests/search_test.cpp
    tests/search_view_test.cpp
    tests/huddle_card_test.cpp
    tests/stage_tile_test.cpp
    tests/mini_call_test.cpp
    tests/screen_picker_test.cpp
    tests/screen_portal_test.cpp
    tests/stage_test.cpp
    tests/line_text_test.cpp
    tests/outside_channel_test.cpp
    tests/hostile_lists_test.cpp
    tests/new_conversation_test.cpp
    tests/later_windows_view_test.cpp
  )
  set_target_properties(tamsel_app_tests PROPERTIES AUTOMOC ON)
  # The shared temporary folder of the engine's tests.
  target_include_directories(tamsel_app_tests PRIVATE ${PROJECT_SOURCE_DIR}/tamsel-core/tests)
  target_link_libraries(tamsel_app_tests
    PRIVATE tamsel_app tamsel_app_testing tamsel_testing tamsel_devserver tamsel_desktop_stubs
      Qt6::Test Qt6::DBus GTest::gtest)
  # The single-instance test starts the program itself as the second instance.
  add_dependencies(tamsel_app_tests tamsel)
  target_compile_definitions(tamsel_app_tests PRIVATE TAMSEL_PROGRAM="$<TARGET_FILE:tamsel>"
    TAMSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  tamsel_quick_compile(tamsel_app_tests)
  # Suites whose names start with "Bus" need a session bus: each runs as one entry on a
  # private bus of its own (tamsel_bus_suite); the rest run one entry per suite.
  tamsel_add_test_suites(tamsel_app_tests LABEL app EXCLUDE "^Bus"
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # One real window on a virtual display, signed in at the development server.
  add_test(NAME app.window_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.window_smoke PROPERTIES LABELS app)
  # A click on a sidebar row of the running program opens that conversation.
  add_test(NAME app.sidebar_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/sidebar_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.sidebar_smoke PROPERTIES LABELS app)
  # A thread reply and a channel message sent from the running program come back confirmed.
  add_test(NAME app.thread_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/thread_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.thread_smoke PROPERTIES LABELS app)
  # An emoji picked in the composer's picker of the running program is sent and confirmed.
  add_test(NAME app.emoji_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/emoji_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.emoji_smoke PROPERTIES LABELS app)
  # The first start signs in from the sign-in window, typed as a person would.
  add_test(NAME app.sign_in_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/sign_in_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.sign_in_smoke PROPERTIES LABELS app)
  # The huddle key shows the stage; Back to chat and Leave take it away.
  add_test(NAME app.stage_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/stage_smoke.sh $<TARGET_FILE:tamsel>
      $<TARGET_FILE:tamsel-devserver>)
  set_tests_properties(app.stage_smoke PROPERTIES LABELS app)
  # Huddles from end to end: sessions against the development server and a real media server,
  # in a network namespace that the program enters itself.
  add_executable(tamsel_huddle_e2e_tests tests/huddle_e2e_test.cpp)
  target_link_libraries(tamsel_huddle_e2e_tests
    PRIVATE tamsel_app tamsel_app_testing tamsel_devserver tamsel_testing
      nlohmann_json::nlohmann_json GTest::gtest Qt6::Test)
  target_include_directories(tamsel_huddle_e2e_tests
    PRIVATE ${PROJECT_SOURCE_DIR}/tamsel-media/tests ${PROJECT_SOURCE_DIR}/tamsel-core/tests
      ${PROJECT_SOURCE_DIR}/testing/devserver/src)
  target_compile_definitions(tamsel_huddle_e2e_tests
    PRIVATE TAMSEL_MEDIA_CONFIG="${PROJECT_SOURCE_DIR}/testing/media")
  tamsel_quick_compile(tamsel_huddle_e2e_tests)
  tamsel_add_test_suites(tamsel_huddle_e2e_tests LABEL media)
  # tamsel_bus_suite(<suite> [KEYRING] [XVFB]): KEYRING also runs an unlocked secret store on
  # the bus; XVFB runs the suite on a virtual X display (the platform "xcb") instead of offscreen.
  function(tamsel_bus_suite suite)
    cmake_parse_arguments(PARSE_ARGV 1 arg "KEYRING;XVFB" "" "")
    set(options)
    if(arg_KEYRING)
      list(APPEND options --keyring)
    endif()
    if(arg_XVFB)
      list(APPEND options --xvfb)
    endif()
    add_test(NAME app.${suite}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/on_session_bus.sh ${options}
        $<TARGET_FILE:tamsel_app_tests> --gtest_filter=${suite}.*)
    set_tests_properties(app.${suite} PROPERTIES LABELS app ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endfunction()
  tamsel_bus_suite(BusKeychain KEYRING)
  tamsel_bus_suite(BusNotifications)
  tamsel_bus_suite(BusBadge)
  tamsel_bus_suite(BusPortal)
  tamsel_bus_suite(BusTray XVFB)
  tamsel_bus_suite(BusSingleInstance)
  tamsel_bus_suite(BusSignIn KEYRING)
  tamsel_bus_suite(BusScreenCast)
  tamsel_bus_suite(BusScreenShare XVFB)
  # Huddles against the development server and a real media server, in a network namespace
  # that the program enters itself.
  add_executable(tamsel_huddle_fault_tests tests/huddle_faults_test.cpp)
  target_include_directories(tamsel_huddle_fault_tests PRIVATE ${PROJECT_SOURCE_DIR}/tamsel-core/tests)
  target_link_libraries(tamsel_huddle_fault_tests
    PRIVATE tamsel_app tamsel_app_testing tamsel_testing tamsel_devserver Qt6::Test GTest::gtest)
  target_compile_definitions(tamsel_huddle_fault_tests
    PRIVATE TAMSEL_MEDIA_CONFIG="${PROJECT_SOURCE_DIR}/testing/media")
  tamsel_quick_compile(tamsel_huddle_fault_tests)
  tamsel_add_test_suites(tamsel_huddle_fault_tests LABEL app
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

if(TAMSEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # tamsel_app_bench(<name> <source in bench/> [libraries beside tamsel_app]): a benchmark of
  # the application, built into bench/ with the others. In a unity build (scripts/test) they all
  # take the Qt and benchmark headers below from app_start's precompiled header, compiled once:
  # their compile options are the same (see tamsel_bench_code). A build file by file keeps
  # checking that each includes what it uses.
  function(tamsel_app_bench name source)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/bench/${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    target_link_libraries(${name} PRIVATE tamsel_app ${ARGN} benchmark::benchmark)
    tamsel_bench_code(${name})
    if(NOT CMAKE_UNITY_BUILD)
      return()
    elseif(name STREQUAL "app_start")
      target_precompile_headers(${name} PRIVATE
        <map> <string> <vector> <benchmark/benchmark.h> <QApplication> <QImage> <QPainter>
        ${CMAKE_CURRENT_SOURCE_DIR}/app/theme.hpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/markup/fonts.hpp)
    else()
      target_precompile_headers(${name} REUSE_FROM app_start)
    endif()
  endfunction()
  tamsel_app_bench(app_start app_start.cpp)
  tamsel_app_bench(avatar_bench avatar_bench.cpp)
  tamsel_app_bench(markup_render markup_render.cpp)
  tamsel_app_bench(markup_huge markup_huge.cpp)
  tamsel_app_bench(command_bar_bench command_bar.cpp)
  tamsel_app_bench(home_list_bench home_list.cpp)
  tamsel_app_bench(sidebar_bench sidebar_bench.cpp)
  tamsel_app_bench(timeline_bench timeline.cpp)
  tamsel_app_bench(message_row_bench message_row.cpp)
  tamsel_app_bench(details_panel_bench details_panel.cpp)
  tamsel_app_bench(composer_bench composer_bench.cpp)
  tamsel_app_bench(huddle_bench huddle_bench.cpp)
  tamsel_app_bench(directory_bench directory_bench.cpp)
  # These need the development server or the loopback test server, which come with the tests.
  if(TAMSEL_BUILD_TESTS)
    tamsel_app_bench(session_apply session_apply.cpp
      tamsel_app_testing tamsel_devserver tamsel_testing)
    tamsel_app_bench(shell_bench shell_bench.cpp tamsel_app_testing tamsel_devserver tamsel_testing)
    tamsel_app_bench(media_bench media_bench.cpp tamsel_testing)
    tamsel_app_bench(conversation_switch conversation_switch.cpp
      tamsel_app_testing tamsel_devserver tamsel_testing)
    tamsel_app_bench(hostile_text hostile_text.cpp tamsel_app_testing tamsel_testing)
    # A video huddle of three in the real main window, on a media server of its own in a
    # network namespace that it enters itself, the development server and two publishers in a
    # child process; against drawing a tile's picture alone and decoding the same streams bare.
    tamsel_app_bench(huddle_frames huddle_frames.cpp
      tamsel_app_testing tamsel_devserver tamsel_testing PkgConfig::GST_CAPTURE)
    # GStreamer's -pthread would not match the shared precompiled header.
    set_target_properties(huddle_frames PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    target_include_directories(huddle_frames PRIVATE ${PROJECT_SOURCE_DIR}/tamsel-media/tests)
    target_compile_definitions(huddle_frames
      PRIVATE TAMSEL_MEDIA_CONFIG="${PROJECT_SOURCE_DIR}/testing/media")
  endif()
  tamsel_app_bench(emoji_picker_bench emoji_picker_bench.cpp)
  tamsel_app_bench(group_editor_bench group_editor.cpp)
  tamsel_app_bench(search_bench search_bench.cpp tamsel_app_testing)
  tamsel_app_bench(stage_bench stage_bench.cpp)
endif()
