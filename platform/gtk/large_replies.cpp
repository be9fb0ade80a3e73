#include "platform/gtk/large_replies.hpp"

#include <malloc.h>

#include <glib.h>

namespace platform::gtk {
namespace {

// Below this an answer's buffers are small change for the allocators.
constexpr std::size_t kLargeReply = 256 * 1024;
// Long enough for the command thread to have dropped its copies of the answer.
constexpr guint kTrimDelayMs = 500;

guint g_pending_trim = 0;

}  // namespace

void release_after_reply(std::size_t bytes) {
  if (bytes < kLargeReply || g_pending_trim != 0) return;
  g_pending_trim = g_timeout_add(
      kTrimDelayMs,
      [](gpointer) -> gboolean {
        g_pending_trim = 0;
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace platform::gtk
