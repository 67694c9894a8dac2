#pragma once
// Minimal component base: an owner that frees what it owns, a name, and free notification so that a
// component holding a reference to another learns when that one goes away.
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  // Notifies the subscribers (if Destroying was not called yet), leaves the owner, frees owned components.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return fOwner; }
  const std::string& Name() const { return fName; }
  void SetName(const std::string& Value) { fName = Value; }
  int ComponentCount() const { return static_cast<int>(fComponents.size()); }
  TComponent* Components(int Index) const { return fComponents.at(static_cast<size_t>(Index)); }

  // Asks to be told (Notification with opRemove) when AComponent is destroyed; the request is mutual.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  // Tells subscribers that this component goes away. A derived class calls it first in its destructor,
  // while its own members are still alive; later calls do nothing.
  void Destroying();
  bool IsDestroying() const { return fDestroying; }

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  static void Unlink(std::vector<TComponent*>& List, TComponent* C);
  // Tells Subscriber that this component goes away; what it raises is dropped.
  void Notify(TComponent* Subscriber) noexcept;

  TComponent* fOwner = nullptr;
  std::string fName;
  std::vector<TComponent*> fComponents;     // owned
  std::vector<TComponent*> fFreeNotifies;   // mutual subscriptions
  bool fDestroying = false;
};
