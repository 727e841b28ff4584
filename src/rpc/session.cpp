// Sessions and the session store.
#include "rpc/session.h"

#include <chrono>
#include <ctime>
#include <random>

#include "base/log.h"
#include "base/text.h"

namespace vesk95 {

namespace {

// Milliseconds in a day. TDateTime counts days, with the time of day as the fraction, so this
// converts between the two.
constexpr double kMsPerDay = 86400000.0;

}  // namespace

// Builds the value from the local calendar date and clock, not from UTC, so it follows the local
// time zone. For example, 1900-01-01 at 12:00:00.000 local time is 2 days plus 43200000/86400000,
// giving 2.5.
TDateTime LocalNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // localtime_r gives only whole seconds, so the milliseconds come from the same time point's
  // count since the epoch.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // Days from 1899-12-30 to the local calendar date, plus the time of day.
  const year_month_day ymd{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  const auto days = (sys_days{ymd} - sys_days{year{1899} / December / 30}).count();
  const double dayMs = ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 + static_cast<double>(ms);
  return static_cast<double>(days) + dayMs / kMsPerDay;
}

// ---- session --------------------------------------------------------------

TRtcSlotObject* TRtcSession::asObj(std::u16string_view name) const {
  // A linear scan with ASCII case folding, so "Cart" and "CART" name the same slot.
  for (const auto& [n, obj] : FObjects)
    if (SameTextAscii(n, name)) return obj.get();
  return nullptr;
}

// A null obj clears the slot by erasing its entry, which frees the object it owned. A non-null obj
// replaces the object in place, freeing the old one, or is appended when no slot matches. Clearing
// a name that has no slot does nothing.
void TRtcSession::setAsObj(std::u16string_view name, std::unique_ptr<TRtcSlotObject> obj) {
  for (auto it = FObjects.begin(); it != FObjects.end(); ++it) {
    if (!SameTextAscii(it->first, name)) continue;
    if (obj) {
      it->second = std::move(obj);
    } else {
      FObjects.erase(it);
    }
    return;
  }
  if (obj) FObjects.emplace_back(std::u16string(name), std::move(obj));
}

void* TRtcSession::asPtr(std::u16string_view name) const {
  for (const auto& [n, p] : FPointers)
    if (SameTextAscii(n, name)) return p;
  return nullptr;
}

// Unlike object slots, a null pointer is stored as a value rather than removing the entry, and the
// object it points to is never freed.
void TRtcSession::setAsPtr(std::u16string_view name, void* ptr) {
  for (auto& [n, p] : FPointers)
    if (SameTextAscii(n, name)) {
      p = ptr;
      return;
    }
  FPointers.emplace_back(std::u16string(name), ptr);
}

// A session that belongs to a store uses the store's clock, so a test clock set on the store also
// governs isClosing.
TDateTime TRtcSession::Now() const { return FStore ? FStore->Now() : LocalNow(); }

// Only sets the final expiry to now. The session stays held until its request lets go; Release
// then caps its expiry at this time and frees it with a close event.
void TRtcSession::Close() { FFinalExpire = Now(); }

// A zero final expiry means Close was never called.
bool TRtcSession::isClosing() const { return FFinalExpire != 0 && Now() >= FFinalExpire; }

// ---- store ----------------------------------------------------------------

// The connection's hold on its current session; destroying it releases the
// session. A borrowed hold stands in during session-close events and
// releases nothing.
class TRtcSessionStore::THold final : public TRtcSessionHold {
public:
  THold(TRtcSessionStore* store, TRtcConnection* conn, TRtcServerSession* session)
      : FStore(store), FConn(conn), FSession(session) {}
  ~THold() override {
    if (FStore) FStore->Release(FConn, FSession);
  }
  TRtcServerSession* Session() const { return FSession; }

private:
  TRtcSessionStore* FStore;  // none for a borrowed hold
  TRtcConnection* FConn;
  TRtcServerSession* FSession;
};

TRtcServerSession* CurrentSession(const TRtcConnection& Sender) {
  // Only holds made by the store count; any other kind of hold yields no session.
  auto* hold = dynamic_cast<TRtcSessionStore::THold*>(Sender.SessionHold());
  return hold ? hold->Session() : nullptr;
}

TRtcSessionStore& TRtcSessionStore::Instance() {
  // A function-local static, built on first use with thread-safe initialisation.
  static TRtcSessionStore store;
  return store;
}

TRtcSessionStore::TRtcSessionStore() = default;

TRtcSessionStore::~TRtcSessionStore() { Shutdown(); }

void TRtcSessionStore::Shutdown() {
  // The sessions are moved out under the lock and destroyed after it is released, so no session
  // destructor runs with FLock held. An exception from one destructor is logged and the rest are
  // still freed.
  std::map<std::string, std::unique_ptr<TRtcServerSession>> free, held;
  {
    std::lock_guard<std::mutex> guard(FLock);
    free.swap(FFree);
    held.swap(FHeld);
    FExpiry.clear();
  }
  for (auto* m : {&free, &held}) {
    for (auto& [id, s] : *m) {
      try {
        s.reset();
      } catch (const std::exception& e) {
        LogException(u"DoneSessions", e, u"ERROR");
      }
    }
  }
}

TDateTime TRtcSessionStore::Now() const { return FClock ? FClock() : LocalNow(); }

void TRtcSessionStore::setClock(std::function<TDateTime()> clock) { FClock = std::move(clock); }

// Rounds to the nearest millisecond: 1.5 days gives 129600000. The stamp orders FExpiry, and
// sessions with equal stamps are told apart by identifier.
std::int64_t TRtcSessionStore::Stamp(TDateTime t) {
  // Milliseconds since 1899-12-30: the same order as the 17-digit local time stamp.
  return static_cast<std::int64_t>(t * kMsPerDay + 0.5);
}

std::string TRtcSessionStore::NewID() const {
  // Sixteen bytes come from std::random_device, four from each 32-bit draw, and are written as 32
  // upper-case hexadecimal digits.
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t r = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // Sets the version and variant bits of the version-4 GUID layout, keeping the other bits of
  // these two bytes random.
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // GUID version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  for (unsigned char c : b) {
    id += hex[c >> 4];
    id += hex[c & 15];
  }
  // The tag takes the place of the first byte, which is wholly random.
  id.replace(0, FIdTag.size(), FIdTag);
  return id;
}

