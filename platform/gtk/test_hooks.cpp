// The shell's hooks for in-process tests and benchmarks (platform/gtk/shell.hpp).
#include <fmt/format.h>

#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {

// Reports "not found" synchronously when the app is not a ShellApp or the window is missing or
// dead. Otherwise done runs later, from the completion callback. The callback is moved to the heap
// and passed as user data, because the capture-less lambda must convert to a C function pointer.
void evaluate(App& app, std::string_view label, std::string body,
              std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  auto* shell = dynamic_cast<ShellApp*>(&app);
  auto w = shell ? shell->find(label) : nullptr;
  if (!w || !w->alive()) {
    done(std::unexpected(fmt::format("window `{}` not found", label)));
    return;
  }
  auto owned = std::make_unique<decltype(done)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<nlohmann::json, std::string>)>> cb(
            static_cast<std::function<void(std::expected<nlohmann::json, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // The callback takes back ownership of done first, so done is freed on every path.
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*cb)(std::unexpected(message));
          return;
        }
        GPtr<JSCValue> owned_value(value);
        // An undefined result becomes a null json value.
        if (jsc_value_is_undefined(value)) {
          (*cb)(nlohmann::json());
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        // The third argument disables exceptions, so invalid text yields a discarded json value
        // instead of throwing inside the GLib callback.
        auto parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        (*cb)(std::move(parsed));
      },
      owned.release());
}

// Returns false when the app is not a ShellApp or no window has that label.
bool page_loaded(App& app, std::string_view label) {
  auto* shell = dynamic_cast<ShellApp*>(&app);
  auto w = shell ? shell->find(label) : nullptr;
  return w && w->loaded();
}

void quit(App& app) {
  if (auto* shell = dynamic_cast<ShellApp*>(&app)) shell->quit_loop();
}

}  // namespace platform::gtk
