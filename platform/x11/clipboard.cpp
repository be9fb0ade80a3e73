// The CLIPBOARD service: readers per Clipboard object, one selection owner per
// service (on a serving thread, or on the caller's thread in short-lived
// mode), and the owner-change counter.

#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/logging.hpp"
#include "platform/x11/selection_owner.hpp"
#include "platform/x11/selection_reader.hpp"
#include "platform/x11/x11_services.hpp"
#include "platform/x11/xlib.hpp"

namespace platform::x11 {
namespace {

const logging::Target log{"tavrin_app::clipboard"};

constexpr const char* lost_text = "the X display connection was lost";

// Takes CLIPBOARD for this process and keeps answering for it.
class Writer {
 public:
  Writer(Mode mode, std::string display_name)
      : mode_(mode), display_name_(std::move(display_name)) {}

  ~Writer() {
    std::unique_lock lock(mutex_);
    stop_thread(lock);
  }

  std::expected<void, std::string> write(SelectionContent content) {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::ShortLived) {
      if (!owner_ || owner_->lost()) {
        auto opened = SelectionOwner::open(display_name_);
        if (!opened) return std::unexpected(opened.error());
        owner_ = std::move(*opened);
      }
      // Requests that came in meanwhile are answered before the content changes.
      owner_->process_pending();
      return owner_->take(std::move(content));
    }
    // A server whose connection broke is replaced; the lock is released while
    // joining it, so another writer may have started the new one meanwhile.
    if (thread_ended_) stop_thread(lock);
    if (!thread_.joinable()) {
      auto opened = SelectionOwner::open(display_name_);
      if (!opened) return std::unexpected(opened.error());
      start_thread(std::move(*opened));
    }
    return submit(lock, {.content = std::move(content)});
  }

  // PRIMARY offers what CLIPBOARD offers, for one paste keystroke; `previous`
  // is the text PRIMARY offered before (none when it offered none).
  std::expected<void, std::string> lend_primary(std::optional<std::string> previous) {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::ShortLived || !thread_.joinable() || thread_ended_)
      return std::unexpected("nothing of ours is on the clipboard");
    return submit(lock, {.kind = Job::Kind::Lend, .previous = std::move(previous)});
  }

