// The navigation rules of every view: the pages stay on their own scheme, and
// a link the user opens in a new window goes to the default browser.
#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::shell"};

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(std::string(kPageOrigin) + "/") || uri == kPageOrigin;
}

bool is_browser_uri(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (is_browser_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto* app = running_app(); app && app->opener()) (void)app->opener()->open_url(uri);
    }
    return TRUE;
  }
  // about:srcdoc is the detail panel's frame of a rich entry: sandboxed with
  // every restriction and under the page's own policy, so nothing in it runs
  // or loads. The only srcdoc frames are that one and frames nested in it,
  // which inherit both.
  if (is_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    log.warn("navigation refused", {{"uri", uri}});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

void attach_policies(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace platform::gtk
