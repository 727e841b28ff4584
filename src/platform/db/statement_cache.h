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
// Schema changes: a process-wide schema generation moves on before and after
// every DDL statement run through this layer (SchemaChanging / SchemaChanged). A
// statement prepared in an older generation is freed instead of being reused or
// kept. Before a DDL statement runs, SchemaChanging also frees the idle statements
// of every connection of the process: the engine refuses to drop an object that a
// prepared statement of another attachment uses.
//
// Threads: the connection's thread takes and gives back; SchemaChanging runs on
// any thread and frees other connections' idle statements, so the entries are
// guarded by the cache's mutex (held only to move entries in and out, never while
// calling the engine). Ownership: the cache owns its idle statements and their
// metadata; clear() frees them on a working attachment and only releases them
// after the attachment broke. Not for use outside platform/db.
#pragma once

#include <firebird/Interface.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fb_ptr.h"

namespace vesk95::fbi {

// One prepared statement and what its prepare told.
struct TPreparedStatement {
  std::string text;  // as sent to the engine
  unsigned dialect = 0;
  std::uint64_t generation = 0;  // the schema generation when prepared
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
  // none of the current schema generation.
  bool take(std::string_view text, unsigned dialect, TPreparedStatement& out);
  // Keeps a statement for the next use of its text, or frees it when it is stale
  // or the capacity is 0.
  void give(TPreparedStatement&& entry);
  // Frees every idle statement (alive), or only releases them (the attachment broke).
  void clear(bool alive);

  static std::uint64_t Generation();
  // A DDL statement is about to run: moves the generation on and frees the idle
  // statements of every cache in the process.
  static void SchemaChanging();
  // A DDL statement ran (or failed, or its transaction ended): moves the
  // generation on, so that what was prepared meanwhile is not reused.
  static void SchemaChanged();

private:
  void freeAll(std::vector<TPreparedStatement>& entries) const;

  mutable std::mutex FMutex;
  std::vector<TPreparedStatement> FEntries;  // least recently given back first
  std::size_t FCapacity = 32;
  Firebird::IMaster* FMaster = nullptr;
};

}  // namespace vesk95::fbi