void TRtcSessionStore::setIdTag(const std::string& tag) {
  const auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  // An empty tag clears it. Anything else must be exactly two characters from 0-9 or A-F, so "ab"
  // is refused.
  if (!tag.empty() && (tag.size() != 2 || !upperHex(tag[0]) || !upperHex(tag[1])))
    throw ERtcSession("A session identifier tag is two upper-case hexadecimal digits, not \"" + tag + "\"");
  // NewID reads FIdTag inside OpenSession's locked section, so the tag is written under the same
  // lock.
  std::lock_guard<std::mutex> guard(FLock);
  FIdTag = tag;
}

bool TRtcSessionStore::LockCheck(const TRtcSession& s, const TRtcConnection& Sender) const {
  const std::string& peer = Sender.PeerAddr();
  const std::string fwd = Sender.ForwardedFor();  // only what a trusted proxy reported
  // With sesFwdLock, a session opened with no proxy-reported address falls back to comparing the
  // peer address. sesIPFwdLock always requires the peer to match, and also requires the reported
  // address to match when one was recorded.
  switch (s.FLockType) {
    case sesNoLock: return true;
    case sesIPLock: return s.FPeerAddr == peer;
    case sesFwdLock:
      return s.FForwardedFor.empty() ? s.FPeerAddr == peer : s.FForwardedFor == fwd;
    case sesIPFwdLock:
      if (!s.FForwardedFor.empty() && s.FForwardedFor != fwd) return false;
      return s.FPeerAddr == peer;
  }
  // A lock type outside the enum refuses the connection.
  return false;
}

// Makes a borrowed hold on the closing session the connection's current session, so CurrentSession
// returns it while the handlers run. The link handlers run first, then the server's handler, and
// the previous hold is put back afterwards, also when a handler throws. With no connection, no
// event fires.
void TRtcSessionStore::FireClose(TRtcConnection* Sender, TRtcServerSession& session) {
  if (!Sender) return;
  auto previous = Sender->SwapSessionHold(std::make_unique<THold>(nullptr, Sender, &session));
  try {
    for (auto* link : Sender->Server().Links()) link->Call_SessionClose(*Sender);
    if (Sender->Server().OnSessionClose) Sender->Server().OnSessionClose(*Sender);
  } catch (...) {
    Sender->SwapSessionHold(std::move(previous));
    throw;
  }
  Sender->SwapSessionHold(std::move(previous));
}

TRtcServerSession& TRtcSessionStore::OpenSession(TRtcConnection& Sender, TRtcSessionLockType lockType) {
  // Releasing first keeps a connection at one held session.
  Sender.ReleaseSessionHold();
  auto session = std::make_unique<TRtcServerSession>();
  session->FStore = this;
  session->FLockType = lockType;
  session->FPeerAddr = Sender.PeerAddr();
  session->FForwardedFor = Sender.ForwardedFor();
  TRtcServerSession* s = session.get();
  {
    std::lock_guard<std::mutex> guard(FLock);
    session->FCreated = session->FLastUsed = Now();
    std::string id;
    // NewID is retried while the identifier collides with any free or held one, at most eight
    // times; after that ERtcSession is raised.
    for (int tries = 0; tries < 8 && (id.empty() || FFree.count(id) || FHeld.count(id)); ++tries) id = NewID();
    if (id.empty() || FFree.count(id) || FHeld.count(id)) throw ERtcSession("Unable to initialize session");
    session->FID = id;
    FHeld.emplace(id, std::move(session));
  }
  // The hold is set after the lock is released, so the open events run outside the lock with the
  // new session current.
  Sender.setSessionHold(std::make_unique<THold>(this, &Sender, s));
  if (Sender.Server().OnSessionOpen) Sender.Server().OnSessionOpen(Sender);
  for (auto* link : Sender.Server().Links()) link->Call_SessionOpen(Sender);
  return *s;
}

