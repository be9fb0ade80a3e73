/*
 * Installs a terminate handler and handlers for five fatal signals. Each writes at most one ERROR
 * "panic:" line to the log descriptor and then gives control to the handler that was in place
 * before. The globals are set by install and only read afterwards by the handlers. g_panic lets
 * the first fatal error write; any later one waits up to about a second for that line and then
 * goes on. The signal path builds its text in a fixed Text buffer and writes with write(2). The
 * terminate path may allocate while it describes the exception. The handlers run on an alternate
 * stack so that a stack overflow can still be reported.
 */
#include "kit/shared_kit/logging_fatal.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "kit/shared_kit/logging_internal.hpp"

namespace logging::fatal {
namespace {

// Everything the signal handler touches is set once at install and then only read.
int g_fd = -1;
// The local-time offset used in the panic line's stamp.
long g_offset_seconds = 0;
// When false, no line is written, but the handlers still pass on to the previous ones.
bool g_admitted = false;
std::terminate_handler g_old_terminate = nullptr;

struct Watched {
  int signal;
  const char* name;
  const char* meaning;
  struct sigaction old;
};
// `old` is filled by install's sigaction call, and hand_on restores it.
Watched g_watched[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory reference", {}},
    {SIGBUS, "SIGBUS", "bus error", {}},
    {SIGFPE, "SIGFPE", "arithmetic error", {}},
    {SIGILL, "SIGILL", "illegal instruction", {}},
    {SIGABRT, "SIGABRT", "abort", {}},
};

// 0: no panic yet, 1: a panic line is being written, 2: written.
std::atomic<int> g_panic{0};

// Room for a handler to run after the main thread's stack overflowed.
alignas(16) unsigned char g_alt_stack[64 * 1024];

// A fixed buffer filled without allocating, for use inside a signal handler.
class Text {
 public:
  // Anything past the 1024-byte buffer is dropped without notice.
  void put(std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof(data_) - len_);
    std::memcpy(data_ + len_, s.data(), n);
    len_ += n;
  }
  // Writes the value without leading zeros: 0x1f gives "0x1f" and 0 gives "0x0". The 16 digit
  // slots fit a 64-bit value.
  void put_hex(std::uintptr_t v) {
    char digits[2 * sizeof(v)];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    put("0x");
    while (n > 0) put(std::string_view(&digits[--n], 1));
  }
  std::string_view view() const { return {data_, len_}; }

