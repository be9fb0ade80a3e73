/*
 * Wraps the SQLite C API: a Connection owns the database handle and compiles Statements, each of
 * which keeps the raw handle beside its own so it can read error messages and change counts.
 * Failing calls become an Error holding the result code and, where the connection has one, its own
 * message. Every open goes through open_with, which adds SQLITE_OPEN_NOMUTEX and sets the busy
 * time-out. open_unjournaled makes the path absolute and creates the folder and file with private
 * modes first, open then switches to WAL, and open_read_only retries with the immutable flag when
 * a plain read-only open cannot read the file.
 */
#include "kit/shared_kit/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "kit/shared_kit/private_files.hpp"

namespace sqlite {
namespace {
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

// Only the primary result code in the low byte counts, so an extended code such as a particular
// I/O error still matches SQLITE_IOERR.
bool Error::passing() const {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

void Connection::Close::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Error Statement::last_error(int rc) const {
  // The connection's own message is preferred since it names the failing detail; when the
  // connection reports no error, the generic text for rc is used.
  if (db_ != nullptr && sqlite3_errcode(db_) != SQLITE_OK) {
    return Error{rc, sqlite3_errmsg(db_)};
  }
  return Error{rc, sqlite3_errstr(rc)};
}

Error Statement::type_error(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return Error{SQLITE_MISMATCH, fmt::format("invalid column type at index {} ({}): expected {}",
                                            column, name != nullptr ? name : "?", wanted)};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may go away right after the
  // call.
  int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_opt(int index, std::optional<std::string_view> value) {
  if (!value) return bind_null(index);
  return bind(index, *value);
}

Result<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

Result<std::size_t> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  // sqlite3_changes64 counts the rows of the connection's most recently completed INSERT, UPDATE
  // or DELETE, so a statement of another kind answers the count of an earlier one.
  return static_cast<std::size_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  // Clearing the bindings after the reset makes every parameter NULL again until it is bound anew.
  sqlite3_clear_bindings(stmt_.get());
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_.get());
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

Result<std::int64_t> Statement::get_i64(int column) const {
  if (column < 0 || column >= column_count())
    return std::unexpected(type_error(column, "a column"));
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) {
    return std::unexpected(type_error(column, "an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::string_view> Statement::get_text(int column) const {
  if (column < 0 || column >= column_count())
    return std::unexpected(type_error(column, "a column"));
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) {
    return std::unexpected(type_error(column, "a text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
  if (text == nullptr) return std::string_view{};
  return std::string_view{text, size};
}

Result<std::optional<std::string_view>> Statement::get_opt_text(int column) const {
  // NULL is answered as an absent value only for an index in range; an index outside the row falls
  // through to get_text, which reports it.
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::optional<std::string_view>{};
  }
  auto text = get_text(column);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string_view>{*text};
}

Error Connection::last_error(int rc) const {
  if (db_ != nullptr && sqlite3_errcode(db_.get()) != SQLITE_OK) {
    return Error{rc, sqlite3_errmsg(db_.get())};
  }
  return Error{rc, sqlite3_errstr(rc)};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of `sql` is compiled; no tail pointer is asked for, so any text after
  // it is ignored.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(rc));
  }
  // Text holding only whitespace or comments compiles to no statement with SQLITE_OK; that case is
  // reported as misuse.
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  return Statement{db_.get(), stmt};
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message sqlite3_exec allocates is copied into the Error first, then released with
    // sqlite3_free.
    Error error{rc, message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::size_t Connection::changes() const {
  return static_cast<std::size_t>(sqlite3_changes64(db_.get()));
}

void Connection::release_cache() {
  sqlite3_db_release_memory(db_.get());
}

bool Connection::truncate_wal() {
  // Without a busy handler the checkpoint gives up at once where it would wait.
  sqlite3_busy_timeout(db_.get(), 0);
  const int rc =
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // The usual time-out is put back whether or not the checkpoint succeeded, so later statements on
  // this connection still wait for locks.
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  return rc == SQLITE_OK;
}

std::filesystem::path Connection::file_path() const {
  const char* name = sqlite3_db_filename(db_.get(), "main");
  return name != nullptr ? std::filesystem::path{name} : std::filesystem::path{};
}

std::int64_t Connection::last_insert_rowid() const {
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

namespace {

Result<Connection> open_with(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  // NOMUTEX is added to whatever flags the caller asks for, so a connection must stay on one
  // thread.
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned before rc is checked, because SQLite may hand one back even on failure,
  // and it must be closed then too.
  Connection conn{raw};
  if (rc != SQLITE_OK) {
    Error error = raw != nullptr ? Error{rc, sqlite3_errmsg(raw)} : Error{rc, sqlite3_errstr(rc)};
    return std::unexpected(std::move(error));
  }
  // The time-out comes first: switching the journal mode takes a lock too, and
  // without it that step fails at once while another connection writes.
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return conn;
}

// A file name as the path of a "file:" URI: the characters that end the path
// or start an escape are percent-encoded.
std::string uri_path(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.native()) {
    // For example "/tmp/a?b" becomes "/tmp/a%3Fb", so the "?" is not read as the start of the
    // query.
    if (c == '%' || c == '?' || c == '#')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

bool is_write_refusal(const Error& error) {
  const int primary = error.code & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

bool Connection::read_only() const {
  return sqlite3_db_readonly(db_.get(), "main") == 1;
}

Result<Connection> open_unjournaled(const std::filesystem::path& given) {
  // URI names and in-memory databases are SQLite's to interpret; a file path
  // is made absolute, so that a relative one gets the same private folder.
  std::filesystem::path path = given;
  const std::string_view name = given.native();
  if (!name.starts_with("file:") && name != ":memory:" && !name.empty()) {
    std::error_code ec;
    // When absolute() fails the path stays as given, and only an absolute path gets the folder and
    // file prepared below.
    if (std::filesystem::path absolute = std::filesystem::absolute(given, ec); !ec)
      path = std::move(absolute);
  }
  if (path.is_absolute()) {
    (void)private_files::make_dir(path.parent_path());
    // SQLite gives its -wal and -shm files the mode of the database file.
    if (const int fd = private_files::open_for_writing(path, O_EXCL); fd >= 0) ::close(fd);
  }
  return open_with(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
}

Result<void> use_wal(Connection& conn) {
  // The journal mode switch comes first; when it fails, the size limit is never set.
  if (auto wal = conn.execute_batch("PRAGMA journal_mode = WAL"); !wal) return wal;
  // A log once grown by readers that kept a checkpoint from finishing would
  // otherwise keep its size on disk for good.
  return conn.execute_batch("PRAGMA journal_size_limit = 1048576");
}

Result<Connection> open(const std::filesystem::path& path) {
  auto conn = open_unjournaled(path);
  if (!conn) return conn;
  if (auto wal = use_wal(*conn); !wal) return std::unexpected(wal.error());
  return conn;
}

Result<Connection> open_read_only(const std::filesystem::path& path) {
  // A URI is built so that query parameters can ask for mode=ro; uri_path keeps a "?" or "#" in
  // the file name from ending the path.
  const std::string uri = "file:" + uri_path(std::filesystem::absolute(path));
  auto conn = open_with(uri + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!conn) return conn;
  auto probe = conn->execute_batch("SELECT count(*) FROM sqlite_master");
  // Only a write refusal (read-only or cannot-open) leads to the immutable retry; on success or
  // any other error the first connection is returned and the probe's error is dropped.
  if (probe || !is_write_refusal(probe.error())) return conn;
  // A WAL database on read-only media, its -shm file gone with the last
  // writer: SQLite reads it only when told that nothing changes the file.
  return open_with(uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

}  // namespace sqlite
