// End-to-end measurements of the server against a two-tier client that talks
// straight to a Firebird server (driven by bench/e2e.sh and bench/lan.sh):
//
//   e2e_bench select-ours URL REPS
//       the remote "select" of every row of BENCH_ROWS, from building the call
//       to the decoded dataset (compressed frames inflated), REPS times
//   e2e_bench select-direct DATABASE REPS [wire-compression]
//       the same rows over the raw Firebird OO API (remote attachment):
//       prepare, open, fetch and decode every row into typed values, REPS times;
//       with "wire-compression" the attachment asks for a compressed wire
//       (WireCompression in its parameter block); either way the figures
//       include what the server reports for the attachment (WIRE_COMPRESSED)
//   e2e_bench pk-direct DATABASE THREADS SECONDS
//       THREADS threads, each with its attachment, one read-committed
//       transaction and the single-row select by key prepared once, executing
//       and fetching with random keys for SECONDS seconds; with "tx-per-call"
//       each execute runs in a transaction of its own, started and committed
//       as the server's database layer does for each request
//
// DATABASE is a Firebird connection string ("127.0.0.1:/path/file.fdb"); the
// user is SYSDBA, the password VESK95_DB_PASSWORD. VESK95_FBCLIENT selects the
// client library as for the server. Times go to standard output, one
// "key: value" line per figure.
#include <dlfcn.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/fb_convert.h"
#include "tools/http_client.h"
#include "values/dataset.h"
#include "values/function_info.h"
#include "values/value.h"

namespace {

using namespace vesk95;
using Clock = std::chrono::steady_clock;

// Every mode checks against this count: select-ours and select-direct require exactly this many
// rows back, and pk-direct draws keys from 0 to kRows - 1, so the table must hold those IDs.
constexpr int kRows = 100000;
// Both selects list the same eight columns in this order; DirectClient::Prepare and Decode read
// them by index 0 to 7, and select-ours checks for 8 columns.
constexpr const char* kSelectAll = "select ID, NAME, CODE, AMOUNT, RATE, BORN, STAMP, QTY from BENCH_ROWS";
constexpr const char* kSelectByKey =
    "select ID, NAME, CODE, AMOUNT, RATE, BORN, STAMP, QTY from BENCH_ROWS where ID = ?";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the vector by value so sorting leaves the caller's order alone. The median is the element
// at size / 2, the upper middle for even counts: 10, 12, 15 and 30 ms give best 10 and median 15.
// The vector must not be empty; main keeps REPS at least 1.
void PrintTimes(const char* key, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s_best_ms: %.1f\n%s_median_ms: %.1f\n", key, times.front() * 1000, key,
              times[times.size() / 2] * 1000);
}

// ---- through the server ----

int SelectOurs(const std::string& url, int reps) {
  const TCallUrl target = ParseCallUrl(url);
  std::vector<double> times, exchange, decode;
  std::size_t wireSize = 0, codeSize = 0;
  for (int r = 0; r < reps; ++r) {
    // t0 is taken before the call is built, so the total also covers encoding the request.
    const auto t0 = Clock::now();
    TRtcFunctionInfo call;
    call.setFunctionName(u"select");
    call.setAsText(u"table", Utf8ToUtf16(kSelectAll));
    std::string body;
    call.to_Code(body);
    const THttpReply reply = SendHttp(target, {}, body);
    if (reply.status != 200) throw std::runtime_error("HTTP status " + std::to_string(reply.status));
    // tReply splits the total: exchange covers building, sending and receiving, decode covers
    // inflating and parsing.
    const auto tReply = Clock::now();
    std::string inflated;
    std::string_view code = reply.body;
    // The reply is either the encoded value itself or one compressed frame; InflateFrame advances
    // at past the frame it reads, so at must land on the end of the body.
    if (CompressedFrameAt(reply.body, 0)) {
      std::size_t at = 0;
      inflated = InflateFrame(reply.body, at);
      if (at != reply.body.size()) throw std::runtime_error("more than one frame in the response");
      code = inflated;
    }
    // code views either reply.body or inflated, both alive until the end of this round, so
    // FromCode reads valid bytes.
    const std::unique_ptr<TRtcValue> result = TRtcValue::FromCode(code);
    TRtcDataSet* ds = result->asDataSet();
    const auto t1 = Clock::now();
    // The shape check runs after t1, so it is not timed; any other shape fails the whole run.
    if (!ds || ds->RowCount() != kRows || ds->Count() != 8)
      throw std::runtime_error("the response is not the dataset of " + std::to_string(kRows) + " rows x 8 columns");
    times.push_back(Seconds(t1 - t0));
    exchange.push_back(Seconds(tReply - t0));
    decode.push_back(Seconds(t1 - tReply));
    // Sizes are overwritten each round, so the figures printed are those of the last reply.
    wireSize = reply.body.size();
    codeSize = code.size();
  }
  std::printf("ours_wire_bytes: %zu\nours_code_bytes: %zu\n", wireSize, codeSize);
  PrintTimes("ours_select", times);
  PrintTimes("ours_select_exchange", exchange);
  PrintTimes("ours_select_inflate_decode", decode);
  return 0;
}