  // PRIMARY offers its earlier content again once a program has read the
  // lent one (or CLIPBOARD), or after `within` at the latest.
  void give_back_primary(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::ShortLived || !thread_.joinable() || thread_ended_) return;
    (void)submit(lock, {.kind = Job::Kind::GiveBack, .within = within});
  }

  std::expected<void, std::string> keep_serving_after_exit() {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::LongLived || !owner_ || !owner_->owns()) return {};
    XFlush(owner_->display());
    // Forked twice, so the server is nobody's child and never lingers as a
    // zombie of a caller that goes on running.
    const pid_t child = fork();
    if (child < 0) {
      return std::unexpected(std::string("cannot start the clipboard server: ") +
                             std::strerror(errno));
    }
    if (child == 0) {
      setsid();
      const pid_t server = fork();
      if (server == 0) serve_in_child();  // never returns
      _exit(server < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::unexpected("cannot start the clipboard server");
    owner_->abandon();
    owner_.reset();
    return {};
  }

 private:
  struct Job {
    enum class Kind { Write, Lend, GiveBack } kind = Kind::Write;
    SelectionContent content;             // Write
    std::optional<std::string> previous;  // Lend
    std::chrono::milliseconds within{};   // GiveBack
    std::promise<std::expected<void, std::string>> done;
  };

  // PRIMARY lent for a paste: what to give back, and what had been read when.
  struct Loan {
    std::optional<std::string> previous;
    unsigned long primary_reads = 0;    // at the lend
    unsigned long clipboard_reads = 0;  // when the give-back was asked for
    std::optional<Clock::time_point> due;
  };

  // Caller holds the lock.
  void start_thread(std::unique_ptr<SelectionOwner> opened) {
    thread_ended_ = false;
    stopping_ = false;
    thread_ = std::thread([this, owner = std::move(opened)]() mutable {
      pthread_setname_np(pthread_self(), "clip-server");
      try {
        serve(std::move(owner));
      } catch (const std::exception& e) {
        // The next write starts a new server.
        log.error(fmt::format("clipboard server failed: {}", e.what()));
        end_serving();
      }
    });
  }

  // Caller holds the lock; it is released while the server carries the job out.
  std::expected<void, std::string> submit(std::unique_lock<std::mutex>& lock, Job job) {
    auto result = job.done.get_future();
    jobs_.push_back(std::move(job));
    wake_.wake();
    lock.unlock();
    return result.get();
  }

  void run(SelectionOwner& owner, Job& job, std::optional<Loan>& loan) {
    switch (job.kind) {
      case Job::Kind::Write:
        job.done.set_value(owner.take(std::move(job.content)));
        return;
      case Job::Kind::Lend:
        if (!owner.owns()) {
          job.done.set_value(std::unexpected("nothing of ours is on the clipboard"));
          return;
        }
        // A lend during another keeps the user's own content to give back.
        if (!loan) loan = Loan{.previous = std::move(job.previous)};
        loan->primary_reads = owner.primary_reads();
        loan->due.reset();
        job.done.set_value(owner.take_primary(owner.content()));
        return;
      case Job::Kind::GiveBack:
        if (loan) {
          loan->clipboard_reads = owner.clipboard_reads();
          loan->due = Clock::now() + job.within;
        }
        job.done.set_value({});
        return;
    }
  }

  static void settle(SelectionOwner& owner, std::optional<Loan>& loan) {
    if (!loan || !loan->due) return;
    // Someone selected something meanwhile: theirs stays.
    if (!owner.owns_primary()) {
      loan.reset();
      return;
    }
    const bool read = owner.primary_reads() > loan->primary_reads ||
                      owner.clipboard_reads() > loan->clipboard_reads;
    if (!read && Clock::now() < *loan->due) return;
    if (loan->previous) {
      (void)owner.take_primary({SelectionContent::Kind::Text,
                                std::make_shared<const std::string>(std::move(*loan->previous))});
    } else {
      owner.release_primary();
    }
    loan.reset();
  }

  // Caller holds the lock; it is released while joining.
  void stop_thread(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.wake();
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
  }

  void serve(std::unique_ptr<SelectionOwner> owner) {
    std::optional<Loan> loan;
    for (;;) {
      std::deque<Job> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) run(*owner, job, loan);
      owner->process_pending();
      owner->drop_stalled(Clock::now());
      settle(*owner, loan);
      if (owner->lost()) break;
      auto deadline = owner->next_deadline();
      if (loan && loan->due && (!deadline || *loan->due < *deadline)) deadline = loan->due;
      wait_readable(owner->display(), deadline, wake_.fd());
      wake_.drain();
    }
    end_serving();
  }

  void end_serving() {
    std::lock_guard lock(mutex_);
    thread_ended_ = true;
    for (auto& job : jobs_) job.done.set_value(std::unexpected(lost_text));
    jobs_.clear();
  }

  [[noreturn]] void serve_in_child() {
    if (int null = open("/dev/null", O_RDWR); null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO) close(null);
    }
    // Keep nothing of the caller open or busy: its files, pipes and other X
    // connections (the reader's) would otherwise live as long as this server.
    const auto connection = static_cast<unsigned>(ConnectionNumber(owner_->display()));
    if (connection > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, connection - 1, 0);
    close_range(connection + 1, ~0U, 0);
    [[maybe_unused]] int ignored = chdir("/");
    SelectionOwner& owner = *owner_;
    while ((owner.owns() || owner.transferring()) && !owner.lost()) {
      owner.process_pending();
      owner.drop_stalled(Clock::now());
      if (!owner.owns() && !owner.transferring()) break;
      wait_readable(owner.display(), owner.next_deadline(), -1);
    }
    // The parent's exit handlers and buffers are not ours to run.
    _exit(0);
  }

  const Mode mode_;
  const std::string display_name_;
  std::mutex mutex_;
  std::unique_ptr<SelectionOwner> owner_;  // short-lived mode only
  std::thread thread_;
  WakeFd wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool thread_ended_ = false;
};

class X11Clipboard : public Clipboard {
 public:
  X11Clipboard(SelectionReader reader, std::shared_ptr<Writer> writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}

  std::expected<std::optional<std::string>, std::string> read_text() override {
    return reader_.read_text();
  }
  std::expected<std::optional<CopiedImage>, std::string> read_image() override {
    return reader_.read_image();
  }
  void begin_read() override { reader_.request_now(); }
  bool usable() const override { return reader_.usable(); }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return writer_->write(
        {SelectionContent::Kind::Text, std::make_shared<const std::string>(text)});
  }
  std::expected<void, std::string> write_image(const RgbaImage& image) override {
    auto png = image_codec::encode_png(image);
    if (!png) return std::unexpected(png.error());
    return writer_->write({SelectionContent::Kind::Png,
                           std::make_shared<const std::string>(png->begin(), png->end())});
  }

 private:
  SelectionReader reader_;
  std::shared_ptr<Writer> writer_;
};

