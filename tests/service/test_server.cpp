// A running server for end-to-end tests.
#include "tests/service/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/text.h"
#include "platform/db/query.h"

namespace vesk95::testing {

namespace fs = std::filesystem;

// The database and server.txt must be in place before TdmdmSrvr is constructed, since construction
// reads the location. Logging is pointed at the program path before the module exists. prepare
// runs before Start, and the URL is filled in only after Start has bound the port.
std::unique_ptr<TestServer> TestServer::Start(const std::string& fbServer,
                                              const std::function<void(TdmdmSrvr&)>& prepare,
                                              TServerSettings settings, const std::string& serverIp) {
  auto server = std::unique_ptr<TestServer>(new TestServer());
  server->FDatabase = TestDatabase::Create(fbServer);
  const fs::path folder = server->FDatabase->folder();
  fs::path dbFile;
  // The embedded engine gets DATA/MORVA.FDB beside the program and no server.txt, matching the
  // module's default. A Firebird server instead gets a server.txt naming serverIp (or fbServer)
  // and the folder as SERVERPATH.
  if (fbServer.empty()) {
    fs::create_directories(folder / "DATA");
    dbFile = folder / "DATA" / "MORVA.FDB";
  } else {
    dbFile = folder / "MORVA.FDB";
    std::ofstream(folder / "server.txt") << "SERVERIP:" << (serverIp.empty() ? fbServer : serverIp)
                                         << "\r\nSERVERPATH:" << folder.string() << "\r\n";
  }
  // The rename moves the database file away from FDatabase->path(), which is why connect() uses
  // the module's DatabaseFile.
  fs::rename(server->FDatabase->path(), dbFile);
  server->FProgram = folder / "vesk95-server";

  SetLogProgramPath(server->FProgram);
  EnableLogging();
  // Port "0" lets the system pick a free port; the real one is read back from httpSERVER after
  // Start.
  settings.Port = "0";
  if (!fbServer.empty()) settings.DbPassword = TestServerPassword();
  server->FDm = std::make_unique<TdmdmSrvr>([](const std::string&, const std::string&) {}, server->FProgram, settings);
  if (prepare) prepare(*server->FDm);
  server->FDm->Start();
  server->FUrl.host = "127.0.0.1";
  server->FUrl.port = server->FDm->httpSERVER().LocalPort();
  server->FUrl.path = "/biolife";
  return server;
}

// The module is ended while logging is still on. By member order, FDatabase is destroyed after
// FDm.
TestServer::~TestServer() {
  FDm.reset();
  DisableLogging();
}

// The connection keeps the test database's settings but points at the moved file.
std::unique_ptr<TDbConnection> TestServer::connect() const {
  TDbConnectionSettings settings = FDatabase->settings();
  settings.database = FDm->DatabaseFile();
  auto connection = std::make_unique<TDbConnection>(settings);
  connection->connect();
  return connection;
}

THttpReply TestServer::Post(const TRtcValueObject& value, const std::string& query, bool compress) const {
  std::string body = EncodeValue(value);
  if (compress) body = CompressFrame(body);
  return SendHttp(FUrl, query, body);
}

// A failure is recorded through EXPECT rather than ASSERT, so the test continues; null tells the
// caller there is no value to inspect.
std::unique_ptr<TRtcValue> TestServer::Call(const TRtcFunctionInfo& call, const std::string& query) const {
  const THttpReply reply = Post(call, query);
  EXPECT_EQ(reply.status, 200) << reply.reason;
  if (reply.status != 200) return nullptr;
  auto values = DecodeResponseBody(reply.body);
  EXPECT_EQ(values.size(), 1u);
  if (values.size() != 1) return nullptr;
  return std::move(values.front());
}

// The error_code overload makes a missing LOG folder give an empty list instead of throwing. A
// trailing CR is stripped so CRLF lines compare equal. File order follows the directory iterator.
std::vector<std::string> TestServer::LogLines() const {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FProgram.parent_path() / "LOG", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  return lines;
}

// A line holding the text more than once still counts once.
int TestServer::CountLogLines(std::string_view text) const {
  int n = 0;
  for (const std::string& line : LogLines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// Null, and any value that is not an exception, gives "(no error)".
std::string ErrorMessage(const TRtcValue* value) {
  if (!value || value->isType() != rtc_Exception) return "(no error)";
  return Utf16ToUtf8(static_cast<const TRtcExceptionValue*>(value->GetObject())->ErrorMessage());
}

std::unique_ptr<TRtcFunctionInfo> NewCall(std::u16string_view name) {
  auto call = std::make_unique<TRtcFunctionInfo>();
  call->setFunctionName(std::u16string(name));
  return call;
}

void AddQpara(TRtcFunctionInfo& call, std::u16string_view name,
              const std::vector<std::pair<std::u16string, TVariant>>& elements) {
  // An existing array under name is reused, so repeated calls append to one list.
  TRtcArray* list = call.isType(name) == rtc_Array ? call.asArray(name) : call.NewArray(name);
  for (const auto& [pname, pvalue] : elements) {
    // Using Count() as the index adds each record at the end of the list.
    TRtcRecord* element = list->NewRecord(list->Count());
    element->setAsText(u"pname", pname);
    element->setValue(u"pvalue", pvalue);
  }
}

std::string QueryText(TDbConnection& connection, const std::string& sql) {
  TDbQuery query(&connection);
  query.setSQL(sql);
  query.open();
  std::string text;
  // Only the first field of the first row is read: no row gives "", a null field gives "NULL".
  if (!query.eof()) text = query.field(0).isNull() ? "NULL" : Utf16ToUtf8(query.field(0).asWideString());
  query.close();
  return text;
}

}  // namespace vesk95::testing