// ---- straight to the Firebird server ----

Firebird::IMaster* Master() {
  using Entry = Firebird::IMaster* (*)();
  // RTLD_LOCAL keeps the client library's symbols out of the global namespace; only its
  // master-interface entry point is looked up.
  void* handle = dlopen(DefaultClientLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error("cannot load the client library");
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "fb_get_master_interface"));
  if (!entry) throw std::runtime_error("not a client library");
  return entry();
}

std::string Password() {
  const char* env = std::getenv("VESK95_DB_PASSWORD");
  // An unset or empty variable falls back to a built-in default password.
  return env && *env ? env : "masterkey";
}

// Read-only, read-committed with record versions and waiting on lock conflicts: the transaction of
// the timed selects and of the key lookups that share one transaction.
constexpr unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_wait};
// The transaction the server's database layer starts for each request.
constexpr unsigned char kServerTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_wait};

// One decoded row of the bench select, one field per column in select order; null columns keep the
// defaults set here.
struct Row {
  std::int32_t id = 0;
  std::u16string name, code;
  Currency amount{};
  double rate = 0;
  TDateTime born = 0, stamp = 0;
  std::int64_t qty = 0;
};

// One remote attachment with the output layout of the bench select.
class DirectClient {
public:
  // Builds the parameter block (user, password, UTF8 character set, dialect 3, optional compressed
  // wire) and attaches through the dispatcher; any Firebird error is rethrown by Fail as a
  // std::runtime_error carrying the formatted status text.
  DirectClient(Firebird::IMaster* master, const std::string& database, bool wireCompression = false)
      : master_(master), st_(master->getStatus()) {
    using namespace Firebird;
    try {
      IProvider* provider = master_->getDispatcher();
      IXpbBuilder* dpb = master_->getUtilInterface()->getXpbBuilder(&st_, IXpbBuilder::DPB, nullptr, 0);
      dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
      dpb->insertString(&st_, isc_dpb_password, Password().c_str());
      dpb->insertString(&st_, isc_dpb_lc_ctype, "UTF8");
      dpb->insertInt(&st_, isc_dpb_sql_dialect, 3);
      if (wireCompression) dpb->insertString(&st_, isc_dpb_config, "WireCompression=true");
      att_ = provider->attachDatabase(&st_, database.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
      // The builder and provider are only needed to attach, so they are released at once; att_
      // keeps the attachment.
      dpb->dispose();
      provider->release();
    } catch (const FbException& e) {
      Fail(e);
    }
  }
  // Detach errors are swallowed because a destructor must not throw; the status wrapper is
  // disposed only after detach, which uses it.
  ~DirectClient() {
    try {
      if (att_) att_->detach(&st_);
    } catch (const Firebird::FbException&) {
    }
    st_.dispose();
  }
  DirectClient(const DirectClient&) = delete;
  DirectClient& operator=(const DirectClient&) = delete;

  // Formats the status into a 1024-byte buffer whose size is passed along, then throws the text as
  // a std::runtime_error.
  [[noreturn]] void Fail(const Firebird::FbException& e) {
    char text[1024];
    master_->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    throw std::runtime_error(text);
  }

  Firebird::ITransaction* Start() { return att_->startTransaction(&st_, sizeof kTpb, kTpb); }
  Firebird::ITransaction* StartAsServer() { return att_->startTransaction(&st_, sizeof kServerTpb, kServerTpb); }

  // Precondition: the statement's output has the eight bench columns in select order. The value
  // and null-indicator offsets of each column are cached so Decode can read the shared buffer
  // without metadata; charLength_ is the byte length of the fixed-width CODE column.
  Firebird::IStatement* Prepare(Firebird::ITransaction* tx, const char* sql) {
    Firebird::IStatement* stmt = att_->prepare(&st_, tx, 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st_);
    for (unsigned i = 0; i < 8; ++i) {
      off_[i] = meta->getOffset(&st_, i);
      nul_[i] = meta->getNullOffset(&st_, i);
    }
    charLength_ = meta->getLength(&st_, 2);
    // toCurrency_ rescales AMOUNT from its column scale to four decimal places: scale -2 gives
    // 10^(4-2) = 100, so a stored 12345 (123.45) becomes raw 1234500; a scale of -4 or lower
    // leaves the factor at 1.
    toCurrency_ = 1;
    for (int s = 4 + meta->getScale(&st_, 3); s > 0; --s) toCurrency_ *= 10;
    // The buffer is sized by the first statement prepared and reused afterwards, with 8 spare
    // bytes; later statements must not need a longer message.
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(meta->getMessageLength(&st_) + 8);
    meta->release();
    return stmt;
  }

  // What the server says about this attachment's wire: "TRUE" when compressed.
  std::string WireCompressed() {
    using namespace Firebird;
    // Runs in a transaction of its own and releases everything before returning; no row or a null
    // value yields the text NULL.
    ITransaction* tx = Start();
    IStatement* stmt = att_->prepare(
        &st_, tx, 0, "select cast(rdb$get_context('SYSTEM', 'WIRE_COMPRESSED') as varchar(8)) from rdb$database", 3,
        IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* meta = stmt->getOutputMetadata(&st_);
    std::vector<unsigned char> msg(meta->getMessageLength(&st_));
    const unsigned offset = meta->getOffset(&st_, 0), nullOffset = meta->getNullOffset(&st_, 0);
    IResultSet* rs = stmt->openCursor(&st_, tx, nullptr, nullptr, meta, 0);
    std::string value = "NULL";
    if (rs->fetchNext(&st_, msg.data()) == IStatus::RESULT_OK) {
      short isNull;
      std::memcpy(&isNull, msg.data() + nullOffset, sizeof isNull);
      if (!isNull) {
        std::uint16_t len;
        // The varchar arrives as a 2-byte length followed by that many bytes.
        std::memcpy(&len, msg.data() + offset, 2);
        value.assign(reinterpret_cast<const char*>(msg.data() + offset + 2), len);
      }
    }
    rs->close(&st_);
    meta->release();
    stmt->free(&st_);
    tx->commit(&st_);
    return value;
  }

  unsigned char* Buffer() { return buffer_.get(); }
  Firebird::ThrowStatusWrapper& St() { return st_; }

  // Reads the row last fetched into buffer_, copying each value out with memcpy from the offsets
  // cached by Prepare.
  Row Decode() const {
    const unsigned char* msg = buffer_.get();
    auto isNull = [&](int i) { return *reinterpret_cast<const short*>(msg + nul_[i]) != 0; };
    Row row;
    if (!isNull(0)) std::memcpy(&row.id, msg + off_[0], 4);
    if (!isNull(1)) {
      std::uint16_t len;
      std::memcpy(&len, msg + off_[1], 2);
      row.name = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(msg + off_[1] + 2), len));
    }
    if (!isNull(2)) {
      // CHAR values are padded with blanks to charLength_ bytes, so trailing spaces are trimmed
      // before converting.
      std::string_view text(reinterpret_cast<const char*>(msg + off_[2]), charLength_);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      row.code = Utf8ToUtf16(text);
    }
    if (!isNull(3)) {
      std::int64_t scaled;
      std::memcpy(&scaled, msg + off_[3], 8);
      row.amount.raw = scaled * toCurrency_;
    }
    if (!isNull(4)) std::memcpy(&row.rate, msg + off_[4], 8);
    if (!isNull(5)) {
      ISC_DATE d;
      std::memcpy(&d, msg + off_[5], sizeof d);
      row.born = fbi::FromIscDate(d);
    }
    if (!isNull(6)) {
      ISC_TIMESTAMP t;
      std::memcpy(&t, msg + off_[6], sizeof t);
      row.stamp = fbi::FromIscTimestamp(t.timestamp_date, t.timestamp_time);
    }
    if (!isNull(7)) std::memcpy(&row.qty, msg + off_[7], 8);
    return row;
  }

private:
  Firebird::IMaster* master_;
  Firebird::ThrowStatusWrapper st_;
  Firebird::IAttachment* att_ = nullptr;
  unsigned off_[8] = {}, nul_[8] = {};
  unsigned charLength_ = 0;
  std::int64_t toCurrency_ = 1;
  std::unique_ptr<unsigned char[]> buffer_;
};

