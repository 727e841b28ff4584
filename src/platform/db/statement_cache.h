// TStatementCache: the prepared statements a connection keeps between uses, so
// that running the same SQL text again skips the engine's prepare.
//
// Statements are keyed by the text sent to the engine and the dialect. The cache
// holds at most its capacity of idle statements; giving one back to a full cache
// frees the least recently given back. A statement is in the cache only while no
// command holds it: a command takes it out for as long as it is prepared (an open
// cursor included) and gives it back when it unprepares, so one statement never
// serves two users at once.
//
// Age limit: a kept statement serves only within kKeptStatementMaxAge of the
// moment its prepare was sent, however often it is used (counting from the last
// use instead would let a statement in constant use keep an old shape for ever).
// A statement keeps the shape (fields, parameters) of its prepare, and nothing
// tells this process when another program (a second server, an operator's tool,
// DDL run by EXECUTE BLOCK or a procedure) changes a table; so a call that starts
// a second or more after such a change has committed uses a statement prepared
// after the commit, busy connection or not. The same limit ends idle statements:
// a statement holds the objects it uses, and another attachment's DROP or
// recreation of such an object waits for it (or fails, without a lock wait). The
// owner frees the statements that aged out when it next gives one back (and the
// one it asks for when it takes); a sweeper thread of the layer frees them on
// connections that no command uses at the time (an idle pooled connection, whose
// owner does not run) at the moment they age out. The limit is under a second,
// leaving time for the sweeper and for the waiting DROP to run and commit, so
// that another program's DROP of an object no call in flight uses succeeds a
// second after the last call that used it. The cost is one prepare per text and
// connection per age limit.
//
// Schema changes made through this layer: a process-wide schema generation moves
// on before and after every DDL statement run here (SchemaChanging /
// SchemaChanged). A statement prepared in an older generation is freed instead of
// being reused or kept. Before a DDL statement runs, SchemaChanging also frees the
// idle statements of every connection of the process.
//
// Threads: the connection's thread takes and gives back; SchemaChanging and the
// sweeper run on other threads and free other connections' idle statements, so
// the entries are guarded by the cache's mutex (held only to move entries in and
// out, never while calling the engine). While another thread frees statements it
// took from a cache, clear() and the destructor wait for it, so that nothing of
// the attachment is freed after it detached. Ownership: the cache owns its idle
// statements and their metadata; clear() frees them on a working attachment and
// only releases them after the attachment broke. The sweeper is started by the
// first statement kept and joined at process exit or by StopSweeper. Not for use
// outside platform/db.
#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/fb_ptr.h"

namespace vesk95::fbi {

using TStatementClock = std::chrono::steady_clock;

// How long after its prepare a kept statement may serve (see above): a second
// less what the sweeper's wake-up and the other program's waiting DROP (granted
// once the statement is freed, then run and committed) may take.
inline constexpr std::chrono::milliseconds kKeptStatementMaxAge{700};

// One prepared statement and what its prepare told.
struct TPreparedStatement {
  std::string text;  // as sent to the engine
  unsigned dialect = 0;
  std::uint64_t generation = 0;        // the schema generation when prepared
  TStatementClock::time_point preparedAt;  // just before the prepare was sent
  FbPtr<Firebird::IStatement> statement;
  FbPtr<Firebird::IMessageMetadata> inMeta;
  FbPtr<Firebird::IMessageMetadata> outMeta;
  unsigned flags = 0;  // IStatement::getFlags
  unsigned type = 0;   // isc_info_sql_stmt_...
};

class TStatementCache {
public:
  TStatementCache();
  ~TStatementCache();  // releases what is left (clear first to free it on the server)
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;

  // The statements kept at most; 0 keeps none. Frees what no longer fits.
  void setCapacity(std::size_t capacity);
  // The client library whose status objects free the statements.
  void setMaster(Firebird::IMaster* master);
  std::size_t size() const;

  // Moves the idle statement for text and dialect into out; false when there is
  // none of the current schema generation within the age limit. A statement
  // taken counts as held by a command until give or returned.
  bool take(std::string_view text, unsigned dialect, TPreparedStatement& out);
  // A statement was sent for preparation (counted), and a command now holds it
  // (lent: the prepare succeeded).
  static void CountPrepare();
  void lent();
  // A command gives its statement back: kept for the next use of its text, or
  // freed when it is stale, aged out or the capacity is 0. Frees the other
  // statements that aged out too.
  void give(TPreparedStatement&& entry);
  // A command freed its statement itself (not kept), or only released it (the
  // attachment broke).
  void returned();
  // Frees every idle statement (alive), or only releases them (the attachment broke).
  void clear(bool alive);

  static std::uint64_t Generation();
  // A DDL statement is about to run: moves the generation on and frees the idle
  // statements of every cache in the process.
  static void SchemaChanging();
  // A DDL statement ran (or failed, or its transaction ended): moves the
  // generation on, so that what was prepared meanwhile is not reused.
  static void SchemaChanged();
  static TStatementCounts Counts();
  // Ends the sweeper thread (if it runs) and keeps it from starting again.
  static void StopSweeper();

private:
  friend class TStatementSweeper;
  // Moves out the entries that aged out by now; the earliest time one of the
  // rest ages out (max when none). Under FMutex.
  TStatementClock::time_point takeAgedLocked(TStatementClock::time_point now,
                                             std::vector<TPreparedStatement>& out);
  // Waits until no other thread frees statements taken from here. Under FMutex.
  void waitUntilSweptLocked(std::unique_lock<std::mutex>& lock);
  // Another thread is done freeing statements it took from here (FSweepers).
  void sweepEnd();
  void freeAll(std::vector<TPreparedStatement>& entries) const;

  mutable std::mutex FMutex;
  // Guarded by FMutex:
  std::vector<TPreparedStatement> FEntries;  // least recently given back first
  std::size_t FCapacity = 32;
  Firebird::IMaster* FMaster = nullptr;
  int FHeld = 0;      // statements commands hold (taken or prepared, not returned)
  int FSweepers = 0;  // other threads freeing statements they took from here
  std::condition_variable FSwept;  // FSweepers went to 0
};

}  // namespace vesk95::fbi
