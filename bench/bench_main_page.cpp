// The main page in the application's own WebKitGTK view, in a private X
// session, at 10,000 entries: from the get_clips answer to the first painted
// list, one query change in the search field, one scroll step, and a click
// on a row whose entry is a 1 MB text to its detail painted. Medians.
//
// The shell runs in this process with a dispatcher that answers the page's
// history commands from memory; every list load answers ids of its own, so
// the rows are built anew each time.
//
// Usage: bench_main_page [loads]   (default 15)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "bench/private_session.hpp"
#include "platform/gtk/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 10000;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The history of one load: ids from `base`, newest first.
nlohmann::json history(int base) {
  static const char* words[] = {"invoice", "meeting", "deploy", "recipe", "address", "總結"};
  const double now = epoch_ms();
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < kEntries; ++i) {
    const int id = base + kEntries - i;
    list.push_back({{"id", id},
                    {"clip_type", "text"},
                    {"preview", fmt::format("{} number {}: {}", words[id % 6], id,
                                            std::string(12 * (1 + id % 6), 'x'))},
                    {"source_app", "xterm"},
                    {"created_at", now - i * 60000.0},
                    {"pinned", false}});
  }
  return list;
}

// The detail of every entry: a text of 1 MB in lines of words, as a log or a
// dump copied whole, with an address and numbers that masking rewrites.
const std::string& long_text() {
  static const std::string text = [] {
    std::string t;
    for (int line = 0; t.size() < (1u << 20); ++line)
      t += fmt::format(
          "{:06} ann.lee@example.org 13812345678 lorem ipsum dolor sit amet, "
          "consectetur adipiscing elit, sed do eiusmod tempor\n",
          line);
    return t;
  }();
  return text;
}

std::atomic<int> g_loads{0};
std::atomic<double> g_answered{0};

