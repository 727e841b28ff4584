// The server module's request pipeline.
#include "rpc/server_module.h"

#include <algorithm>
#include <exception>

#include "base/exception.h"
#include "base/text.h"
#include "rpc/encoded_result.h"

namespace vesk95 {

namespace {

bool HostEquals(std::string_view a, std::string_view b) { return AsciiUpperCase(a) == AsciiUpperCase(b); }

// A request or result at least this large gives its freed memory back to the system.
constexpr std::size_t kReleaseMemoryAfter = std::size_t{8} << 20;

bool IsHello(const std::string& action) {
  return action == "HELLO" || action == "HELO" || action == "HELOB" || action == "HELOI";
}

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

// The encoded error value for a failure: the exception's message, and the
// given code when the message carries none.
std::string ErrorValueCode(const std::exception& e, long long code = 0) {
  TRtcValueResult err;
  err.setAsException(ExceptionMessage(e));
  if (code != 0 && err.asErrorCode() == 0) err.setAsErrorCode(code);
  std::string out;
  err.to_Code(out);
  return out;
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
  return AsciiUpperCase(FAutoSessionField.empty() ? "ID" : FAutoSessionField);
}

void TRtcServerModule::setAutoSessions(bool on) {
  if (!on && FEncryptionKey > 0)
    throw Exception(std::string_view("Set EncryptionKey to 0 before setting AutoSessions to False."));
  FAutoSessions = on;
  if (!on) {
    FEncryptionKey = 0;
    FForceEncryption = false;
  }
}

void TRtcServerModule::setEncryptionKey(int key) {
  if (key < 0) throw Exception(std::string_view("Negative values not allowed for EncryptionKey."));
  FEncryptionKey = key;
  if (key > 0)
    FAutoSessions = true;
  else
    FForceEncryption = false;
}

void TRtcServerModule::setForceEncryption(bool on) {
  FForceEncryption = on;
  if (on) {
    FAutoSessions = true;
    if (FEncryptionKey == 0) FEncryptionKey = 16;
  }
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

void TRtcServerModule::Notify(const TRtcNotifyEvent& event, TRtcConnection& Sender) {
  try {
    if (event) event(Sender);
  } catch (const std::exception& e) {
    Sender.WriteEx(ErrorValueCode(e));
  }
}

void TRtcServerModule::Call_RequestAccepted(TRtcConnection& Sender) { Notify(OnRequestAccepted, Sender); }
void TRtcServerModule::Call_ResponseDone(TRtcConnection& Sender) { Notify(OnResponseDone, Sender); }
void TRtcServerModule::Call_Disconnect(TRtcConnection& Sender) { Notify(OnDisconnect, Sender); }

void TRtcServerModule::Call_ListenStart(TRtcConnection& Sender) {
  if (FModuleFileName.empty()) setModuleFileName("/");
  if (OnListenStart) OnListenStart(Sender);
}

void TRtcServerModule::Call_ListenStop(TRtcConnection& Sender) {
  if (OnListenStop) OnListenStop(Sender);
}

void TRtcServerModule::Call_SessionOpen(TRtcConnection& Sender) {
  if (OnSessionOpen) OnSessionOpen(Sender);
}

void TRtcServerModule::Call_SessionClose(TRtcConnection& Sender) {
  if (OnSessionClose) OnSessionClose(Sender);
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
  call.autoSessions = FAutoSessions;

  // The requested session identifier.
  const std::string& v = request.QueryValue(SessionFieldUpper());
  call.requested = v == "NEW" ? v : v.size() == 32 ? v : std::string();
  call.named = !call.requested.empty() && call.requested != "NEW";
  call.cookieName = FAutoSessionField.empty() ? "ID" : FAutoSessionField;
  const std::string& requested = call.requested;

  auto lookUp = [&]() -> bool {
    if (store.FindSession(Sender, requested)) return true;
    Answer(Sender, 410, store.HaveSession(Sender, requested) ? "Session locked" : "Session not found");
    return false;
  };
  auto openSession = [&] {
    TRtcServerSession& s = store.OpenSession(Sender, FAutoSessionsLock);
    s.setKeepAlive(FAutoSessionsLive);
    response.setCookie(call.cookieName, s.ID());
  };

  if (!CurrentSession(Sender) && call.named && !lookUp()) return false;

  call.body = Sender.ReadEx();
  call.action = request.QueryValue("ACTION");
  const std::string contentType = AsciiUpperCase(request.ContentType());
  call.rtcType = contentType.empty() || contentType.find("RTC") != std::string::npos;
  const std::string& action = call.action;
  const bool rtcType = call.rtcType;

  // Handshake step one. Encryption is off: settle the session, forget its
  // encryption state, answer with an empty body.
  if (IsHello(action) && rtcType) {
    if (FEncryptionKey > 0) return Answered(Sender, 417, "Encryption Key error.");
    if (auto* s = CurrentSession(Sender)) {
      s->SetNil(Utf8ToUtf16(CryptSlotName()));
    } else if (call.autoSessions && requested == "NEW") {
      openSession();
    } else if (!requested.empty()) {
      if (!lookUp()) return false;
      CurrentSession(Sender)->SetNil(Utf8ToUtf16(CryptSlotName()));
    }
    return Finished(Sender);
  }

  // Handshake step two.
  if (action == "START" && rtcType) {
    if (!CurrentSession(Sender)) {
      if (requested.empty()) return Answered(Sender, 410, "Session not initialized.");
      if (!lookUp()) return false;
    }
    if (FEncryptionKey > 0) return Answered(Sender, 417, "Encryption Key error.");
    return Finished(Sender);
  }

  // A call request: the session part.
  if (call.named) {
    if (response.StatusCode() == 410) return Finished(Sender);
    if (!CurrentSession(Sender) && !lookUp()) return false;
    if (action == "RESET" && rtcType) {
      auto* state = dynamic_cast<TRtcCryptServer*>(CurrentSession(Sender)->asObj(Utf8ToUtf16(CryptSlotName())));
      if (state) {
        if (!(state->HaveHello && state->HaveStart)) return Answered(Sender, 417, "Encryption error.");
        state->ControlCounter = 0;
      }
    }
  } else if (requested.empty()) {
    if (action == "RESET") return Answered(Sender, 417, "Encryption error.");
  } else {  // "NEW"
    if (FForceEncryption && FEncryptionKey > 0 && rtcType)
      return Answered(Sender, 412, "Encryption required.");
    if (action == "RESET" && rtcType) return Answered(Sender, 417, "Encryption error.");
    openSession();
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
  if (FForceEncryption && FEncryptionKey > 0) return Answered(Sender, 412, "Encryption required.");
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
    if (call.autoSessions || FAutoSessionCheck) {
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
  if (!ValueIsSimple(v.get())) {
    if (!FFunctionGroup) throw Exception(std::string_view("FunctionGroup property undefined, can not execute call."));
    if (auto replaced = FFunctionGroup->ExecuteData(Sender, v.get(), false, &budget)) v = std::move(replaced);
  }
  if (!v) return;
  // A result encoded straight from the database brings its own frame.
  if (TRtcEncodedDataSet* encoded = EncodedDataSetOf(v.get()))
    if (encoded->MoveFrameInto(out, FCompression)) return;
  std::string code;
  v->to_Code(code);
  AppendResultFrame(out, code, FCompression);
}

}  // namespace vesk95
