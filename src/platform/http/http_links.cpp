// The link chain: TRtcDataServerLink offers requests to its children and
// forwards the listen and session notifications to them.
#include <algorithm>

#include "platform/http/http_server.h"

namespace vesk95 {

// The link detaches from its server first, then tells each child that this parent is gone.
TRtcDataServerLink::~TRtcDataServerLink() {
  setServer(nullptr);
  for (auto* child : FChildren) child->ParentLinkGone(this);
}

// Moving to another server unregisters from the old one first; setting the same server does
// nothing.
void TRtcDataServerLink::setServer(TRtcHttpServer* server) {
  if (FServer == server) return;
  if (FServer) FServer->RemoveLink(this);
  FServer = server;
  if (FServer) FServer->AddLink(this);
}

// Adding the same child twice has no effect, so each child is offered a request at most once.
void TRtcDataServerLink::AddChild(TRtcAbsDataServerLink* child) {
  if (std::find(FChildren.begin(), FChildren.end(), child) == FChildren.end()) FChildren.push_back(child);
}

void TRtcDataServerLink::RemoveChild(TRtcAbsDataServerLink* child) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), child), FChildren.end());
}

// The first child that accepts the request takes it, and later children are not asked, so the
// order of AddChild decides.
bool TRtcDataServerLink::CheckRequest(TRtcConnection& Sender) {
  for (auto* child : FChildren) {
    if (child->CheckRequest(Sender)) return true;
  }
  return false;
}

// Forwards to the connection's active link; nothing happens when there is none or it is this link,
// which keeps the call from recursing into itself.
void TRtcDataServerLink::DataReceived(TRtcConnection& Sender) {
  if (auto* link = Sender.ActiveLink(); link && link != this) link->DataReceived(Sender);
}

bool TRtcDataServerLink::AnswersInPlace(TRtcConnection& Sender) {
  auto* link = Sender.ActiveLink();
  return link && link != this && link->AnswersInPlace(Sender);
}

// Listen and session notifications go to every child, in the order they were added.
void TRtcDataServerLink::Call_ListenStart(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_ListenStart(Sender);
}

void TRtcDataServerLink::Call_ListenStop(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_ListenStop(Sender);
}

void TRtcDataServerLink::Call_SessionOpen(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_SessionOpen(Sender);
}

void TRtcDataServerLink::Call_SessionClose(TRtcConnection& Sender) {
  for (auto* child : FChildren) child->Call_SessionClose(Sender);
}

}  // namespace vesk95