bool TRtcSessionStore::FindSession(TRtcConnection& Sender, const std::string& id) {
  Sender.ReleaseSessionHold();
  if (id.empty()) return false;
  TRtcServerSession* s = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FFree.find(id);
    // Only free sessions can be taken. A session held by another request, or one that fails the
    // lock check, is reported as not found.
    if (it == FFree.end() || !LockCheck(*it->second, Sender)) return false;
    s = it->second.get();
    // Held sessions have no expiry entry, so the entry is removed under the stamp it was filed
    // with in Release.
    FExpiry.erase(TExpiryKey{Stamp(s->FExpireTime), id});
    FHeld.emplace(id, std::move(it->second));
    FFree.erase(it);
  }
  Sender.setSessionHold(std::make_unique<THold>(this, &Sender, s));
  return true;
}

bool TRtcSessionStore::HaveSession(TRtcConnection& Sender, const std::string& id) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FFree.find(id);
  if (it != FFree.end()) return LockCheck(*it->second, Sender);
  it = FHeld.find(id);
  return it != FHeld.end() && LockCheck(*it->second, Sender);
}

bool TRtcSessionStore::CloseSession(TRtcConnection& Sender, const std::string& id) {
  // closed is declared before the lock guard, so the session is destroyed after the lock is
  // released, while its close event fires with the lock still held.
  std::unique_ptr<TRtcServerSession> closed;
  std::lock_guard<std::mutex> guard(FLock);
  if (auto it = FFree.find(id); it != FFree.end()) {
    if (!LockCheck(*it->second, Sender)) return false;
    closed = std::move(it->second);
    FExpiry.erase(TExpiryKey{Stamp(closed->FExpireTime), id});
    FFree.erase(it);
    FireClose(&Sender, *closed);
    return true;
  }
  if (auto it = FHeld.find(id); it != FHeld.end()) {
    if (!LockCheck(*it->second, Sender)) return false;
    // A held session is still in use by its request, so only its final expiry is set. Release
    // fires the close event and frees it when the hold is dropped.
    it->second->FFinalExpire = Now();
    return true;
  }
  return false;
}

void TRtcSessionStore::Release(TRtcConnection* Sender, TRtcServerSession* s) {
  std::lock_guard<std::mutex> guard(FLock);
  const TDateTime now = Now();
  s->FLastUsed = now;
  // Keep-alive is in seconds and TDateTime in days: the default of 60 s adds 60/86400 ≈ 0.000694
  // days.
  const int keep = s->FKeepAlive > 0 ? s->FKeepAlive : kDefaultKeepAlive;
  s->FExpireTime = now + keep / 86400.0;
  if (s->FFinalExpire != 0 && s->FFinalExpire < s->FExpireTime) s->FExpireTime = s->FFinalExpire;

  // Purge the expired free sessions, oldest first.
  while (!FExpiry.empty()) {
    // FExpiry is ordered by stamp, so the loop stops at the first session that is still alive.
    auto first = FExpiry.begin();
    TRtcServerSession* e = first->second;
    if (now < e->FExpireTime) break;
    // Extracting the node takes ownership, so each expired session is freed at the end of its
    // pass, after its close event. A close event that throws is logged and the purge goes on.
    auto node = FFree.extract(e->FID);
    FExpiry.erase(first);
    if (node) {
      try {
        FireClose(Sender, *node.mapped());
      } catch (const std::exception& e) {
        LogCaught("Closing an expired session", e);
      } catch (...) {
        LogCaught("Closing an expired session");
      }
    }
  }

  auto node = FHeld.extract(s->FID);
  if (!node) return;
  // A session that was closed while held has a final expiry at or before now, so its expiry equals
  // that value and it is freed here instead of going back to the free map.
  if (now >= s->FExpireTime) {
    try {
      FireClose(Sender, *s);
    } catch (const std::exception& e) {
      LogCaught("Closing an expired session", e);
    } catch (...) {
      LogCaught("Closing an expired session");
    }
    return;  // the session is freed with the node
  }
  // Filed under the same stamp that FindSession and CloseSession use to erase the entry.
  FExpiry.emplace(TExpiryKey{Stamp(s->FExpireTime), s->FID}, s);
  FFree.insert(std::move(node));
}

int TRtcSessionStore::TotalSessionsCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FFree.size() + FHeld.size());
}

// Held sessions are those a connection currently holds.
int TRtcSessionStore::TotalSessionsLocked() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FHeld.size());
}

int TRtcSessionStore::TotalSessionsUnlocked() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FFree.size());
}

}  // namespace vesk95
