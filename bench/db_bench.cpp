// Database read path: 100,000 rows x 8 columns fetched through the database layer
// (forward-only query, typed reads) against the same fetch and decoding through
// the raw Firebird OO API, and FillRtcDataSet of those rows (rows/s, heap held
// by the filled dataset against the size of its native encoding).
//
// The database is created in a temporary folder at start (embedded engine) and
// removed at exit. VESK95_FBCLIENT selects the client library as for the server.
#include <benchmark/benchmark.h>
#include <firebird/Interface.h>
#include <ibase.h>
#include <time.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "datasets/db_source.h"
#include "datasets/fill_dataset.h"
#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/fb_convert.h"
#include "platform/db/query.h"
#include "platform/db/script.h"
#include "platform/db/statement.h"
#include "values/dataset.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk95;

// EXECUTE BLOCK inserts exactly kRows rows, and every fetch benchmark compares its row count with
// this figure.
constexpr int kRows = 100000;
// Both readers address the columns by position 0..7 in this order.
constexpr const char* kSelect = "select ID, NAME, CODE, AMOUNT, RATE, BORN, STAMP, QTY from BENCH_ROWS";

// ---- The same through the raw OO API ----

Firebird::IMaster* RawMaster() {
  using Entry = Firebird::IMaster* (*)();
  // Loads the client library at DefaultClientLibraryPath and asks it for the master interface. It
  // throws if the load or the symbol lookup fails, and it runs for every RawReader and every
  // RawExecute.
  void* handle = dlopen(DefaultClientLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error("cannot load the client library");
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "fb_get_master_interface"));
  if (!entry) throw std::runtime_error("not a client library");
  return entry();
}

// The raw path converts dates through the same fbi helpers, so its RowSink sums can be compared
// with the layer's in BM_LayerOverRaw.
TDateTime RawDate(ISC_DATE d) { return fbi::FromIscDate(d); }
TDateTime RawTimestamp(const ISC_TIMESTAMP& t) { return fbi::FromIscTimestamp(t.timestamp_date, t.timestamp_time); }

Firebird::IAttachment* RawAttach(Firebird::IMaster* master, Firebird::ThrowStatusWrapper& st,
                                 const std::string& database) {
  using namespace Firebird;
  IProvider* provider = master->getDispatcher();
  // Attaches as SYSDBA with a UTF8 connection charset and SQL dialect 3, so text columns arrive as
  // UTF-8 for Utf8ToUtf16. The builder and provider are released after the attach. The caller owns
  // the returned attachment and must detach it.
  IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
  dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
  dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
  IAttachment* att = provider->attachDatabase(&st, database.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
  dpb->dispose();
  provider->release();
  return att;
}

// Transaction parameters shared by RawExecute and RawReader: read-write, read committed with
// record versions, waiting on lock conflicts.
constexpr unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_wait};

