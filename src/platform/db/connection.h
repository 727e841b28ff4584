// TDbConnection: one attachment to a Firebird database through a client library
// loaded at run time, with the connection's default transaction.
//
// Settings take effect at the next connect. The client library is loaded by path
// (dlopen; only fb_get_master_interface is looked up), once per path for the life
// of the process; ShutdownDatabaseClients (also run at exit) shuts its providers down.
// An empty server opens the file with the embedded engine in this process; a server
// name opens "server/port:database" through the network.
//
// Transactions: the default transaction (read committed) is active between
// startTransaction and commit/rollback. A statement that runs while neither the
// default transaction nor a TDbTransaction holding this connection is active runs in
// a transaction of its own that is committed when the statement ends (a query: when
// it is closed). commit, commitRetaining and rollback without an active default
// transaction do nothing.
//
// A disconnected connection connects again when a statement next uses it. When a
// Firebird call fails with a network-class error (the attachment broke), the
// connection drops its attachment and marks itself disconnected; the caller gets the
// database's error, the next use connects again. Nothing retries a statement.
//
// Prepared statements: a statement object that unprepares gives its prepared
// statement back to the connection, which keeps up to statementCacheSize of them
// by SQL text and hands one to the next statement object that prepares the same
// text (statement_cache.h). A kept statement serves for under a second after its
// prepare and is freed then, so that schema changes of other programs are seen
// and not refused. They are freed when the connection disconnects, and dropped
// with a broken attachment. A DDL statement frees the kept statements of every
// connection before it runs, and none prepared before it is reused after.
//
// Statement time limit: a connection given a statement watchdog registers each
// engine call of its statements with it (statement_watchdog.h).
//
// Thread-safety: a connection and the statement objects on it are used by one thread
// at a time. The password never appears in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk95 {

// Statements a connection keeps by default (TDbConnectionSettings::statementCacheSize).
inline constexpr int kDefaultStatementCacheSize = 32;
class TStatementWatchdog;

struct TDbConnectionSettings {
  std::string database;       // file path (UTF-8) as the engine or server sees it
  std::string server;         // empty: embedded engine in this process
  int port = 3050;
  std::string userName = "SYSDBA";
  std::string password;
  std::string clientLibrary;  // path of the client library; empty: DefaultClientLibraryPath()
  std::string charset = "UTF8";
  int dialect = 3;
  // Prepared statements kept per connection for reuse (least recently used out);
  // 0 prepares every statement anew.
  int statementCacheSize = kDefaultStatementCacheSize;
  // How long connect waits for the server (network connections only): seconds,
  // 0 for the client library's own setting (ConnectTimeout, 180 s by default).
  int connectTimeoutSeconds = 0;
};

// The Debian client library, /usr/lib/x86_64-linux-gnu/libfbclient.so.2; on
// Windows "fbclient.dll", looked for beside the program (then in the system folder).
std::string DefaultClientLibraryPath();
// The names a client library may have in a program's "bin" folder, most
// specific first: libfbclient.so.2 and libfbclient.so; fbclient.dll on Windows.
std::vector<std::string> ClientLibraryFileNames();

// Shuts down the providers of every loaded client library (detaching what is left),
// after ending the thread that frees kept statements. Runs at process exit by
// itself; calling it earlier is allowed once nothing uses the layer any more.
void ShutdownDatabaseClients();

// Statements of the whole process since start: sent to the database for
// preparation, and taken from a connection's kept ones instead. Any thread.
struct TStatementCounts {
  std::uint64_t prepared = 0;
  std::uint64_t reused = 0;
};
TStatementCounts StatementCounts();

class TDbConnection {
public:
  TDbConnection();
  explicit TDbConnection(TDbConnectionSettings settings);
  ~TDbConnection();  // disconnects, errors swallowed
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  const TDbConnectionSettings& settings() const;
  void setSettings(TDbConnectionSettings settings);
  const std::string& database() const;
  void setDatabase(std::string value);
  const std::string& server() const;
  void setServer(std::string value);
  int port() const;
  void setPort(int value);
  const std::string& userName() const;
  void setUserName(std::string value);
  void setPassword(std::string value);
  const std::string& clientLibrary() const;
  void setClientLibrary(std::string value);

  // The watchdog of this connection's statements from now on (none: unwatched).
  void setStatementWatchdog(std::shared_ptr<TStatementWatchdog> watchdog);

  // "database" or "server/port:database", as passed to the provider.
  std::string connectionString() const;

  // Attaches; nothing when already connected. Raises EDatabaseError.
  void connect();
  // Rolls back what is open on this attachment (default transaction, own statement
  // transactions) and detaches; always ends disconnected. Statement objects on this
  // connection are closed and unprepared. Raises EDatabaseError when detaching fails
  // for another reason than a broken attachment.
  void disconnect();
  bool connected() const;

  // The default transaction.
  bool inTransaction() const;
  void startTransaction();  // connects when needed; raises when already active
  void commit();
  void commitRetaining();
  void rollback();

  // How often this connection has attached (1 after the first connect); lets tests
  // and the pool see a reconnect.
  int connectCount() const;
  // Statements this connection sent to the database for preparation (a statement
  // reused from the connection's kept ones does not count), and how many prepared
  // statements it keeps idle now.
  std::int64_t prepareCount() const;
  std::size_t keptStatementCount() const;

  struct Impl;
  Impl& impl() { return *FImpl; }

private:
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vesk95
