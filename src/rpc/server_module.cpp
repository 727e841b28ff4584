// The server module's request pipeline.
#include "rpc/server_module.h"

#include <algorithm>
#include <exception>

#include "log/exception.h"
#include "log/text.h"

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

void TRtcServerModule::Notify(const TRtcNotifyEvent& event, TRtcConnection& Sender) {
  try {
    if (event) event(Sender);
  } catch (const std::exception& e) {
    TRtcValueResult err;
    err.setAsException(ExceptionMessage(e));
    std::string code;
    err.to_Code(code);
    Sender.WriteEx(code);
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

void TRtcServerModule::ExecuteAndWrite(TRtcConnection& Sender, std::unique_ptr<TRtcValue> value, std::string& out) {
  std::unique_ptr<TRtcValueObject> v = std::move(value);
  if (!ValueIsSimple(v.get())) {
    if (!FFunctionGroup) throw Exception(std::string_view("FunctionGroup property undefined, can not execute call."));
    if (auto replaced = FFunctionGroup->ExecuteData(Sender, v.get(), false)) v = std::move(replaced);
  }
  if (!v) return;
  std::string code;
  v->to_Code(code);
  AppendResultFrame(out, code, FCompression);
}

void TRtcServerModule::ProcessRequest(TRtcConnection& Sender) {
  TRtcRequest& request = Sender.Request();
  TRtcResponse& response = Sender.Response();
  TRtcSessionStore& store = *FStore;
  const bool autoSessions = FAutoSessions;

  // The requested session identifier.
  const std::string& v = request.QueryValue(SessionFieldUpper());
  const std::string requested = v == "NEW" ? v : v.size() == 32 ? v : std::string();
  const bool named = !requested.empty() && requested != "NEW";
  const std::string cookieName = FAutoSessionField.empty() ? "ID" : FAutoSessionField;

  auto lookUp = [&]() -> bool {
    if (store.FindSession(Sender, requested)) return true;
    Answer(Sender, 410, store.HaveSession(Sender, requested) ? "Session locked" : "Session not found");
    return false;
  };
  auto openSession = [&] {
    TRtcServerSession& s = store.OpenSession(Sender, FAutoSessionsLock);
    s.setKeepAlive(FAutoSessionsLive);
    response.setCookie(cookieName, s.ID());
  };

  try {
    if (!CurrentSession(Sender) && named && !lookUp()) return;

    std::string body = Sender.ReadEx();
    const std::string action = request.QueryValue("ACTION");
    const std::string contentType = AsciiUpperCase(request.ContentType());
    const bool rtcType = contentType.empty() || contentType.find("RTC") != std::string::npos;

    // Handshake step one. Encryption is off: settle the session, forget its
    // encryption state, answer with an empty body.
    if (IsHello(action) && rtcType) {
      if (FEncryptionKey > 0) return Answer(Sender, 417, "Encryption Key error.");
      if (auto* s = CurrentSession(Sender)) {
        s->SetNil(Utf8ToUtf16(CryptSlotName()));
      } else if (autoSessions && requested == "NEW") {
        openSession();
      } else if (!requested.empty()) {
        if (!lookUp()) return;
        CurrentSession(Sender)->SetNil(Utf8ToUtf16(CryptSlotName()));
      }
      return Sender.Write();
    }

    // Handshake step two.
    if (action == "START" && rtcType) {
      if (!CurrentSession(Sender)) {
        if (requested.empty()) return Answer(Sender, 410, "Session not initialized.");
        if (!lookUp()) return;
      }
      if (FEncryptionKey > 0) return Answer(Sender, 417, "Encryption Key error.");
      return Sender.Write();
    }

    // A call request: the session part.
    if (named) {
      if (response.StatusCode() == 410) return Sender.Write();
      if (!CurrentSession(Sender) && !lookUp()) return;
      if (action == "RESET" && rtcType) {
        auto* state = dynamic_cast<TRtcCryptServer*>(CurrentSession(Sender)->asObj(Utf8ToUtf16(CryptSlotName())));
        if (state) {
          if (!(state->HaveHello && state->HaveStart)) return Answer(Sender, 417, "Encryption error.");
          state->ControlCounter = 0;
        }
      }
    } else if (requested.empty()) {
      if (action == "RESET") return Answer(Sender, 417, "Encryption error.");
    } else {  // "NEW"
      if (FForceEncryption && FEncryptionKey > 0 && rtcType) return Answer(Sender, 412, "Encryption required.");
      if (action == "RESET" && rtcType) return Answer(Sender, 417, "Encryption error.");
      openSession();
    }

    if (body.empty() && FModuleFileREST.size() >= request.FileName().size())
      return Answer(Sender, 404, "Bad Request.");
    if (request.FileName().size() > FModuleFileREST.size()) return Answer(Sender, 404, "REST support disabled.");
    if (!rtcType) return Answer(Sender, 404, "Data Format not supported.");

    // Unwrapping. No encryption state ever reads here.
    if (FForceEncryption && FEncryptionKey > 0) return Answer(Sender, 412, "Encryption required.");
    try {
      UnwrapRequestBody(body, FMaxInflatedSize);
    } catch (const ERtcCompression&) {
      return Answer(Sender, 409, "Decompression error.");
    }
    if (body.empty()) return Sender.Write();

    // The call loop.
    std::string out;
    bool decoding = false;
    try {
      int at = 0;
      int previous = -1;
      while (static_cast<std::size_t>(at) < body.size() && at > previous) {
        previous = at;
        decoding = true;
        request.setFileName(std::string());
        std::unique_ptr<TRtcValue> value = TRtcValue::FromCode(body, at, kDecodeDepth);
        decoding = false;
        ExecuteAndWrite(Sender, std::move(value), out);
      }
      if (autoSessions || FAutoSessionCheck) {
        if (auto* s = CurrentSession(Sender)) {
          if (s->isClosing()) {
            response.setCookie(cookieName, "-" + requested);
          } else if (requested != s->ID() && response.Cookie(SessionFieldUpper()) != s->ID()) {
            response.setCookie(cookieName, s->ID());
          }
        }
      }
    } catch (const std::exception& e) {
      TRtcValueResult err;
      err.setAsException(ExceptionMessage(e));
      if (err.asErrorCode() == 0) {
        if (decoding)
          err.setAsErrorCode(kErrDecode);
        else if (dynamic_cast<const ERtcBadFunctionName*>(&e))
          err.setAsErrorCode(kErrNoFunction);
      }
      std::string code;
      err.to_Code(code);
      out += code;
    }
    // The values of a large request or result are freed by now: their pages go back.
    if (std::max(body.size(), out.size()) >= kReleaseMemoryAfter) RtcValueReleaseFreeMemory();
    Sender.WriteEx(out);
    Sender.Write();
  } catch (const std::exception& e) {
    // A failure outside the call loop (opening a session): an error value.
    TRtcValueResult err;
    err.setAsException(ExceptionMessage(e));
    std::string code;
    err.to_Code(code);
    Sender.WriteEx(code);
    Sender.Write();
  }
}

}  // namespace vesk95