class X11ChangeCounter : public ChangeCounter {
 public:
  static std::unique_ptr<ChangeCounter> create(const std::string& display_name) {
    auto display = open_display(display_name);
    if (!display) return nullptr;
    Display* d = display->get();
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) return nullptr;
    int major = 5;
    int minor = 0;
    XFixesQueryVersion(d, &major, &minor);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    // Watching is in force once this returns: no change after it goes uncounted.
    XSync(d, False);
    return std::unique_ptr<ChangeCounter>(new X11ChangeCounter(std::move(*display), event_base));
  }

  ~X11ChangeCounter() override {
    stopping_ = true;
    wake_.wake();
    thread_.join();
  }

  std::optional<std::int64_t> change_count() override {
    if (lost_) return std::nullopt;
    return count_.load();
  }

  // The watching thread is the event source: it wakes waiters on every change
  // and when the display goes away.
  bool can_wait() const override { return true; }

  std::optional<std::int64_t> wait_for_change(std::int64_t seen) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lost_ || count_.load() != seen; });
    if (lost_) return std::nullopt;
    return count_.load();
  }

 private:
  X11ChangeCounter(DisplayPtr display, int event_base)
      : display_(std::move(display)), event_base_(event_base) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "clip-watch");
      try {
        watch();
      } catch (const std::exception& e) {
        // Counted as a lost display: the listener is restarted with a new counter.
        log.error(fmt::format("clipboard watch failed: {}", e.what()));
        mark_lost();
      }
    });
  }

  void watch() {
    Display* d = display_.get();
    while (!stopping_) {
      while (!connection_lost(d) && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != event_base_ + XFixesSelectionNotify) continue;
        const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (change.subtype == XFixesSetSelectionOwnerNotify && change.owner != None) {
          {
            std::lock_guard lock(mutex_);
            ++count_;
          }
          changed_.notify_all();
        }
      }
      if (connection_lost(d)) break;
      wait_readable(d, std::nullopt, wake_.fd());
    }
    mark_lost();
  }

  // A waiter must not sleep on a counter that no longer counts.
  void mark_lost() {
    {
      std::lock_guard lock(mutex_);
      lost_ = true;
    }
    changed_.notify_all();
  }

  DisplayPtr display_;
  int event_base_;
  std::atomic<std::int64_t> count_{0};
  std::atomic<bool> lost_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // orders count and loss with the waiters' checks
  std::condition_variable changed_;
  WakeFd wake_;
  std::thread thread_;
};

class X11ClipboardService : public ClipboardService {
 public:
  X11ClipboardService(Mode mode, std::string display_name)
      : display_name_(std::move(display_name)),
        writer_(std::make_shared<Writer>(mode, display_name_)) {}

  std::expected<std::unique_ptr<Clipboard>, std::string> open() override {
    auto reader = SelectionReader::open(display_name_);
    if (!reader) return std::unexpected(reader.error());
    return std::make_unique<X11Clipboard>(std::move(*reader), writer_);
  }

  std::unique_ptr<ChangeCounter> change_counter() override {
    return X11ChangeCounter::create(display_name_);
  }

  std::expected<void, std::string> keep_serving_after_exit() override {
    return writer_->keep_serving_after_exit();
  }

  std::expected<void, std::string> lend_primary() override {
    return writer_->lend_primary(primary_text());
  }

  void give_back_primary(std::chrono::milliseconds within) override {
    writer_->give_back_primary(within);
  }

 private:
  // The text PRIMARY offers now; none when it offers none or cannot be read
  // quickly (giving it back then leaves PRIMARY without an owner).
  std::optional<std::string> primary_text() {
    auto reader = SelectionReader::open(display_name_,
                                        {.request = std::chrono::milliseconds(250),
                                         .transfer = std::chrono::milliseconds(1000),
                                         .max_bytes = std::size_t{16} << 20},
                                        "PRIMARY");
    if (!reader) return std::nullopt;
    auto text = reader->read_text();
    return text ? *text : std::nullopt;
  }

  std::string display_name_;
  std::shared_ptr<Writer> writer_;
};

}  // namespace

std::shared_ptr<ClipboardService> make_clipboard_service(Mode mode,
                                                         const std::string& display_name) {
  return std::make_shared<X11ClipboardService>(mode, display_name);
}

}  // namespace platform::x11