bool dispatch(platform::App&, platform::Invocation& call) {
  if (call.cmd == "get_clips") {
    // Ids of their own for every load, however many loads the page makes.
    const auto list = history(g_loads.fetch_add(1) * 100000);
    g_answered = epoch_ms();
    call.responder.resolve(list);
  } else if (call.cmd == "get_clip_detail") {
    call.responder.resolve({{"id", call.args.value("id", 0)},
                            {"clip_type", "text"},
                            {"preview", long_text().substr(0, 300)},
                            {"source_app", "xterm"},
                            {"created_at", epoch_ms()},
                            {"pinned", false},
                            {"text", long_text()},
                            {"html", nullptr},
                            {"image_path", nullptr},
                            {"thumb_path", nullptr},
                            {"file_paths", nullptr},
                            {"source_title", nullptr}});
  } else if (call.cmd == "get_clip_count") {
    call.responder.resolve(kEntries);
  } else if (call.cmd == "list_tags") {
    call.responder.resolve(nlohmann::json::array());
  } else if (call.cmd == "get_tag_map" || call.cmd == "get_settings") {
    call.responder.resolve(nlohmann::json::object());
  } else if (call.cmd == "get_setting" || call.cmd == "note_drag_start") {
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

std::expected<nlohmann::json, std::string> in_page(platform::App& app, const std::string& body) {
  auto result = std::make_shared<std::optional<std::expected<nlohmann::json, std::string>>>();
  platform::gtk::evaluate(app, "main", body, [result](auto r) { *result = std::move(r); });
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!*result) {
    if (Clock::now() > deadline) return std::unexpected(std::string("the page did not answer"));
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return **result;
}

// Resolves once the frame after now has been produced.
constexpr const char* kNextFrame =
    "const nextFrame = () => new Promise((done) => requestAnimationFrame(() => "
    "setTimeout(done, 0)));";

int run(platform::App& app, int loads) {
  const auto start = Clock::now();
  while (!platform::gtk::page_loaded(app, "main") &&
         Clock::now() - start < std::chrono::seconds(20))
    g_main_context_iteration(nullptr, FALSE);
  if (auto main = app.get_window("main")) (void)main->show();
  auto ready = in_page(app, std::string(kNextFrame) +
                                "while (!document.querySelector('.tv-history .tv-row'))"
                                " await nextFrame(); return true;");
  if (!ready) {
    fmt::print("main page, first rows: {}\n", ready.error());
    return 1;
  }

  std::vector<double> paint;
  for (int i = 0; i < loads; ++i) {
    // A focus gain loads the list; the answer carries other ids, so every row is new.
    auto done = in_page(app, std::string(kNextFrame) +
                                 "const first = () => document.querySelector('.tv-history .tv-row')"
                                 "?.getAttribute('data-id');"
                                 " const before = first();"
                                 " window.dispatchEvent(new Event('focus'));"
                                 " while (first() === before) await new Promise((r) => "
                                 "requestAnimationFrame(r));"
                                 " await nextFrame(); return performance.timeOrigin + "
                                 "performance.now();");
    if (!done) {
      fmt::print("main page, list load {}: {}\n", i, done.error());
      return 1;
    }
    paint.push_back(done->get<double>() - g_answered.load());
  }

  auto typed = in_page(app, std::string(kNextFrame) + R"(
    const field = document.querySelector('.tv-search-field');
    const text = 'number 12';
    const work = [], frame = [];
    for (let k = 0; k < 40; k++) {
      const at = k % (text.length + 1);
      field.value = text.slice(0, at === text.length ? 0 : at + 1);
      const t0 = performance.now();
      let w = 0;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      // Queued after the page's own render: it runs once the new list is built.
      void Promise.resolve().then(() => {
        void document.querySelector('.tv-list')?.getBoundingClientRect();
        w = performance.now() - t0;
      });
      await nextFrame();
      work.push(w);
      frame.push(performance.now() - t0);
    }
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await nextFrame();
    return [work, frame];)");
  auto scrolled = in_page(app, std::string(kNextFrame) + R"(
    const list = document.querySelector('.tv-list');
    const work = [];
    for (let s = 0; s < 60; s++) {
      await nextFrame();
      let seen = 0;
      list.addEventListener('scroll', () => {
        seen = performance.now();
        void Promise.resolve().then(() => {
          void list.lastElementChild?.getBoundingClientRect();
          work.push(performance.now() - seen);
        });
      }, { once: true });
      list.scrollTop += 124;
      await nextFrame();
      await nextFrame();
    }
    return work;)");
  // A click on a row to the frame after its 1 MB detail is drawn: the
  // answer's trip, the page's render and the browser's layout of the text.
  auto detailed = in_page(app, std::string(kNextFrame) + R"(
    const rows = [...document.querySelectorAll('.tv-history .tv-row')];
    const took = [];
    for (let i = 0; i < 5; i++) {
      const row = rows[i + 1];
      const t0 = performance.now();
      row.click();
      while (document.querySelector('.tv-panel-text') === null ||
             document.querySelector('.tv-row.is-active')?.dataset.id !== row.dataset.id)
        await new Promise((r) => requestAnimationFrame(r));
      await nextFrame();
      took.push(performance.now() - t0);
    }
    return took;)");
  if (!typed || !scrolled || !detailed) {
    fmt::print("main page: {}\n", !typed      ? typed.error()
                                  : !scrolled ? scrolled.error()
                                              : detailed.error());
    return 1;
  }
  auto numbers = [](const nlohmann::json& j) { return j.get<std::vector<double>>(); };
  fmt::print(
      "main page, {} entries, WebKitGTK (medians):\n"
      "  get_clips answer to first painted list: {:.1f} ms over {} loads (goal < 150)\n"
      "  query change in the search field: {:.1f} ms of work, {:.1f} ms to the next frame "
      "(goal < 16)\n"
      "  scroll step: {:.1f} ms of work (goal < 8)\n"
      "  click to a 1 MB text's detail painted: {:.1f} ms over 5 clicks (goal < 100)\n",
      kEntries, median(paint), loads, median(numbers((*typed)[0])), median(numbers((*typed)[1])),
      median(numbers(*scrolled)), median(numbers(*detailed)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_main_page");
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto shell = platform::gtk::make_shell();
  shell->set_dispatcher(dispatch);
  int status = 1;
  shell->set_setup([&](platform::App& app) -> std::expected<void, std::string> {
    status = run(app, loads);
    platform::gtk::quit(app);
    return {};
  });
  if (auto r = shell->run(); !r) {
    fmt::print("main page: {}\n", r.error());
    return 1;
  }
  return status;
}
