# The small pages in the running application, driven by xdotool in a private X session.
tavrin_session_test(pages_app_session_test
  SOURCES tests/integration/pages_app_test.cpp
  DEPS tavrin_db tavrin_platform_x11 tavrin_test_receiver
  TIMEOUT 120)
target_compile_definitions(pages_app_session_test PRIVATE TAVRIN_APP_PATH="$<TARGET_FILE:tavrin_app>")
add_dependencies(pages_app_session_test tavrin_app)

# The application started on a damaged history under an open umask.
tavrin_session_test(history_notice_session_test
  SOURCES tests/integration/history_notice_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11)

# The page of `main` inside the running application, driven by xdotool.
tavrin_session_test(main_page_session_test
  SOURCES tests/integration/main_page_session_test.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_platform_secret
       tavrin_test_receiver tavrin_test_http_server)

# The sync view inside the running application, against loopback servers that
# fail and a real WebDAV server (rclone).
tavrin_session_test(sync_view_session_test
  SOURCES tests/integration/sync_view_session_test.cpp tests/integration/sync_rclone_server.cpp
  DEPS tavrin_lib tavrin_platform_gtk tavrin_platform_x11 tavrin_platform_secret
       tavrin_test_http_server tavrin_image_codec PkgConfig::TAVRIN_X11
  TIMEOUT 600)

