#include <string>

#include "shell/bridge.hpp"
#include "shell/gtk/gtk_parts.hpp"
#include "shell/shell.hpp"

namespace tessolin::shell {
namespace {

constexpr const char* HANDLER_NAME = "tessolinBridge";

struct Transport {
  WebKitWebView* view;
  Bridge* bridge;
  WindowHost* host;
};

// Owns one WebKit reply object until the answer is handed over, on the main
// thread where every WebKit object lives.
void deliver(WindowHost& host, WebKitScriptMessageReply* reply, JSCContext* context,
             const Answer& answer) {
  host.post_to_main([reply, context, text = answer_envelope(answer)] {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& transport = *static_cast<Transport*>(data);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  // WebKit reports no sending frame, so the main frame is established from
  // two facts: the bridge script is injected into the top frame of the own
  // origin only and signs each message with its secret, and the window must
  // still show the own origin when the message arrives.
  const char* shown = webkit_web_view_get_uri(transport.view);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  ReplyOnce once([host = transport.host, reply, context](Answer answer) {
    deliver(*host, reply, context, answer);
  });
  transport.bridge->receive(message, shown != nullptr ? shown : "", std::move(once));
  return TRUE;
}

}  // namespace

void connect_bridge_transport(WebKitUserContentManager* content, WebKitWebView* view,
                              Bridge& bridge, WindowHost& host) {
  const std::string script = bridge.injected_script();
  const std::string own_pages = "tessolin://localhost/*";
  const char* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME,
                                                                         nullptr);
  // Lives as long as the process: the window is never torn down before exit.
  auto* transport = new Transport{view, &bridge, &host};
  g_signal_connect(content, "script-message-with-reply-received::tessolinBridge",
                   G_CALLBACK(on_message), transport);
}

}  // namespace tessolin::shell
