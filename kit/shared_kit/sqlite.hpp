#pragma once
// SQLite connections as the system opens them: read-write, created when
// missing, URI names allowed, no internal mutex (one thread per connection),
// WAL journal whose file is cut back to 1 MiB whenever it starts over, and a
// 5000 ms busy time-out. Connection and Statement own their
// handles; failures come back as sqlite::Error values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// A storage error: SQLite's result code and message. The message is the
// display text that commands pass on to their callers.
struct Error {
  int code = 0;
  std::string message;

  const std::string& display() const { return message; }
  // Whether the database as a whole refused (busy, locked, full, read-only, an
  // I/O or file failure): the same statement may succeed later. The rest (a
  // value too big, a constraint, an SQL error) would fail the same way again.
  bool passing() const;
};

template <typename T>
using Result = std::expected<T, Error>;

// A prepared statement. It must not be used after its connection is gone.
class Statement {
 public:
  Statement() = default;

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view value);
  // Binds NULL for an absent value.
  Result<void> bind_opt(int index, std::optional<std::string_view> value);
  Result<void> bind_null(int index);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end and answers the connection's changed-row count.
  Result<std::size_t> execute();
  // Makes the statement ready to run again; bindings are cleared too.
  void reset();

  // Typed column reads; a value of another storage class is an error, so a
  // row that does not hold what the reader expects "cannot be read".
  int column_count() const;
  bool is_null(int column) const;
  Result<std::int64_t> get_i64(int column) const;
  // The view stays valid until the next step or reset.
  Result<std::string_view> get_text(int column) const;
  Result<std::optional<std::string_view>> get_opt_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error last_error(int rc) const;
  Error type_error(int column, std::string_view wanted) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// An open connection; dropping it closes the database.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}

  // Compiles one statement.
  Result<Statement> prepare(std::string_view sql);
  // Runs every statement of `sql` in turn; each one commits on its own.
  Result<void> execute_batch(const std::string& sql);

  std::size_t changes() const;
  std::int64_t last_insert_rowid() const;
  Error last_error(int rc) const;
  // Frees the cached pages: for a connection kept open after a scan of a table.
  void release_cache();
  // True when SQLite opened the file for reading only.
  bool read_only() const;
  // Copies the write-ahead log back into the database and cuts it to nothing,
  // without waiting for readers or a writer: as far as they allow, the rest on
  // a later call. True when the log was cut.
  bool truncate_wal();
  // The absolute path of the main database file; empty for an in-memory one.
  std::filesystem::path file_path() const;

  sqlite3* handle() const { return db_.get(); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Opens the database file at `path`, creating its parent folders first:
// open_unjournaled, then use_wal.
Result<Connection> open(const std::filesystem::path& path);
// The steps of open: the connection as the file is, its journal untouched
// (SQLite opens a file this user may not write read-only), and the switch to
// the WAL journal, which writes to the file.
Result<Connection> open_unjournaled(const std::filesystem::path& path);
Result<void> use_wal(Connection& conn);
// Opens an existing file for reading only, also where nothing may be written
// beside it (a read-only mount).
Result<Connection> open_read_only(const std::filesystem::path& path);
// True for the failures of a file or folder that cannot be written.
bool is_write_refusal(const Error& error);

}  // namespace sqlite
