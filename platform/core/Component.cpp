#include "platform/core/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Free owned components; each one removes itself from the list. One already ending is only let go: its
  // destructor runs further up the stack, and its end (a notice it sent) is what ends this owner.
  while (!fComponents.empty()) {
    TComponent* c = fComponents.back();
    if (c->fDestroying)
      RemoveComponent(c);
    else
      delete c;
  }
  if (fOwner) fOwner->RemoveComponent(this);
}

void TComponent::Unlink(std::vector<TComponent*>& List, TComponent* C) {
  List.erase(std::remove(List.begin(), List.end(), C), List.end());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  fComponents.push_back(AComponent);
  AComponent->fOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Unlink(fComponents, AComponent);
  AComponent->fOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  // A component that goes away takes no new subscriber, nor subscribes: the link would outlive it.
  if (!AComponent || AComponent == this || fDestroying || AComponent->fDestroying) return;
  if (std::find(fFreeNotifies.begin(), fFreeNotifies.end(), AComponent) == fFreeNotifies.end())
    fFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->fFreeNotifies.begin(), AComponent->fFreeNotifies.end(), this) ==
      AComponent->fFreeNotifies.end())
    AComponent->fFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Unlink(fFreeNotifies, AComponent);
  Unlink(AComponent->fFreeNotifies, this);
}

void TComponent::Destroying() {
  if (fDestroying) return;
  fDestroying = true;
  // One subscriber at a time, taken from the list as it is then: one that is told may end another, which
  // leaves the list as it goes. Each drops its link to this component before it is told; nothing is
  // allocated. Called from destructors: a subscriber that raises neither ends the program nor keeps the
  // others from hearing.
  while (!fFreeNotifies.empty()) {
    TComponent* c = fFreeNotifies.front();
    fFreeNotifies.erase(fFreeNotifies.begin());
    Unlink(c->fFreeNotifies, this);
    Notify(c);
  }
  if (fOwner) Notify(fOwner);
}

void TComponent::Notify(TComponent* Subscriber) noexcept {
  try {
    Subscriber->Notification(this, opRemove);
  } catch (...) {
  }
}

void TComponent::Notification(TComponent*, TOperation) {}
