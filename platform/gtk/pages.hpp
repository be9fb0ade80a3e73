#pragma once
// Internal to the GTK shell: what every page view is given, namely the URL
// schemes its pages come from (schemes.cpp), the bridge of its page calls
// (bridge.cpp) and its navigation rules (navigation.cpp).

#include <webkit2/webkit2.h>

#include <string>

namespace platform::gtk {

class ShellApp;

// The two URL schemes of the pages, registered on `context`.
void register_schemes(WebKitWebContext* context, ShellApp& app);
// Called for every user content manager of a view.
void attach_bridge(WebKitUserContentManager* manager, const std::string& label);
// The navigation rules of every view.
void attach_policies(WebKitWebView* view);

inline constexpr const char* kPageScheme = "tavrin";
inline constexpr const char* kPictureScheme = "tavrin-file";
inline constexpr const char* kPageOrigin = "tavrin://localhost";

}  // namespace platform::gtk