// WireCompressed is asked once before the loop, so it stays out of the timed figures. Each round
// times a fresh transaction, prepare, open, fetch and decode of every row, and commit.
int SelectDirect(const std::string& database, int reps, bool wireCompression) {
  Firebird::IMaster* master = Master();
  DirectClient client(master, database, wireCompression);
  std::vector<double> times;
  std::string compressed;
  try {
    compressed = client.WireCompressed();
    for (int r = 0; r < reps; ++r) {
      const auto t0 = Clock::now();
      std::vector<Row> rows;
      Firebird::ITransaction* tx = client.Start();
      Firebird::IStatement* stmt = client.Prepare(tx, kSelectAll);
      // The statement's own output metadata goes to openCursor, so rows arrive in the layout
      // Prepare cached.
      Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&client.St());
      Firebird::IResultSet* rs = stmt->openCursor(&client.St(), tx, nullptr, nullptr, meta, 0);
      while (rs->fetchNext(&client.St(), client.Buffer()) == Firebird::IStatus::RESULT_OK)
        rows.push_back(client.Decode());
      rs->close(&client.St());
      meta->release();
      stmt->free(&client.St());
      tx->commit(&client.St());
      const auto t1 = Clock::now();
      // A wrong row count fails the run after t1, before the time is recorded.
      if (rows.size() != kRows) throw std::runtime_error("expected " + std::to_string(kRows) + " rows");
      times.push_back(Seconds(t1 - t0));
    }
  } catch (const Firebird::FbException& e) {
    // Converts any Firebird error from the loop into a runtime_error; the client then detaches
    // while unwinding.
    client.Fail(e);
  }
  std::printf("direct_select_wire_compressed: %s\n", compressed.c_str());
  PrintTimes("direct_select", times);
  return 0;
}