 private:
  char data_[1024];
  std::size_t len_ = 0;
};

// Goes on after partial writes and EINTR; any other error gives up without reporting.
void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the one panic line of the process; a second fatal error waits for it instead.
// Async-signal-safe.
void write_panic_line(std::string_view description) {
  // Only the thread whose compare-exchange moves the state from 0 to 1 writes. Every other one
  // polls 1000 times at 1 ms, about one second, for state 2, then returns so that its caller can
  // hand on or abort.
  int expected = 0;
  if (!g_panic.compare_exchange_strong(expected, 1)) {
    for (int i = 0; i < 1000 && g_panic.load() == 1; ++i) {
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return;
  }
  if (g_admitted && g_fd >= 0) {
    // Lines queued before the failure go first.
    (void)detail::drain(std::chrono::milliseconds{1000});
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[detail::kStampSize];
    // Milliseconds since the epoch: tv_sec * 1000 + tv_nsec / 1e6.
    detail::put_stamp(stamp, static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000,
                      g_offset_seconds);
    Text line;
    line.put(std::string_view(stamp, sizeof(stamp)));
    line.put(" ERROR ");
    line.put(detail::kOwnTarget);
    line.put(": panic: ");
    line.put(description);
    write_all(g_fd, line.view());
    write_all(g_fd, "\n");
  }
  // State 2 is set even when no line was written, which releases any waiting threads.
  g_panic.store(2);
}

std::string thread_name() {
  char name[32] = {};
  // Answers "?" when the name cannot be read.
  if (::pthread_getname_np(::pthread_self(), name, sizeof(name)) != 0) return "?";
  return name;
}

std::string demangled(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so the unique_ptr releases it with free. On failure the
  // mangled name is used.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string describe_termination() {
  const std::string where = fmt::format("thread \"{}\"", thread_name());
  const std::exception_ptr current = std::current_exception();
  if (!current) return where + ": std::terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type != nullptr ? demangled(type->name()) : "unknown type";
  // Rethrows only to read what(); any type not derived from std::exception gets its type name
  // alone.
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return fmt::format("{}: uncaught exception {}: {}", where, type_name, e.what());
  } catch (...) {
  }
  return fmt::format("{}: uncaught exception {}", where, type_name);
}

[[noreturn]] void on_terminate() {
  try {
    write_panic_line(describe_termination());
  } catch (...) {
    // If building the description throws, for example on allocation, a fixed text is written
    // instead.
    write_panic_line("std::terminate called");
  }
  // The previous terminate handler runs next; std::abort covers the case where there is none or it
  // returns.
  if (g_old_terminate != nullptr) g_old_terminate();
  std::abort();
}

// Reads the saved program counter on x86-64 and AArch64. Elsewhere it answers 0, which leaves ",
// pc" out of the line.
std::uintptr_t program_counter(void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Puts the old disposition back and lets it act on this signal as it would have.
void hand_on(const Watched& w, siginfo_t* info, void* context) {
  ::sigaction(w.signal, &w.old, nullptr);
  // A previous SA_SIGINFO handler receives the original info and context; a previous plain handler
  // receives the signal number only.
  if ((w.old.sa_flags & SA_SIGINFO) != 0 && w.old.sa_sigaction != nullptr &&
      reinterpret_cast<void*>(w.old.sa_sigaction) != reinterpret_cast<void*>(SIG_IGN)) {
    w.old.sa_sigaction(w.signal, info, context);
    return;
  }
  // The default disposition and SIG_IGN fall through. A si_code of 0 or less marks a signal sent
  // by kill, raise or sigqueue rather than one raised by the kernel for a fault.
  if ((w.old.sa_flags & SA_SIGINFO) == 0 && w.old.sa_handler != SIG_DFL &&
      w.old.sa_handler != SIG_IGN) {
    w.old.sa_handler(w.signal);
    return;
  }
  // A sent signal is sent again (it arrives once this handler returns); a fault
  // recurs by itself when the faulting instruction runs again.
  if (info == nullptr || info->si_code <= 0) ::raise(w.signal);
}

void on_signal(int signal, siginfo_t* info, void* context) {
  // write and nanosleep may change errno, so it is restored for the interrupted code.
  const int saved_errno = errno;
  const Watched* watched = nullptr;
  for (const Watched& w : g_watched) {
    if (w.signal == signal) watched = &w;
  }
  if (watched == nullptr) return;

  char name[17] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  Text description;
  description.put("thread \"");
  description.put(name);
  description.put("\": fatal signal ");
  description.put(watched->name);
  description.put(" (");
  description.put(watched->meaning);
  description.put(")");
  // A faulting address is added only for kernel-generated faults, never for SIGABRT.
  if (info != nullptr && info->si_code > 0 && signal != SIGABRT) {
    description.put(" at address ");
    description.put_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  if (const std::uintptr_t pc = program_counter(context); pc != 0) {
    description.put(", pc ");
    description.put_hex(pc);
  }
  write_panic_line(description.view());
  hand_on(*watched, info, context);
  errno = saved_errno;
}

void ensure_alt_stack() {
  stack_t current{};
  // An alternate stack that is already enabled is kept; the module's own stack is installed only
  // when there is none.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof(g_alt_stack);
  (void)::sigaltstack(&alt, nullptr);
}

}  // namespace

void install(int fd, std::chrono::seconds offset, bool admitted) {
  g_fd = fd;
  g_offset_seconds = static_cast<long>(offset.count());
  g_admitted = admitted;
  // The previous terminate handler is kept so that on_terminate can run it afterwards.
  g_old_terminate = std::set_terminate(on_terminate);
  ensure_alt_stack();
  for (Watched& w : g_watched) {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    // SA_ONSTACK runs the handler on the alternate stack. There is no SA_RESETHAND, because
    // hand_on restores the old disposition itself.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(w.signal, &action, &w.old);
  }
}

}  // namespace logging::fatal
