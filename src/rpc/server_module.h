// TRtcServerModule: answers the remote-call requests of one path. For each
// accepted request it waits for the whole body, settles the caller's session,
// answers the encryption handshake steps (encryption is off: they settle the
// session and answer 200 with an empty body), undoes the compression of the
// body, decodes one value after the other with the native encoding, hands
// each to the function group with a result sink (result_sink.h) that frames
// its result into the response. Protocol failures are HTTP statuses
// with an empty body; failures inside the call loop become an error value at
// the end of the body (code -32700 while decoding, -32601 for an unknown
// function name, -32600 for the call past MaxCalls: the calls before it are
// answered, it and the rest of the body are not run). Once the HTTP server is
// stopping, no further call of a request starts: the rest are answered with
// one error value (kStoppingMessage).
//
// The session and encryption settings, the per-client encryption state and
// the module's events, which this system does not use beyond AutoSessions,
// are in its base class (inherited_surface.h).
//
// Fixed modes, not settings: the session identifier is read from the query
// only (never from a cookie), calls travel only in the request body and only
// in the native encoding, and remote object links are off.
//
// Settings are set before the server listens and only read while serving;
// all per-request values are local to one processing run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/http_server.h"
#include "rpc/compression.h"
#include "rpc/function_group.h"
#include "rpc/inherited_surface.h"
#include "rpc/session.h"

namespace vesk95 {

class TRtcServerModule : public TRtcBaseServerModule {
public:
  static constexpr int kDecodeDepth = 1000;
  static constexpr long long kErrDecode = -32700;
  static constexpr long long kErrNoFunction = -32601;
  static constexpr long long kErrTooManyCalls = -32600;
  static constexpr std::uint64_t kDefaultMaxCalls = 10000;
  static constexpr std::size_t kInPlaceBody = 256;
  // The error value that answers the calls of a request that the server's
  // stop keeps from running (those before it ran and are answered).
  static constexpr const char* kStoppingMessage =
      "The server is stopping: this call and the ones after it in the request were not run.";

  TRtcServerModule();
  ~TRtcServerModule() override;

  // The parent link; the module registers as its child.
  void setLink(TRtcDataServerLink* link);
  TRtcDataServerLink* Link() const { return FLink; }

  const std::string& ModuleFileName() const { return FModuleFileName; }
  void setModuleFileName(std::string name);  // adds a leading "/" when missing
  const std::string& ModuleHost() const { return FModuleHost; }
  void setModuleHost(std::string host);
  TRtcFunctionGroup* FunctionGroup() const { return FFunctionGroup; }
  void setFunctionGroup(TRtcFunctionGroup* group) { FFunctionGroup = group; }

  TRtcCompressLevel Compression() const { return FCompression; }
  void setCompression(TRtcCompressLevel level) { FCompression = level; }
  // The input size of the deflate chunks a streamed result's rows are
  // compressed in (TDeflateBlocks).
  std::size_t ResultChunkSize() const { return FResultChunkSize; }
  void setResultChunkSize(std::size_t bytes) { FResultChunkSize = bytes; }
  // The most bytes a compressed request body may inflate to.
  std::size_t MaxInflatedSize() const { return FMaxInflatedSize; }
  void setMaxInflatedSize(std::size_t bytes) { FMaxInflatedSize = bytes; }

  // The most calls one request may run, nested calls included (0: no limit).
  std::uint64_t MaxCalls() const { return FMaxCalls; }
  void setMaxCalls(std::uint64_t calls) { FMaxCalls = calls; }

  // The session store the module uses (the process's store unless set).
  void setSessionStore(TRtcSessionStore* store) { FStore = store; }
  TRtcSessionStore& SessionStore() const { return *FStore; }

  bool CheckRequest(TRtcConnection& Sender) override;
  void DataReceived(TRtcConnection& Sender) override;
  // In place (on the HTTP server's network thread) go the requests that need
  // no database and little work: the handshake steps, and a body of at most
  // kInPlaceBody bytes that is not compressed and holds no container (so no
  // call: a call's parameters are a record): its answer is a protocol status
  // or its simple values sent back. Everything else goes to a worker.
  bool AnswersInPlace(TRtcConnection& Sender) override;
  // An empty ModuleFileName becomes "/", then OnListenStart fires.
  void Call_ListenStart(TRtcConnection& Sender) override;
  void ParentLinkGone(TRtcDataServerLink* link) override {
    if (FLink == link) FLink = nullptr;
  }

private:
  struct TCall;
  // The processing of a complete request, in three phases; a phase that
  // answers the request itself returns false and the run ends there.
  void ProcessRequest(TRtcConnection& Sender);
  // Finds or opens the caller's session and answers the handshake steps.
  bool SettleSession(TRtcConnection& Sender, TCall& call);
  // Checks the path and content type, undoes the body's compression.
  bool UnwrapBody(TRtcConnection& Sender, TCall& call);
  // Decodes and runs each call in turn, appends the results (or the error
  // value that ends the loop), settles the session cookie, writes.
  void ExecuteAndWrite(TRtcConnection& Sender, TCall& call);
  void ExecuteOne(TRtcConnection& Sender, std::unique_ptr<TRtcValue> value, TRtcCallBudget& budget, std::string& out);
  std::string CryptSlotName() const;
  std::string SessionFieldUpper() const;

  TRtcDataServerLink* FLink = nullptr;
  std::string FModuleFileName, FModuleFileREST, FModuleHost;
  TRtcFunctionGroup* FFunctionGroup = nullptr;
  TRtcCompressLevel FCompression = cNone;
  std::size_t FResultChunkSize = kDeflateChunkSize;
  std::size_t FMaxInflatedSize = kMaxInflatedSize;
  std::uint64_t FMaxCalls = kDefaultMaxCalls;
  TRtcSessionStore* FStore;
};

}  // namespace vesk95