// Each thread attaches, prepares once and signals ready; the main thread waits until every thread
// is ready, including those that failed, then releases them all with go, sleeps SECONDS and raises
// stop.
int PkDirect(const std::string& database, int threads, double seconds, bool txPerCall) {
  Firebird::IMaster* master = Master();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<std::int64_t> counts(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        DirectClient client(master, database);
        auto& st = client.St();
        try {
          Firebird::ITransaction* tx = client.Start();
          Firebird::IStatement* stmt = client.Prepare(tx, kSelectByKey);
          Firebird::IMessageMetadata* out = stmt->getOutputMetadata(&st);
          Firebird::IMessageMetadata* in = stmt->getInputMetadata(&st);
          // The input message holds the single key parameter; it is zeroed once, and only the key
          // and its null flag are written per call.
          const unsigned keyOffset = in->getOffset(&st, 0), keyNull = in->getNullOffset(&st, 0);
          auto input = std::make_unique<unsigned char[]>(in->getMessageLength(&st) + 8);
          std::memset(input.get(), 0, in->getMessageLength(&st));
          // Each thread seeds differently (thread 0 with 1, thread 1 with 7920), so the threads
          // draw different key sequences.
          std::minstd_rand rng(static_cast<unsigned>(t) * 7919u + 1u);
          std::uniform_int_distribution<std::int32_t> key(0, kRows - 1);
          // A thread counts as ready only after attaching and preparing, so setup stays outside
          // the measured time.
          ready.fetch_add(1);
          while (!go.load()) std::this_thread::yield();
          std::int64_t n = 0;
          // Relaxed loading suffices: the flag only ends the loop, and the counts are read after
          // join.
          while (!stop.load(std::memory_order_relaxed)) {
            const std::int32_t id = key(rng);
            std::memcpy(input.get() + keyOffset, &id, 4);
            *reinterpret_cast<short*>(input.get() + keyNull) = 0;
            // With tx-per-call each lookup starts and commits a write, read-committed transaction;
            // otherwise all lookups reuse the read-only transaction started before preparing.
            Firebird::ITransaction* callTx = txPerCall ? client.StartAsServer() : tx;
            Firebird::IResultSet* rs = stmt->openCursor(&st, callTx, in, input.get(), out, 0);
            if (rs->fetchNext(&st, client.Buffer()) != Firebird::IStatus::RESULT_OK)
              throw std::runtime_error("no row for key " + std::to_string(id));
            const Row row = client.Decode();
            // Each key must return its own row; any failure ends this thread, marks the run failed
            // and suppresses the figures.
            if (row.id != id) throw std::runtime_error("wrong row");
            rs->close(&st);
            if (txPerCall) callTx->commit(&st);
            ++n;
          }
          // Each thread writes only its own slot, and main reads counts after join.
          counts[t] = n;
          in->release();
          out->release();
          stmt->free(&st);
          tx->commit(&st);
        } catch (const Firebird::FbException& e) {
          client.Fail(e);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %d: %s\n", t, e.what());
        failed = true;
        // A thread that fails during setup still increments ready, so the main thread's wait for
        // all threads ends.
        ready.fetch_add(1);
      }
    });
  }
  while (ready.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // elapsed runs from releasing the threads to after all have joined, so it slightly exceeds
  // SECONDS; rps is total over elapsed, e.g. 50000 lookups in 10.02 s give 4990.
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double elapsed = Seconds(Clock::now() - t0);
  if (failed) return 1;
  std::int64_t total = 0;
  for (auto c : counts) total += c;
  const char* key = txPerCall ? "direct_pk_txcall" : "direct_pk";
  std::printf("%s_requests: %lld\n%s_seconds: %.2f\n%s_rps: %.0f\n", key, static_cast<long long>(total), key, elapsed,
              key, static_cast<double>(total) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A missing or non-numeric REPS reads as 0 and is raised to 1.
    if (mode == "select-ours" && argc == 4) return SelectOurs(argv[2], std::max(1, std::atoi(argv[3])));
    if (mode == "select-direct" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "wire-compression") == 0)))
      return SelectDirect(argv[2], std::max(1, std::atoi(argv[3])), argc == 5);
    // THREADS is clamped to 1..256 and SECONDS to 0.1..120; the optional last word must be exactly
    // tx-per-call.
    if (mode == "pk-direct" && (argc == 5 || (argc == 6 && std::strcmp(argv[5], "tx-per-call") == 0)))
      return PkDirect(argv[2], std::clamp(std::atoi(argv[3]), 1, 256), std::clamp(std::atof(argv[4]), 0.1, 120.0),
                      argc == 6);
  } catch (const std::exception& e) {
    // Any error, from attaching to a wrong row count, ends with status 1; a wrong command line
    // falls through to the usage text and status 2.
    std::fprintf(stderr, "e2e_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: e2e_bench select-ours URL REPS | select-direct DATABASE REPS [wire-compression] |"
               " pk-direct DATABASE THREADS SECONDS [tx-per-call]\n");
  return 2;
}
