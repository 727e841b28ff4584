// A running server for end-to-end tests: a fresh test database placed where
// the data module looks for it (DATA/MORVA.FDB beside the program, or a
// server.txt naming a Firebird server), a data module listening on a free
// loopback port, the log writer pointed at the program's folder, and calls
// over real HTTP with the call client of vesk95-call.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/test_database.h"
#include "service/data_module.h"
#include "tools/call_values.h"
#include "tools/http_client.h"
#include "values/value.h"

namespace vesk95::testing {

class TestServer {
public:
  // fbServer empty: the embedded engine; otherwise the Firebird server host.
  // prepare runs on the data module before it starts listening. settings are
  // the server's, but for the port (any free one) and, with a Firebird
  // server, the password (the test server's). serverIp, when set, is the host
  // server.txt names instead of fbServer (a relay in front of it).
  static std::unique_ptr<TestServer> Start(const std::string& fbServer,
                                           const std::function<void(TdmdmSrvr&)>& prepare = {},
                                           TServerSettings settings = {}, const std::string& serverIp = {});
  ~TestServer();

  TdmdmSrvr& dm() { return *FDm; }
  const TCallUrl& url() const { return FUrl; }
  const TestDatabase& database() const { return *FDatabase; }
  // A connection of the test's own to the server's database.
  std::unique_ptr<TDbConnection> connect() const;

  // Posts the encoded value to the server; query is the URL query (may be empty).
  THttpReply Post(const TRtcValueObject& value, const std::string& query = {}, bool compress = false) const;
  // Posts one call and returns its one result; a reply that is not status 200
  // with exactly one value fails the test and gives null.
  std::unique_ptr<TRtcValue> Call(const TRtcFunctionInfo& call, const std::string& query = {}) const;

  // Every line of the log files written so far.
  std::vector<std::string> LogLines() const;
  // How many log lines contain text.
  int CountLogLines(std::string_view text) const;

private:
  std::unique_ptr<TestDatabase> FDatabase;
  std::filesystem::path FProgram;
  std::unique_ptr<TdmdmSrvr> FDm;
  TCallUrl FUrl;
};

// The message of an error value, or "(no error)" for anything else.
std::string ErrorMessage(const TRtcValue* value);
// A new call record.
std::unique_ptr<TRtcFunctionInfo> NewCall(std::u16string_view name);
// Appends {pname, pvalue} records to the parameter list under name.
void AddQpara(TRtcFunctionInfo& call, std::u16string_view name,
              const std::vector<std::pair<std::u16string, TVariant>>& elements);
// A scalar query on the test's own connection: the first field of the first
// row as text ("" for no row, "NULL" for null).
std::string QueryText(TDbConnection& connection, const std::string& sql);

}  // namespace vesk95::testing
