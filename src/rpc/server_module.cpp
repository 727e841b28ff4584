// The server module's request pipeline.
#include "rpc/server_module.h"

#include <algorithm>
#include <exception>

#include "base/exception.h"
#include "base/text.h"
#include "rpc/result_sink.h"

namespace vesk95 {

namespace {

bool HostEquals(std::string_view a, std::string_view b) { return AsciiUpperCase(a) == AsciiUpperCase(b); }

// A request or result at least this large gives its freed memory back to the system.
constexpr std::size_t kReleaseMemoryAfter = std::size_t{8} << 20;

bool IsHello(const std::string& action) {
  return action == "HELLO" || action == "HELO" || action == "HELOB" || action == "HELOI";
}

// What a request asks of the session part, by its action: a handshake step
// or "RESET" counts only with the native content type, except a "RESET"
// without a session identifier, which is refused whatever its type.
enum TAsk { askHello, askStart, askReset, askCall };
// The session identifier the request names: none, "NEW" or an identifier.
enum TNamed { namedNone, namedNew, namedId };

// The steps of settling a request's session, run in order; the first one
// that answers the request ends the run.
enum TSettleStep {
  stGoOn,          // done: the request goes on as a call request
  stFinish,        // finish with status 200 and an empty body
  stRefuseKeyed,   // 417 "Encryption Key error." while an encryption key is set
  stRefuseForced,  // 412 "Encryption required." while encryption is forced (native type)
  stRefuseReset,   // 417 "Encryption error."
  stNeedSession,   // 410 "Session not initialized." without a current session
  stLookUp,        // without a current session, look the identifier up (410 on failure)
  stOpenOrLookUp,  // without a current session, open one (AutoSessions) or else look up
  stOpen,          // open a session for the caller and set its cookie
  stForget,        // forget the current session's encryption state
  stResetCrypt,    // reset the session's encryption state (417 when its handshake is incomplete)
  stStale410,      // a response already at 410 is finished as it is
};

// What each kind of request does, by [ask][named].
constexpr TSettleStep kSettleSteps[4][3][4] = {
    // askHello
    {{stRefuseKeyed, stForget, stFinish},
     {stRefuseKeyed, stOpenOrLookUp, stForget, stFinish},
     {stRefuseKeyed, stForget, stFinish}},
    // askStart
    {{stNeedSession, stRefuseKeyed, stFinish}, {stLookUp, stRefuseKeyed, stFinish}, {stLookUp, stRefuseKeyed, stFinish}},
    // askReset
    {{stRefuseReset}, {stRefuseForced, stRefuseReset}, {stStale410, stLookUp, stResetCrypt, stGoOn}},
    // askCall
    {{stGoOn}, {stRefuseForced, stOpen, stGoOn}, {stStale410, stLookUp, stGoOn}},
};

// Sets the status, finishes with an empty body.
void Answer(TRtcConnection& Sender, int code, const char* text) {
  Sender.Response().setStatus(code, text);
  Sender.Write();
}

// Answer, for a phase: false, as the request is answered.
bool Answered(TRtcConnection& Sender, int code, const char* text) {
  Answer(Sender, code, text);
  return false;
}

// Finishes the response as it stands; false, as the request is answered.
bool Finished(TRtcConnection& Sender) {
  Sender.Write();
  return false;
}

}  // namespace

TRtcServerModule::TRtcServerModule() : FStore(&TRtcSessionStore::Instance()) {}

TRtcServerModule::~TRtcServerModule() { setLink(nullptr); }

void TRtcServerModule::setLink(TRtcDataServerLink* link) {
  if (FLink == link) return;
  if (FLink) FLink->RemoveChild(this);
  FLink = link;
  if (FLink) FLink->AddChild(this);
}

void TRtcServerModule::setModuleFileName(std::string name) {
  if (!name.empty() && name[0] != '/') name.insert(name.begin(), '/');
  FModuleFileName = std::move(name);
  FModuleFileREST = FModuleFileName;
  if (FModuleFileREST.empty() || FModuleFileREST.back() != '/') FModuleFileREST += '/';
}

void TRtcServerModule::setModuleHost(std::string host) { FModuleHost = std::move(host); }

std::string TRtcServerModule::CryptSlotName() const { return FModuleHost + FModuleFileName + ".$CRYPT$"; }

std::string TRtcServerModule::SessionFieldUpper() const {
  return AsciiUpperCase(AutoSessionField().empty() ? "ID" : AutoSessionField());
}

// ---- link notifications -----------------------------------------------------

bool TRtcServerModule::CheckRequest(TRtcConnection& Sender) {
  Sender.setActiveLink(this);
  const TRtcRequest& r = Sender.Request();
  if (r.FileName() != FModuleFileName) return false;
  if (!FModuleHost.empty()) {
    const std::string& host = r.Host();
    if (FModuleHost[0] == '.') {
      if (!HostEquals(host, std::string_view(FModuleHost).substr(1))) return false;
    } else {
      const std::string suffix = "." + FModuleHost;
      const bool endsWith = host.size() >= suffix.size() &&
                            HostEquals(std::string_view(host).substr(host.size() - suffix.size()), suffix);
      if (!HostEquals(host, FModuleHost) && !endsWith) return false;
    }
  }
  Sender.Accept();
  return true;
}

void TRtcServerModule::DataReceived(TRtcConnection& Sender) {
  if (!Sender.Request().Complete()) return;  // the transport keeps the bytes
  ProcessRequest(Sender);
}

bool TRtcServerModule::AnswersInPlace(TRtcConnection& Sender) {
  const std::string& action = Sender.Request().QueryValue("ACTION");
  if (IsHello(action) || action == "START") return true;
  const std::string_view body = Sender.PeekEx();
  if (body.size() > kInPlaceBody || (!body.empty() && body.back() == '\0')) return false;
  for (const std::string_view container : {"RE=", "AR=", "DS="})
    if (body.find(container) != std::string_view::npos) return false;
  return true;
}

void TRtcServerModule::Call_ListenStart(TRtcConnection& Sender) {
  if (FModuleFileName.empty()) setModuleFileName("/");
  TRtcBaseServerModule::Call_ListenStart(Sender);
}

// ---- processing -------------------------------------------------------------

// What one processing run knows of its request; nothing of it outlives the run.
struct TRtcServerModule::TCall {
  bool autoSessions = false;
  std::string requested;   // the session identifier asked for: 32 characters, "NEW" or empty
  bool named = false;      // an identifier, not "NEW"
  std::string cookieName;  // the identifier's name as set, for the cookie
  std::string body;
  std::string action;
  bool rtcType = false;    // the content type is the native encoding's (or none)
};

void TRtcServerModule::ProcessRequest(TRtcConnection& Sender) {
  TCall call;
  try {
    if (!SettleSession(Sender, call)) return;
    if (!UnwrapBody(Sender, call)) return;
    ExecuteAndWrite(Sender, call);
  } catch (const std::exception& e) {
    // A failure outside the call loop (opening a session): an error value.
    Sender.WriteEx(ErrorValueCode(e));
    Sender.Write();
  }
}

bool TRtcServerModule::SettleSession(TRtcConnection& Sender, TCall& call) {
  TRtcRequest& request = Sender.Request();
  TRtcResponse& response = Sender.Response();
  TRtcSessionStore& store = *FStore;
  call.autoSessions = AutoSessions();

  // The requested session identifier.
  const std::string& v = request.QueryValue(SessionFieldUpper());
  call.requested = v == "NEW" ? v : v.size() == 32 ? v : std::string();
  call.named = !call.requested.empty() && call.requested != "NEW";
  call.cookieName = AutoSessionField().empty() ? "ID" : AutoSessionField();
  const TNamed named = call.named ? namedId : call.requested.empty() ? namedNone : namedNew;

  auto lookUp = [&]() -> bool {
    if (store.FindSession(Sender, call.requested)) return true;
    Answer(Sender, 410, store.HaveSession(Sender, call.requested) ? "Session locked" : "Session not found");
    return false;
  };
  // A named session is looked up before the body is read.
  if (named == namedId && !CurrentSession(Sender) && !lookUp()) return false;

  call.body = Sender.ReadEx();
  call.action = request.QueryValue("ACTION");
  const std::string contentType = AsciiUpperCase(request.ContentType());
  call.rtcType = contentType.empty() || contentType.find("RTC") != std::string::npos;
  const std::string& action = call.action;
  const TAsk ask = IsHello(action) && call.rtcType                                  ? askHello
                   : action == "START" && call.rtcType                              ? askStart
                   : action == "RESET" && (call.rtcType || named == namedNone)      ? askReset
                                                                                    : askCall;

  for (const TSettleStep step : kSettleSteps[ask][named]) {
    switch (step) {
      case stGoOn:
        return true;
      case stFinish:
        return Finished(Sender);
      case stRefuseKeyed:
        if (RefusesHandshake()) return Answered(Sender, 417, "Encryption Key error.");
        break;
      case stRefuseForced:
        if (EncryptionRequired() && call.rtcType) return Answered(Sender, 412, "Encryption required.");
        break;
      case stRefuseReset:
        return Answered(Sender, 417, "Encryption error.");
      case stNeedSession:
        if (!CurrentSession(Sender)) return Answered(Sender, 410, "Session not initialized.");
        break;
      case stLookUp:
        if (!CurrentSession(Sender) && !lookUp()) return false;
        break;
      case stOpenOrLookUp:
        if (CurrentSession(Sender)) break;
        if (!call.autoSessions) {
          if (!lookUp()) return false;
          break;
        }
        [[fallthrough]];
      case stOpen: {
        TRtcServerSession& s = store.OpenSession(Sender, AutoSessionsLock());
        s.setKeepAlive(AutoSessionsLive());
        response.setCookie(call.cookieName, s.ID());
        break;
      }
      case stForget:
        if (auto* s = CurrentSession(Sender)) ForgetEncryption(*s, CryptSlotName());
        break;
      case stResetCrypt:
        if (!ResetEncryption(*CurrentSession(Sender), CryptSlotName()))
          return Answered(Sender, 417, "Encryption error.");
        break;
      case stStale410:
        if (response.StatusCode() == 410) return Finished(Sender);
        break;
    }
  }
  return true;
}

bool TRtcServerModule::UnwrapBody(TRtcConnection& Sender, TCall& call) {
  const TRtcRequest& request = Sender.Request();
  if (call.body.empty() && FModuleFileREST.size() >= request.FileName().size())
    return Answered(Sender, 404, "Bad Request.");
  if (request.FileName().size() > FModuleFileREST.size()) return Answered(Sender, 404, "REST support disabled.");
  if (!call.rtcType) return Answered(Sender, 404, "Data Format not supported.");

  // No encryption state ever reads here.
  if (EncryptionRequired()) return Answered(Sender, 412, "Encryption required.");
  try {
    UnwrapRequestBody(call.body, FMaxInflatedSize);
  } catch (const ERtcCompression&) {
    return Answered(Sender, 409, "Decompression error.");
  }
  if (call.body.empty()) return Finished(Sender);
  return true;
}

void TRtcServerModule::ExecuteAndWrite(TRtcConnection& Sender, TCall& call) {
  TRtcRequest& request = Sender.Request();
  TRtcResponse& response = Sender.Response();
  const std::string& body = call.body;
  // Each value is decoded just before its call runs, so that the results of
  // the calls before a malformed value are still answered.
  std::string out;
  bool decoding = false;
  TRtcCallBudget budget;
  budget.limit = FMaxCalls;
  try {
    int at = 0;
    int previous = -1;
    while (static_cast<std::size_t>(at) < body.size() && at > previous) {
      // A stopping server starts no further call: the rest are answered with one error value.
      if (Sender.Server().Stopping()) throw Exception(std::string_view(kStoppingMessage));
      previous = at;
      decoding = true;
      request.setFileName(std::string());
      std::unique_ptr<TRtcValue> value = TRtcValue::FromCode(body, at, kDecodeDepth);
      decoding = false;
      ExecuteOne(Sender, std::move(value), budget, out);
    }
    if (call.autoSessions || AutoSessionCheck()) {
      if (auto* s = CurrentSession(Sender)) {
        if (s->isClosing()) {
          response.setCookie(call.cookieName, "-" + call.requested);
        } else if (call.requested != s->ID() && response.Cookie(SessionFieldUpper()) != s->ID()) {
          response.setCookie(call.cookieName, s->ID());
        }
      }
    }
  } catch (const std::exception& e) {
    out += ErrorValueCode(e, decoding                                       ? kErrDecode
                             : dynamic_cast<const ERtcBadFunctionName*>(&e) ? kErrNoFunction
                             : dynamic_cast<const ERtcTooManyCalls*>(&e)    ? kErrTooManyCalls
                                                                            : 0);
  }
  // The values of a large request or result are freed by now: their pages go back.
  if (std::max(body.size(), out.size()) >= kReleaseMemoryAfter) RtcValueReleaseFreeMemory();
  Sender.WriteEx(out);
  Sender.Write();
}

void TRtcServerModule::ExecuteOne(TRtcConnection& Sender, std::unique_ptr<TRtcValue> value, TRtcCallBudget& budget,
                                  std::string& out) {
  std::unique_ptr<TRtcValueObject> v = std::move(value);
  TRtcResultSink sink(out, FCompression, FResultChunkSize);
  if (!ValueIsSimple(v.get())) {
    if (!FFunctionGroup) throw Exception(std::string_view("FunctionGroup property undefined, can not execute call."));
    if (auto replaced = FFunctionGroup->ExecuteData(Sender, v.get(), false, &budget, &sink)) v = std::move(replaced);
  }
  // A dataset streamed into the sink has its frame written already.
  if (!v || sink.Written()) return;
  std::string code;
  v->to_Code(code);
  sink.WriteCode(code);
}

}  // namespace vesk95
