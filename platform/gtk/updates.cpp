// The self-updater as a facility of the pages: a check keeps the offer it
// found, and a download of that offer reports its progress to the calling
// page as "update-download" events. Neither runs on the main thread: the
// check with the other calls that wait on the network, on the asynchronous
// runtime, the long download on the pool for blocking work.
#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "platform/gtk/shell_app.hpp"

namespace platform::gtk {
namespace {

const logging::Target log{"tavrin_app::updater"};

}  // namespace

void ShellApp::updater_check(const Responder& responder) {
  if (!updater_) return responder.reject("the updater is not available");
  async_tasks_->post([this, responder] {
    auto found = updater_->check();
    if (!found) {
      log.info("update check failed", {{"error", found.error()}});
      return responder.reject(found.error());
    }
    std::lock_guard lock(offer_mutex_);
    offer_ = *found;
    if (!offer_) return responder.resolve(nullptr);
    responder.resolve(
        {{"version", offer_->version}, {"notes", offer_->notes}, {"date", offer_->pub_date}});
  });
}

void ShellApp::updater_download(std::shared_ptr<GtkWin> window, const Responder& responder) {
  if (!updater_) return responder.reject("the updater is not available");
  std::optional<updater::Offer> offer;
  {
    std::lock_guard lock(offer_mutex_);
    offer = offer_;
  }
  if (!offer) return responder.reject("no update has been offered");
  if (downloading_.exchange(true)) return responder.reject("an update download is already running");
  blocking_tasks_->post([this, window = std::move(window), offer = std::move(*offer), responder] {
    auto report = [&](const nlohmann::json& payload) {
      if (window) (void)window->emit("update-download", payload);
    };
    auto done = updater_->download_and_install(offer, [&](const updater::DownloadEvent& e) {
      if (e.kind == updater::DownloadEvent::Kind::Started)
        report({{"event", "Started"}, {"data", {{"contentLength", e.length}}}});
      else
        report({{"event", "Progress"}, {"data", {{"chunkLength", e.length}}}});
    });
    downloading_ = false;
    if (!done) {
      log.warn("update not installed", {{"version", offer.version}, {"error", done.error()}});
      return responder.reject(done.error());
    }
    log.info("update installed", {{"version", offer.version}});
    report({{"event", "Finished"}});
    responder.resolve(nullptr);
  });
}

}  // namespace platform::gtk