// Runs one statement in its own attachment and transaction, then commits and detaches. An
// FbException becomes a runtime_error carrying the formatted status text, at most 1023 chars. The
// status is disposed on both paths.
void RawExecute(const std::string& database, const std::string& sql) {
  using namespace Firebird;
  IMaster* master = RawMaster();
  ThrowStatusWrapper st(master->getStatus());
  try {
    IAttachment* att = RawAttach(master, st, database);
    ITransaction* tx = att->startTransaction(&st, sizeof kTpb, kTpb);
    att->execute(&st, tx, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
    tx->commit(&st);
    att->detach(&st);
  } catch (const FbException& e) {
    char text[1024];
    master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    st.dispose();
    throw std::runtime_error(text);
  }
  st.dispose();
}

// The bench database, made once for the process.
class BenchDatabase {
public:
  BenchDatabase() {
    std::string pattern = (fs::temp_directory_path() / "vesk95-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, which is why it is given the
    // string's buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    folder = pattern;
    settings.database = (folder / "bench.fdb").string();
    CreateDatabase(settings);
    TDbConnection conn(settings);
    // CODE is CHAR(10), so its values come back blank-padded; RawReader trims those blanks itself.
    ExecuteSqlScript(conn,
                     "CREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL, NAME VARCHAR(40), CODE CHAR(10),"
                     " AMOUNT NUMERIC(15,2), RATE DOUBLE PRECISION, BORN DATE, STAMP TIMESTAMP, QTY BIGINT);");
    conn.disconnect();
    // The rows come from one EXECUTE BLOCK, run through the OO API: its local
    // variables (":I") would read as named parameters in the layer.
    RawExecute(settings.database,
               "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
               " WHILE (I < " + std::to_string(kRows) + ") DO BEGIN"
               " INSERT INTO BENCH_ROWS VALUES (:I, 'Tài sản số ' || :I, 'MA' || MOD(:I, 1000), :I * 1.25,"
               " :I / 7.0, DATEADD(MOD(:I, 20000) DAY TO DATE '1970-01-01'),"
               " DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 08:00:00'), :I * 1000003);"
               " I = I + 1; END END");
  }
  // Removes the folder with the database inside. Errors are ignored, so a removal failure at exit
  // does not throw from the destructor.
  ~BenchDatabase() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  TDbConnectionSettings settings;
};

BenchDatabase& Db() {
  // The database is built on the first call and destroyed at static destruction.
  static BenchDatabase db;
  return db;
}

// What both read paths produce per row, folded into a checksum.
struct RowSink {
  std::int64_t sum = 0;
  // Folds one row into the sum: lengths of both strings in UTF-16 units, the raw currency, and the
  // truncated rate, dates and times. Fractions of rate, born and stamp are dropped, so the sum is
  // blind to them. Null values arrive as 0 or empty from both readers.
  void add(std::int32_t id, const std::u16string& name, const std::u16string& code, Currency amount, double rate,
           TDateTime born, TDateTime stamp, std::int64_t qty) {
    sum += id + static_cast<std::int64_t>(name.size() + code.size()) + amount.raw + static_cast<std::int64_t>(rate) +
           static_cast<std::int64_t>(born) + static_cast<std::int64_t>(stamp) + qty;
  }
};

// One fetch of every row through the layer: forward-only query, typed reads.
class LayerReader {
public:
  // Connects once per reader. Each fetchAll reopens the same forward-only query.
  LayerReader() : conn(Db().settings), q(&conn) {
    conn.connect();
    q.setUniDirectional(true);
    q.setSQL(kSelect);
  }
  int fetchAll(RowSink& sink) {
    int rows = 0;
    q.open();
    // References are taken once per open and read for every row until close.
    TDbField& id = q.field(0);
    TDbField& name = q.field(1);
    TDbField& code = q.field(2);
    TDbField& amount = q.field(3);
    TDbField& rate = q.field(4);
    TDbField& born = q.field(5);
    TDbField& stamp = q.field(6);
    TDbField& qty = q.field(7);
    for (; !q.eof(); q.next()) {
      sink.add(id.isNull() ? 0 : id.asInteger(), name.isNull() ? u"" : name.asWideString(),
               code.isNull() ? u"" : code.asWideString(), amount.isNull() ? Currency{} : amount.asCurrency(),
               rate.isNull() ? 0 : rate.asFloat(), born.isNull() ? 0 : born.asDateTime(),
               stamp.isNull() ? 0 : stamp.asDateTime(), qty.isNull() ? 0 : qty.asLargeInt());
      ++rows;
    }
    q.close();
    return rows;
  }

private:
  TDbConnection conn;
  TDbQuery q;
};

// The same fetch and decoding straight on the OO API: one status, one message
// buffer, the statement prepared once.
class RawReader {
public:
  // Attaches and prepares the statement once, in a transaction committed right away; the statement
  // is kept for later transactions. Column offsets, null offsets and sizes come from its output
  // metadata once.
  RawReader() : master(RawMaster()), st(master->getStatus()) {
    using namespace Firebird;
    att = RawAttach(master, st, Db().settings.database);
    ITransaction* tx = att->startTransaction(&st, sizeof kTpb, kTpb);
    stmt = att->prepare(&st, tx, 0, kSelect, 3, IStatement::PREPARE_PREFETCH_METADATA);
    tx->commit(&st);
    meta = stmt->getOutputMetadata(&st);
    for (unsigned i = 0; i < 8; ++i) {
      off[i] = meta->getOffset(&st, i);
      nul[i] = meta->getNullOffset(&st, i);
    }
    // The byte length of the CODE slot, the fixed space that the text and its trailing blanks
    // fill.
    charLength = meta->getLength(&st, 2);
    // Raises toCurrency to 10^(4 + scale). NUMERIC(15,2) has scale -2, so the loop runs twice and
    // the factor is 100; a stored 154250 (1542.50) becomes raw 15425000.
    for (int s = 4 + meta->getScale(&st, 3); s > 0; --s) toCurrency *= 10;  // NUMERIC(15,2) -> 4 decimals
    buffer = std::make_unique<unsigned char[]>(meta->getMessageLength(&st) + 8);
  }
  ~RawReader() {
    meta->release();
    stmt->free(&st);
    att->detach(&st);
    st.dispose();
  }
  int fetchAll(RowSink& sink) {
    using namespace Firebird;
    unsigned char* msg = buffer.get();
    // Every column has a 2-byte null indicator at nul[i], and non-zero means null. Every fetch
    // writes into the same msg buffer.
    auto isNull = [&](int i) { return *reinterpret_cast<const short*>(msg + nul[i]) != 0; };
    int rows = 0;
    // Each fetch uses its own transaction and cursor on the prepared statement. Both are closed
    // and committed at the end.
    ITransaction* tx = att->startTransaction(&st, sizeof kTpb, kTpb);
    IResultSet* rs = stmt->openCursor(&st, tx, nullptr, nullptr, meta, 0);
    while (rs->fetchNext(&st, msg) == IStatus::RESULT_OK) {
      std::int32_t id = 0;
      std::u16string name, code;
      Currency amount{};
      double rate = 0;
      TDateTime born = 0, stamp = 0;
      std::int64_t qty = 0;
      // memcpy reads the values out of the byte buffer without relying on their alignment.
      if (!isNull(0)) std::memcpy(&id, msg + off[0], 4);
      if (!isNull(1)) {
        std::uint16_t len;
        // A VARCHAR slot is a 2-byte byte count followed by the UTF-8 bytes.
        std::memcpy(&len, msg + off[1], 2);
        name = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(msg + off[1] + 2), len));
      }
      if (!isNull(2)) {
        // A CHAR slot always spans charLength bytes, padded with blanks. They are trimmed before
        // conversion, so 'MA234' comes out as "MA234".
        std::string_view text(reinterpret_cast<const char*>(msg + off[2]), charLength);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        code = Utf8ToUtf16(text);
      }
      if (!isNull(3)) {
        std::int64_t scaled;
        std::memcpy(&scaled, msg + off[3], 8);
        amount.raw = scaled * toCurrency;
      }
      if (!isNull(4)) std::memcpy(&rate, msg + off[4], 8);
      if (!isNull(5)) {
        ISC_DATE d;
        std::memcpy(&d, msg + off[5], sizeof d);
        born = RawDate(d);
      }
      if (!isNull(6)) {
        ISC_TIMESTAMP t;
        std::memcpy(&t, msg + off[6], sizeof t);
        stamp = RawTimestamp(t);
      }
      if (!isNull(7)) std::memcpy(&qty, msg + off[7], 8);
      sink.add(id, name, code, amount, rate, born, stamp, qty);
      ++rows;
    }
    rs->close(&st);
    tx->commit(&st);
    return rows;
  }

private:
  Firebird::IMaster* master;
  Firebird::ThrowStatusWrapper st;
  Firebird::IAttachment* att = nullptr;
  Firebird::IStatement* stmt = nullptr;
  Firebird::IMessageMetadata* meta = nullptr;
  // Both arrays are indexed by column position in kSelect.
  unsigned off[8] = {}, nul[8] = {};
  unsigned charLength = 0;
  std::int64_t toCurrency = 1;
  std::unique_ptr<unsigned char[]> buffer;
};

