// The inherited surface of the remote call server: what the server module and
// the function group define for the programs that use them but this system
// never sets, kept as defined in one place and out of the request path.
//
// - TRtcBaseServerModule (this header): the server module's session settings
//   (AutoSessions and the four that tune it), its encryption settings
//   (EncryptionKey, SecureKey, ForceEncryption, which keep each other
//   consistent), the per-client encryption state TRtcCryptServer, and its
//   seven events with the link notifications that fire them. Encryption is
//   never switched on here: the request path asks the few questions below
//   (EncryptionRequired, ...), whose answers are fixed while the key is 0.
// - The function group's child groups, helper group and hooks (BeforeExecute,
//   AfterExecute, OnWrongCall, ExecuteError), declared in function_group.h:
//   their upkeep and the dispatch that honours them are in
//   inherited_surface.cpp; a group without any of them looks a call up by
//   name and runs it (TRtcFunctionGroup::Call_Execute).
//
// Settings are set before the server listens and only read while serving.
#pragma once

#include <exception>
#include <string>

#include "platform/http/http_server.h"
#include "rpc/session.h"

namespace vesk95 {

enum TRtcServerCryptMode { rscm_Basic, rscm_Isaac, rscm_RSABasic, rscm_RSAIsaac };

// The encryption state of one client, kept in its session. Encryption is
// never switched on in this system, so no cipher is ever attached: the state
// can neither read nor write.
class TRtcCryptServer : public TRtcSlotObject {
public:
  bool HaveHello = false;
  bool HaveStart = false;
  int ControlCounter = 0;
  std::string ClientHello, ServerHello, ClientKey, ServerKey, ControlKey;
  TRtcServerCryptMode Mode = rscm_Basic;
  bool CanRead() const { return false; }
  bool CanWrite() const { return false; }
};

class TRtcBaseServerModule : public TRtcAbsDataServerLink {
public:
  bool AutoSessions() const { return FAutoSessions; }
  // Off while EncryptionKey > 0 raises Exception; off also sets EncryptionKey
  // to 0 and ForceEncryption off.
  void setAutoSessions(bool on);
  TRtcSessionLockType AutoSessionsLock() const { return FAutoSessionsLock; }
  void setAutoSessionsLock(TRtcSessionLockType lock) { FAutoSessionsLock = lock; }
  int AutoSessionsLive() const { return FAutoSessionsLive; }
  void setAutoSessionsLive(int seconds) { FAutoSessionsLive = seconds; }
  const std::string& AutoSessionField() const { return FAutoSessionField; }
  void setAutoSessionField(std::string name) { FAutoSessionField = std::move(name); }
  bool AutoSessionCheck() const { return FAutoSessionCheck; }
  void setAutoSessionCheck(bool on) { FAutoSessionCheck = on; }

  int EncryptionKey() const { return FEncryptionKey; }
  // Negative raises Exception; > 0 also sets AutoSessions on; 0 also sets
  // ForceEncryption off.
  void setEncryptionKey(int key);
  const std::string& SecureKey() const { return FSecureKey; }
  void setSecureKey(std::string key) { FSecureKey = std::move(key); }
  bool ForceEncryption() const { return FForceEncryption; }
  // On also sets AutoSessions on and EncryptionKey to 16 when it was 0.
  void setForceEncryption(bool on);

  // Events; none is needed by the server itself.
  TRtcNotifyEvent OnListenStart, OnListenStop, OnRequestAccepted, OnResponseDone, OnDisconnect;
  TRtcNotifyEvent OnSessionOpen, OnSessionClose;

  void Call_RequestAccepted(TRtcConnection& Sender) override;
  void Call_ResponseDone(TRtcConnection& Sender) override;
  void Call_Disconnect(TRtcConnection& Sender) override;
  void Call_ListenStart(TRtcConnection& Sender) override;
  void Call_ListenStop(TRtcConnection& Sender) override;
  void Call_SessionOpen(TRtcConnection& Sender) override;
  void Call_SessionClose(TRtcConnection& Sender) override;

protected:
  // The encoded error value for a failure: the exception's message, and the
  // given code when the message carries none.
  static std::string ErrorValueCode(const std::exception& e, long long code = 0);

  // The questions the request path asks. A handshake step is refused (417
  // "Encryption Key error.") when a key is set, as no cipher exists to
  // answer it; a call request without encryption is refused (412) when
  // encryption is forced (for a new session only with the native content
  // type, rtcType).
  bool RefusesHandshake() const { return FEncryptionKey > 0; }
  bool EncryptionRequired() const { return FForceEncryption && FEncryptionKey > 0; }
  // Forgets the encryption state the session holds in slot, if any.
  static void ForgetEncryption(TRtcServerSession& session, const std::string& slot);
  // "RESET" of the encryption state the session holds in slot: false when
  // there is one whose handshake is not complete (417 "Encryption error.").
  static bool ResetEncryption(TRtcServerSession& session, const std::string& slot);

private:
  // Runs an event; a failure is written to the response as an error value.
  void Notify(const TRtcNotifyEvent& event, TRtcConnection& Sender);

  bool FAutoSessions = false;
  TRtcSessionLockType FAutoSessionsLock = sesFwdLock;
  int FAutoSessionsLive = 0;
  std::string FAutoSessionField;
  bool FAutoSessionCheck = false;
  int FEncryptionKey = 0;
  std::string FSecureKey;
  bool FForceEncryption = false;
};

}  // namespace vesk95
