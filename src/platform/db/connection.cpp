// TDbConnection, the client library registry and the conversion of Firebird errors.
#include "platform/db/connection.h"

#include <ibase.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/log.h"
#include "platform/db/client_library.h"
#include "platform/db/db_internal.h"
#include "platform/db/transaction.h"

namespace vesk95 {
namespace fbi {
namespace {

using MasterEntry = Firebird::IMaster* (*)();

// Loaded libraries stay loaded for the life of the process (no dlclose: the
// engine's threads and exit handlers live in them). Their providers are shut down
// by an exit handler registered after the first library was loaded, so that it
// runs before the library's own static objects go.
struct Registry {
  // Loaded client libraries by the path they were loaded from; the same path always yields the
  // same master, and shutdownAll empties the map.
  std::mutex mutex;
  std::map<std::string, Firebird::IMaster*> masters;
  // Makes sure the exit handler is registered once, however many libraries are loaded.
  bool exitHandlerSet = false;
  // Holds the mutex for the whole loop. A provider whose shutdown throws is logged and skipped, so
  // every remaining library is still shut down.
  void shutdownAll() {
    std::lock_guard lock(mutex);
    for (auto& [path, master] : masters) {
      FbPtr<Firebird::IProvider> provider{master->getDispatcher()};
      Status status(master);
      try {
        // Timeout 0 with the application-stopped reason, as passed to each library's dispatcher.
        provider->shutdown(status.get(), 0, fb_shutrsn_app_stopped);
      } catch (const Firebird::FbException& e) {
        LogDropped("Shutting the client library down", master, e);
      }
    }
    masters.clear();
  }
};

// Function-local static, so the registry is built on first use; the first LoadClientLibrary
// creates it before the atexit registration.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

Firebird::IMaster* LoadClientLibrary(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // A path seen before returns its master without opening the library again. Paths are compared as
  // strings, so two spellings of one file load twice.
  auto it = r.masters.find(path);
  if (it != r.masters.end()) return it->second;
  void* handle = OpenClientLibrary(path);
  auto entry = reinterpret_cast<MasterEntry>(ClientLibrarySymbol(handle, "fb_get_master_interface"));
  // Only a missing entry point is reported here; a library that fails to open is
  // OpenClientLibrary's to report.
  if (!entry) throw EDatabaseError("The library " + path + " is not a Firebird client library");
  Firebird::IMaster* master = entry();
  r.masters.emplace(path, master);
  if (!r.exitHandlerSet) {
    r.exitHandlerSet = true;
    // Registered after the first library's load, so at exit this handler runs before the statics
    // created before it, as the header comment describes.
    std::atexit([] { TheRegistry().shutdownAll(); });
  }
  return master;
}

std::string FormatStatus(Firebird::IMaster* master, const Firebird::IStatus* status) {
  char buffer[4096];
  const unsigned n = master->getUtilInterface()->formatStatus(
      buffer, sizeof buffer, const_cast<Firebird::IStatus*>(status));
  // formatStatus may report more than fits; the copy is clamped to the buffer. For example, a
  // reported 5000 yields the first 4095 bytes.
  std::string text(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
  // Trailing newlines and spaces are cut so the text fits into a one-line message or log entry.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

void LogDropped(const char* context, Firebird::IMaster* master, const Firebird::FbException& e) {
  WriteLogLine(std::string(context) + ": Firebird::FbException: " + FormatStatus(master, e.getStatus()));
}

namespace {

// Walks a Firebird status vector. isc_arg_gds is followed by one error code, isc_arg_cstring by a
// length and a pointer (three slots), and every other tag by one value. Only the gds codes reach
// f.
template <typename F>
void ForEachErrorCode(const Firebird::IStatus* status, F&& f) {
  const ISC_STATUS* v = const_cast<Firebird::IStatus*>(status)->getErrors();
  for (std::size_t i = 0; v[i] != isc_arg_end;) {
    switch (v[i]) {
      case isc_arg_gds:
        f(v[i + 1]);
        i += 2;
        break;
      case isc_arg_cstring:
        i += 3;
        break;
      default:
        i += 2;
        break;
    }
  }
}

}  // namespace

// Yields 0 when the vector holds no gds code.
std::int64_t FirstErrorCode(const Firebird::IStatus* status) {
  std::int64_t first = 0;
  ForEachErrorCode(status, [&](ISC_STATUS code) {
    if (first == 0) first = code;
  });
  return first;
}

// True when any gds code in the vector is one of the listed attachment-loss codes, not only the
// first one.
bool IsNetworkError(const Firebird::IStatus* status) {
  bool network = false;
  ForEachErrorCode(status, [&](ISC_STATUS code) {
    switch (code) {
      case isc_network_error: case isc_net_read_err: case isc_net_write_err:
      case isc_lost_db_connection: case isc_conn_lost: case isc_att_shutdown:
      case isc_shutdown: case isc_net_server_shutdown: case isc_bad_db_handle:
        network = true;
        break;
      default:
        break;
    }
  });
  return network;
}

}  // namespace fbi

void ShutdownDatabaseClients() {
  fbi::TStatementCache::StopSweeper();
  fbi::TheRegistry().shutdownAll();
}

TStatementCounts StatementCounts() { return fbi::TStatementCache::Counts(); }

// ---- Impl ----

void TDbConnection::Impl::raise(const Firebird::FbException& e) {
  // Text, network class and first code are all taken from the exception's status before the
  // attachment is dropped.
  const Firebird::IStatus* status = e.getStatus();
  std::string text = fbi::FormatStatus(master, status);
  const bool network = fbi::IsNetworkError(status);
  const std::int64_t code = fbi::FirstErrorCode(status);
  // Dropping the attachment makes connected() false, so ensureConnected attaches again on the next
  // use.
  if (network) dropAttachment();
  throw EDatabaseError(text, code, network);
}

// Used for errors the layer detects itself. These carry no engine code and are never of the
// network class.
void TDbConnection::Impl::raiseOwn(std::string_view message) { throw EDatabaseError(message); }

void TDbConnection::Impl::ensureConnected() {
  // Connects only when no attachment exists.
  if (!attachment) self.connect();
}

fbi::FbPtr<Firebird::ITransaction> TDbConnection::Impl::startTransaction() {
  // Writable, read committed with record versions, waiting on lock conflicts. This is the default
  // transaction's isolation.
  static const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                       isc_tpb_rec_version, isc_tpb_wait};
  ensureConnected();
  return FbCall(*this, [&](Firebird::ThrowStatusWrapper* st) {
    return fbi::FbPtr<Firebird::ITransaction>(attachment->startTransaction(st, sizeof kTpb, kTpb));
  });
}

void TDbConnection::Impl::closeCommands() {
  // Commands unregister themselves only when destroyed; closing keeps them here.
  const bool alive = attachment != nullptr;
  forEachCommand([&](TDbCommand& command) { TDbCommandAccess::releaseHandles(command, alive); });
}

void TDbConnection::Impl::dropAttachment() {
  // Runs after the attachment broke or was detached. Commands and kept statements let go of their
  // handles without engine calls, the transaction object is told, and the attachment is reset
  // last.
  forEachCommand([](TDbCommand& command) { TDbCommandAccess::releaseHandles(command, false); });
  statements.clear(false);
  endOfSchemaChange();
  if (txObject) txObject->connectionLost(&self);
  txObjectTx.reset();
  txObject = nullptr;
  defaultTx.reset();
  attachment.reset();
}

// ---- TWatchedCall ----

TWatchedCall::TWatchedCall(TDbConnection::Impl& c, std::chrono::steady_clock::time_point started,
                           const std::string& sql) {
  // Without a watchdog or an attachment the call runs unwatched and nothing is entered.
  if (!c.watchdog || !c.attachment) return;
  FEntry.deadline = c.watchdog->DeadlineOf(started);
  // A statement whose deadline has already passed fails before the call. It gets the engine's own
  // "cancelled" status text, and is not marked as a network error, so the attachment stays.
  if (FEntry.deadline <= std::chrono::steady_clock::now()) {
    fbi::FbPtr<Firebird::IStatus> status{c.master->getStatus()};
    const ISC_STATUS cancelled[] = {isc_arg_gds, isc_cancelled, isc_arg_end};
    status->setErrors(cancelled);
    throw EDatabaseError(fbi::FormatStatus(c.master, status.get()), isc_cancelled, false);
  }
  FEntry.attachment = c.attachment.get();
  FEntry.master = c.master;
  // Keeps only the address of sql, so the caller's string must outlive this object.
  FEntry.sql = &sql;
  FWatchdog = c.watchdog.get();
  FWatchdog->Enter(FEntry);
}

// ---- TDbConnection ----

TDbConnection::TDbConnection() : FImpl(std::make_unique<Impl>(*this)) {}

// Delegates first, so FImpl exists before the settings are stored.
TDbConnection::TDbConnection(TDbConnectionSettings settings) : TDbConnection() {
  FImpl->settings = std::move(settings);
}

TDbConnection::~TDbConnection() {
  // The transaction object is told before disconnect, so it stops using this connection before the
  // attachment goes.
  if (TDbTransaction* tx = FImpl->txObject) {
    tx->connectionLost(this);
    tx->removeConnection(this);
  }
  try {
    // The destructor must not throw; a failed disconnect is only logged.
    disconnect();
  } catch (const std::exception& e) {
    LogCaught("Disconnecting a connection being freed", e);
  }
  // Commands outlive the connection, so each one drops its pointer to it here.
  FImpl->forEachCommand([](TDbCommand& command) { TDbCommandAccess::forgetConnection(command); });
}

const TDbConnectionSettings& TDbConnection::settings() const { return FImpl->settings; }
// Settings are read only by connect, so changes apply at the next attach.
void TDbConnection::setSettings(TDbConnectionSettings settings) { FImpl->settings = std::move(settings); }
const std::string& TDbConnection::database() const { return FImpl->settings.database; }
void TDbConnection::setDatabase(std::string value) { FImpl->settings.database = std::move(value); }
const std::string& TDbConnection::server() const { return FImpl->settings.server; }
void TDbConnection::setServer(std::string value) { FImpl->settings.server = std::move(value); }
int TDbConnection::port() const { return FImpl->settings.port; }
void TDbConnection::setPort(int value) { FImpl->settings.port = value; }
const std::string& TDbConnection::userName() const { return FImpl->settings.userName; }
void TDbConnection::setUserName(std::string value) { FImpl->settings.userName = std::move(value); }
void TDbConnection::setPassword(std::string value) { FImpl->settings.password = std::move(value); }
const std::string& TDbConnection::clientLibrary() const { return FImpl->settings.clientLibrary; }
void TDbConnection::setClientLibrary(std::string value) { FImpl->settings.clientLibrary = std::move(value); }
int TDbConnection::connectCount() const { return FImpl->connectCount; }
void TDbConnection::setStatementWatchdog(std::shared_ptr<TStatementWatchdog> watchdog) {
  FImpl->watchdog = std::move(watchdog);
}
std::int64_t TDbConnection::prepareCount() const { return FImpl->prepareCount; }
std::size_t TDbConnection::keptStatementCount() const { return FImpl->statements.size(); }

std::string TDbConnection::connectionString() const {
  const TDbConnectionSettings& s = FImpl->settings;
  if (s.server.empty()) return s.database;
  // For example, server "host", port 3050 and database "/data/a.fdb" give "host/3050:/data/a.fdb".
  return s.server + "/" + std::to_string(s.port) + ":" + s.database;
}

void TDbConnection::connect() {
  Impl& d = *FImpl;
  // An existing attachment is kept even when the settings have changed since.
  if (d.attachment) return;
  const TDbConnectionSettings& s = d.settings;
  d.master = fbi::LoadClientLibrary(s.clientLibrary.empty() ? DefaultClientLibraryPath() : s.clientLibrary);
  const std::string target = connectionString();
  fbi::Status status(d.master);
  fbi::FbPtr<Firebird::IProvider> provider{d.master->getDispatcher()};
  try {
    fbi::FbPtr<Firebird::IXpbBuilder> dpb{
        d.master->getUtilInterface()->getXpbBuilder(status.get(), Firebird::IXpbBuilder::DPB, nullptr, 0)};
    dpb->insertString(status.get(), isc_dpb_user_name, s.userName.c_str());
    // An empty password is left out of the DPB rather than sent empty.
    if (!s.password.empty()) dpb->insertString(status.get(), isc_dpb_password, s.password.c_str());
    dpb->insertString(status.get(), isc_dpb_lc_ctype, s.charset.c_str());
    dpb->insertInt(status.get(), isc_dpb_sql_dialect, s.dialect);
    // 0 or less leaves the client library's own timeout in place.
    if (s.connectTimeoutSeconds > 0) dpb->insertInt(status.get(), isc_dpb_connect_timeout, s.connectTimeoutSeconds);
    d.attachment.reset(provider->attachDatabase(status.get(), target.c_str(), dpb->getBufferLength(status.get()),
                                                dpb->getBuffer(status.get())));
  } catch (const Firebird::FbException& e) {
    // A failed attach leaves attachment empty and connectCount unchanged, and it is raised
    // directly instead of through raise.
    throw EDatabaseError(fbi::FormatStatus(d.master, e.getStatus()), fbi::FirstErrorCode(e.getStatus()),
                         fbi::IsNetworkError(e.getStatus()));
  }
  ++d.connectCount;
  d.statements.setMaster(d.master);
  // A negative cache size is clamped, so -5 becomes capacity 0 and every statement is prepared
  // anew.
  d.statements.setCapacity(static_cast<std::size_t>(std::max(0, s.statementCacheSize)));
}

void TDbConnection::disconnect() {
  Impl& d = *FImpl;
  if (!d.attachment) return;
  std::string failure;
  std::int64_t code = 0;
  fbi::Status status(d.master);
  try {
    // Commands are closed and kept statements freed before the transactions end and the attachment
    // detaches, since they depend on both.
    d.closeCommands();
    d.statements.clear(true);
    if (d.txObject) d.txObject->connectionLost(this);
    d.txObjectTx.finish([&](Firebird::ITransaction* t) { t->rollback(status.get()); });
    d.txObject = nullptr;
    d.defaultTx.finish([&](Firebird::ITransaction* t) { t->rollback(status.get()); });
    d.attachment.finish([&](Firebird::IAttachment* a) { a->detach(status.get()); });
  } catch (const Firebird::FbException& e) {
    // Network-class failures are ignored, because the attachment is gone either way. Only the
    // first other failure is kept to be raised.
    if (!fbi::IsNetworkError(e.getStatus())) {
      failure = fbi::FormatStatus(d.master, e.getStatus());
      code = fbi::FirstErrorCode(e.getStatus());
    }
  } catch (const EDatabaseError& e) {
    // Errors raised by the layer carry no engine code, so code stays 0 for them.
    if (!e.networkError()) failure = e.what();
  }
  // Runs whether or not a step failed, so the connection always ends disconnected before any error
  // is raised.
  d.dropAttachment();
  if (!failure.empty()) throw EDatabaseError(failure, code, false);
}

bool TDbConnection::connected() const { return FImpl->attachment != nullptr; }

bool TDbConnection::inTransaction() const { return FImpl->defaultTx != nullptr; }

void TDbConnection::startTransaction() {
  Impl& d = *FImpl;
  // Starting the default transaction twice is refused; ending it is what makes a new start
  // possible.
  if (d.defaultTx) throw EDatabaseError("The transaction is already active");
  d.defaultTx = d.startTransaction();
}

void TDbConnection::commit() {
  Impl& d = *FImpl;
  if (!d.defaultTx) return;
  // Statement objects still open in the default transaction are closed before it ends.
  d.forEachCommand([&](TDbCommand& command) { TDbCommandAccess::closeIfIn(command, d.defaultTx.get()); });
  FbCall(d, [&](Firebird::ThrowStatusWrapper* st) {
    d.defaultTx.finish([&](Firebird::ITransaction* t) { t->commit(st); });
  });
  d.endOfSchemaChange();
}

void TDbConnection::commitRetaining() {
  Impl& d = *FImpl;
  if (!d.defaultTx) return;
  // commitRetaining keeps the transaction and its cursors, so no command is closed here.
  FbCall(d, [&](Firebird::ThrowStatusWrapper* st) { d.defaultTx->commitRetaining(st); });
  d.endOfSchemaChange();
}

void TDbConnection::rollback() {
  Impl& d = *FImpl;
  if (!d.defaultTx) return;
  d.forEachCommand([&](TDbCommand& command) { TDbCommandAccess::closeIfIn(command, d.defaultTx.get()); });
  try {
    FbCall(d, [&](Firebird::ThrowStatusWrapper* st) {
      d.defaultTx.finish([&](Firebird::ITransaction* t) { t->rollback(st); });
    });
  } catch (const EDatabaseError&) {
    // The local handle is reset and the schema-change state ended before the error is passed on,
    // so inTransaction() becomes false even when the rollback fails.
    d.defaultTx.reset();  // a failed rollback still ends the transaction here
    d.endOfSchemaChange();
    throw;
  }
  d.endOfSchemaChange();
}

}  // namespace vesk95