template <typename Reader>
void FetchBench(benchmark::State& state) {
  // The reader is built before the timing loop, so connecting and preparing are not measured. Each
  // iteration is one full fetch of kRows rows.
  Reader reader;
  for (auto _ : state) {
    RowSink sink;
    if (reader.fetchAll(sink) != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sink.sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RawFetch(benchmark::State& state) { FetchBench<RawReader>(state); }
void BM_LayerFetch(benchmark::State& state) { FetchBench<LayerReader>(state); }

// CPU time of the calling thread only, in seconds.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Raw and layer fetches alternating in one loop, so that both see the same
// machine; the counters give their CPU times and the ratio layer / raw.
void BM_LayerOverRaw(benchmark::State& state) {
  // Both readers live through the whole run. Each iteration times raw then layer on this thread's
  // CPU clock and compares their sums.
  RawReader raw;
  LayerReader layer;
  double rawCpu = 0, layerCpu = 0;
  for (auto _ : state) {
    RowSink a, b;
    const double t0 = ThreadCpuSeconds();
    raw.fetchAll(a);
    const double t1 = ThreadCpuSeconds();
    layer.fetchAll(b);
    const double t2 = ThreadCpuSeconds();
    rawCpu += t1 - t0;
    layerCpu += t2 - t1;
    if (a.sum != b.sum) state.SkipWithError("the two paths read different values");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["raw_cpu_ms"] = rawCpu / n * 1e3;
  state.counters["layer_cpu_ms"] = layerCpu / n * 1e3;
  // The counters are per-iteration means. For example, raw 40 ms and layer 50 ms give a
  // layer_over_raw of 1.25, and it is 0 if no raw time was recorded.
  state.counters["layer_over_raw"] = rawCpu > 0 ? layerCpu / rawCpu : 0;
}

// ---- FillRtcDataSet ----

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_FillRtcDataSet(benchmark::State& state) {
  TDbConnection conn(Db().settings);
  conn.connect();
  TDbQuery q(&conn);
  q.setUniDirectional(true);
  q.setSQL(kSelect);
  double datasetBytes = 0, encodedBytes = 0;
  for (auto _ : state) {
    q.open();
    // The heap is read after open, so the growth measured is what happens during FillRtcDataSet.
    const std::size_t before = HeapInUse();
    auto ds = std::make_unique<TRtcDataSet>();
    FillRtcDataSet(q, *ds, true, true);
    q.close();
    state.PauseTiming();
    if (ds->RowCount() != kRows) state.SkipWithError("wrong row count");
    // Size and encoding are measured on the first iteration only, with the timing paused.
    if (datasetBytes == 0) {
      datasetBytes = static_cast<double>(HeapInUse() - before);
      std::string code;
      ds->to_Code(code);
      encodedBytes = static_cast<double>(code.size());
    }
    state.ResumeTiming();
    // Freeing the 100,000 rows happens while the timing runs, so it counts in each iteration.
    ds.reset();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["dataset_MB"] = datasetBytes / 1e6;
  state.counters["encoded_MB"] = encodedBytes / 1e6;
  state.counters["dataset_per_encoded"] = encodedBytes > 0 ? datasetBytes / encodedBytes : 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1e3 gives roughly megabytes.
  state.counters["process_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
}

BENCHMARK(BM_RawFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LayerFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LayerOverRaw)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FillRtcDataSet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds and fills the database before any benchmark starts, so no benchmark's timing includes
  // the setup.
  Db();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after every benchmark and before static destruction removes the database folder.
  ShutdownDatabaseClients();
  return 0;
}
