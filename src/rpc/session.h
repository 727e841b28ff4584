// Sessions: TRtcSession / TRtcServerSession (named values plus object and
// pointer slots, lock type, times) and the process-wide session store that
// hands a session to one request at a time, expires idle sessions and checks
// that a session is used only from where it was opened.
//
// The store holds the free sessions (by identifier), the held sessions (by
// identifier) and the expiry order of the free sessions, all under one
// process-wide lock. A connection holds at most one session: its current
// session, held through a TRtcSessionHold; destroying the hold releases the
// session (new expiry, purge of expired free sessions, back into the free map
// or freed when its time has run out). Session-close events run under the
// store lock and must not open, find or release sessions.
//
// A session's ForwardedFor is the client address a trusted proxy reported
// when it was opened (TRtcConnection::ForwardedFor; empty from any other
// peer, whatever "X-Forwarded-For" it sent), so only a trusted proxy can bind
// a session to an address other than the peer's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_server.h"
#include "values/value.h"

namespace vesk95 {

enum TRtcSessionLockType { sesNoLock = 0, sesIPLock = 1, sesFwdLock = 2, sesIPFwdLock = 3 };

// Base of the plain objects a session keeps in its owned object slots.
class TRtcSlotObject {
public:
  virtual ~TRtcSlotObject() = default;
};

class TRtcSessionStore;

class TRtcSession : public TRtcRecord {
public:
  std::u16string_view ClassName() const noexcept override { return u"TRtcSession"; }

  TRtcSessionLockType LockType() const { return FLockType; }
  const std::string& ForwardedFor() const { return FForwardedFor; }
  const std::string& ID() const { return FID; }
  const std::string& PeerAddr() const { return FPeerAddr; }
  TDateTime Created() const { return FCreated; }
  TDateTime LastUsed() const { return FLastUsed; }
  TDateTime ExpireTime() const { return FExpireTime; }
  TDateTime FinalExpire() const { return FFinalExpire; }
  int KeepAlive() const { return FKeepAlive; }
  void setKeepAlive(int seconds) { FKeepAlive = seconds; }

  // Owned object slots (names with ASCII case folding): replacing or clearing
  // a slot frees its object.
  TRtcSlotObject* asObj(std::u16string_view name) const;
  void setAsObj(std::u16string_view name, std::unique_ptr<TRtcSlotObject> obj);
  void SetNil(std::u16string_view name) { setAsObj(name, nullptr); }
  // Pointer slots, not owned.
  void* asPtr(std::u16string_view name) const;
  void setAsPtr(std::u16string_view name, void* ptr);

  // Ends the session: it closes when its request releases it.
  void Close();
  bool isClosing() const;

private:
  friend class TRtcSessionStore;
  TDateTime Now() const;

  const TRtcSessionStore* FStore = nullptr;
  TRtcSessionLockType FLockType = sesNoLock;
  std::string FForwardedFor, FID, FPeerAddr;
  TDateTime FCreated = 0, FLastUsed = 0, FExpireTime = 0, FFinalExpire = 0;
  int FKeepAlive = 0;
  std::vector<std::pair<std::u16string, std::unique_ptr<TRtcSlotObject>>> FObjects;
  std::vector<std::pair<std::u16string, void*>> FPointers;
};

class TRtcServerSession final : public TRtcSession {
public:
  std::u16string_view ClassName() const noexcept override { return u"TRtcServerSession"; }
};

VESK95_DECLARE_EXCEPTION(ERtcSession, Exception);

class TRtcSessionStore {
public:
  static constexpr int kDefaultKeepAlive = 60;  // seconds

  // The one store of the process.
  static TRtcSessionStore& Instance();

  TRtcSessionStore();
  ~TRtcSessionStore();  // frees every session without close events
  TRtcSessionStore(const TRtcSessionStore&) = delete;
  TRtcSessionStore& operator=(const TRtcSessionStore&) = delete;

  // The connection operations. Each releases the connection's current
  // session first, except Have, which changes nothing.
  TRtcServerSession& OpenSession(TRtcConnection& Sender, TRtcSessionLockType lockType);
  bool FindSession(TRtcConnection& Sender, const std::string& id);
  bool HaveSession(TRtcConnection& Sender, const std::string& id);
  bool CloseSession(TRtcConnection& Sender, const std::string& id);
  static void UnLockSession(TRtcConnection& Sender) { Sender.ReleaseSessionHold(); }

  int TotalSessionsCount() const;
  int TotalSessionsLocked() const;
  int TotalSessionsUnlocked() const;

  // The local time the store works with. Tests set their own clock before
  // the store is used.
  TDateTime Now() const;
  void setClock(std::function<TDateTime()> clock);

  // Frees every session without close events (program end).
  void Shutdown();

  // The tag every identifier opened from now on starts with, in place of its
  // first two random digits: empty (none) or two upper-case hexadecimal
  // digits (the server's instance tag, so that a balancer can tell which
  // server holds a session). The identifier stays 32 characters with 114
  // random bits. Raises ERtcSession for any other tag.
  void setIdTag(const std::string& tag);

  class THold;

private:
  using TExpiryKey = std::pair<std::int64_t, std::string>;  // expiry stamp, identifier

  void Release(TRtcConnection* Sender, TRtcServerSession* session);
  bool LockCheck(const TRtcSession& s, const TRtcConnection& Sender) const;
  void FireClose(TRtcConnection* Sender, TRtcServerSession& session);
  static std::int64_t Stamp(TDateTime t);
  std::string NewID() const;

  mutable std::mutex FLock;
  std::map<std::string, std::unique_ptr<TRtcServerSession>> FFree, FHeld;
  std::map<TExpiryKey, TRtcServerSession*> FExpiry;
  std::function<TDateTime()> FClock;
  std::string FIdTag;  // guarded by FLock
};

// The current session of a connection, or none.
TRtcServerSession* CurrentSession(const TRtcConnection& Sender);

// Local time now as TDateTime.
TDateTime LocalNow();

}  // namespace vesk95
