// The bridge of page calls: a page posts {cmd, args} and gets one reply. The
// shell answers its own commands (shell_commands.hpp) on the main thread and
// hands every other call to the core's dispatcher on a command thread.
#include <fmt/format.h>

#include "kit/shared_kit/json_text.hpp"
#include "platform/gtk/large_replies.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/shell_app.hpp"
#include "platform/gtk/shell_commands.hpp"

namespace platform::gtk {
namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer label) {
  auto* app = running_app();
  if (!app) return FALSE;
  char* text = jsc_value_to_json(value, 0);
  auto message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);

  // The reply goes back on the main thread, whichever thread answers.
  GPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto* held = webkit_script_message_reply_ref(reply);
  auto shared_context = std::shared_ptr<JSCContext>(context.release(), GObjectUnref{});
  auto shared_reply =
      std::shared_ptr<WebKitScriptMessageReply>(held, webkit_script_message_reply_unref);
  Responder responder(
      [app, shared_context, shared_reply](bool ok, const nlohmann::ordered_json& v) {
        // {"ok": v} or {"err": v}, written around v without copying it, in
        // ASCII: one other character would make WebKit widen and copy the whole
        // answer at two bytes a character, several times over.
        std::string data = ok ? "{\"ok\":" : "{\"err\":";
        json_text::append_ascii(data, v);
        data += '}';
        // The answer crosses to the page as JSON text, which the page parses: a
        // large list goes over many times faster as one string than as a
        // structured object. Bytes cannot take its place: WebKit 2.50 hands a
        // reply's ArrayBuffer to the page as {} and never delivers a typed array.
        app->post_to_main([shared_context, shared_reply, data = std::move(data)] {
          // Every answer lives in the context of the message it answers: a value of
          // another context (another JS machine) handed to the reply corrupts the
          // engine's heap once such answers pile up.
          // Made from the bytes with their length: a large answer is then read
          // once, and an answer in ASCII is copied as it stands, several times
          // faster than from a C string.
          GBytes* bytes = g_bytes_new_static(data.data(), data.size());
          JSCValue* answer = jsc_value_new_string_from_bytes(shared_context.get(), bytes);
          g_bytes_unref(bytes);
          webkit_script_message_reply_return_value(shared_reply.get(), answer);
          g_object_unref(answer);
          release_after_reply(data.size());
        });
      });
  app->handle_call(static_cast<const char*>(label), std::move(message), std::move(responder));
  return TRUE;
}

}  // namespace

void attach_bridge(WebKitUserContentManager* manager, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tavrin",
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::tavrin", G_CALLBACK(on_script_message),
      g_strdup(label.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
}

void ShellApp::handle_call(const std::string& label, nlohmann::json message, Responder responder) {
  auto window = find(label);
  if (!window) return responder.reject(fmt::format("window `{}` not found", label));
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return responder.reject("invalid page call: expected {cmd, args}");
  std::string cmd = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") && !message["args"].is_null()
                            ? message["args"]
                            : nlohmann::json::object();
  if (cmd.starts_with("shell:")) {
    const ShellCommand* command = find_shell_command(cmd);
    if (!command || (command->process_control && !process_control_))
      return responder.reject(fmt::format("Command {} not found", cmd));
    return command->run({*this, *window, args, responder});
  }
  command_tasks_->post([this, window, cmd = std::move(cmd), args = std::move(args),
                        responder = std::move(responder)]() mutable {
    Invocation call{cmd, std::move(args), window, responder};
    const bool handled = dispatcher_ && dispatcher_(*this, call);
    if (!handled) responder.reject(fmt::format("Command {} not found", cmd));
  });
}

}  // namespace platform::gtk
